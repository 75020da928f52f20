"""The INSERT/REPLACE statements a dump writes, read without tokens.

A restore sends most of its bytes as extended inserts: "INSERT INTO `t`
VALUES (...),(...)" with an optional column list and values that are
numbers, quoted strings with backslash escapes, NULL, 0x... and x'...' hex,
b'...' bits and introducers such as _binary.  Tokenizing such a statement
one Python token at a time is what made the writable server slow; here one
compiled pattern reads a whole value and its separator at C speed.

`parse` accepts only text it reads exactly as the token path does
(`sqltext.tokenize` and `loader.Loader.insert` with backslash escapes on and
ANSI_QUOTES off) and returns None for everything else, so that the caller
falls back to the token path and its answers (syntax errors included) stay
what they are.  Nothing here looks at the catalog: `Insert.rows_for` fits
the parsed values to a table's columns.
"""

import re

from .loader import bit_width, value_of
from .sqltext import Token, from_bytes

# Everything works on the statement's bytes: the escapes are ASCII, and an
# unknown escape drops only its backslash, so reading the UTF-8 bytes gives
# the very bytes the token path gets from the decoded text.  Where a bytes
# pattern is narrower (\s and \d are ASCII here) the text falls back.

# The head: the verb, an optional IGNORE, INTO, a backquoted table name, an
# optional list of backquoted column names, VALUES and the first "(".  Only
# these forms, so that no keyword can be mistaken for a name.
_HEAD = re.compile(rb"""\s*(?:INSERT|REPLACE)\s+(?:IGNORE\s+)?INTO\s*
                        (`(?:[^`]|``)+`)\s*
                        (?:\(\s*((?:`(?:[^`]|``)+`\s*,\s*)*`(?:[^`]|``)+`)\s*\)\s*)?
                        VALUES?\s*\(""", re.I | re.X | re.S)
_COLUMN = re.compile(rb'`(?:[^`]|``)+`')

# One value and what follows it: "," (the next value), "),(" (the next row)
# or ")" at the end of the text.  The value kinds are numbered groups, in the
# token pattern's order of preference; an introducer (_binary) is a whole
# word of the token pattern's word characters, as there.
_VALUE = re.compile(rb"""\s*(?:
      ([+-]?(?:\d+\.?\d*(?:[eE][+-]?\d+)?|\.\d+(?:[eE][+-]?\d+)?))  # 1 number
    | '((?:[^'\\]+|\\.|'')*)'                                    # 2 '...' body
    | ([Nn][Uu][Ll][Ll])                                         # 3 NULL
    | _[\w$@.\x80-\xff]*+\s*(?:
          '((?:[^'\\]+|\\.|'')*)'                                # 4 introduced '...'
        | "((?:[^"\\]+|\\.|"")*)"                                # 5 introduced "..."
        | (0x[0-9A-Fa-f]*|[xX]'[0-9A-Fa-f]*')                    # 6 introduced hex
        | ([bB]'[01]*'))                                         # 7 introduced bits
    | "((?:[^"\\]+|\\.|"")*)"                                    # 8 "..." body
    | (0x[0-9A-Fa-f]*|[xX]'[0-9A-Fa-f]*')                        # 9 hex
    | ([bB]'[01]*')                                              # 10 bits
    )\s*(?:,|\)\s*(?:,\s*\(|\Z))""", re.X | re.S)

# The number alternative comes first only because it is the commonest: no
# text that one of the others reads is a number followed by a separator.

_ESCAPES = {b'0': b'\0', b'b': b'\b', b'n': b'\n', b'r': b'\r', b't': b'\t', b'Z': b'\x1a',
            b'\\': b'\\', b"'": b"'", b'"': b'"', b'%': b'\\%', b'_': b'\\_'}
_UNESCAPE = {}
for _q in (b"'", b'"'):
    # The split's group is None where the doubled quote matched.
    _UNESCAPE[_q] = (re.compile(rb'\\(.)|' + _q + _q, re.S), {**_ESCAPES, None: _q})


def unquote(body, q=b"'"):
    """The bytes of a quoted string's body, as `sqltext.unquote_string`
    reads them with backslash escapes on ("\\%" and "\\_" keep their
    backslash: they mean something only in a LIKE pattern)."""
    if b'\\' not in body and q + q not in body:
        return body
    rx, table = _UNESCAPE[q]
    parts = rx.split(body)
    esc = parts[1::2]
    parts[1::2] = list(map(table.get, esc, esc))
    return b''.join(parts)


class Bits:
    """A b'...' value until its column's width is known."""
    __slots__ = ('text',)

    def __init__(self, text):
        self.text = text


class Insert:
    """A parsed statement: the table and column names as written, and the
    rows of values (bytes, None for NULL, Bits)."""

    def __init__(self, table, columns, rows, has_bits):
        self.table = table
        self.columns = columns
        self.rows = rows
        self.has_bits = has_bits

    def rows_for(self, colnames, type_texts):
        """The rows as the token path stores them for a table with these
        columns, or None when they do not fit (an unknown or repeated
        column, a row of another length): the token path then decides."""
        width = len(colnames)
        if self.columns is None:
            order = None
            count = width
        else:
            try:
                order = [colnames.index(c) for c in self.columns]
            except ValueError:
                return None
            if len(set(order)) != len(order):
                return None
            count = len(order)
        rows = self.rows
        for r in rows:
            if len(r) != count:
                return None
        if self.has_bits:
            for r in rows:
                for k, v in enumerate(r):
                    if isinstance(v, Bits):
                        pos = k if order is None else order[k]
                        r[k] = value_of(Token('bit', v.text), bit_width(type_texts[pos]))
        if order is None:
            return rows
        out = []
        for r in rows:
            row = [None] * width
            for pos, v in zip(order, r):
                row[pos] = v
            out.append(row)
        return out


def _name(tok):
    return from_bytes(tok[1:-1].replace(b'``', b'`'))


def parse(raw):
    """An Insert for the statement's bytes, or None when the token path has
    to read it."""
    head = _HEAD.match(raw)
    if head is None:
        return None
    table = _name(head.group(1))
    columns = None
    if head.group(2) is not None:
        columns = [_name(c) for c in _COLUMN.findall(head.group(2))]
        # The token path ends a column list at any token reading ")" and
        # skips any reading ",".
        if ')' in columns or ',' in columns:
            return None
    rows = []
    row = []
    append = row.append
    has_bits = False
    pos = head.end()
    done = False
    for m in _VALUE.finditer(raw, pos):
        if m.start() != pos or done:
            return None
        pos = m.end()
        k = m.lastindex
        if k == 1:
            append(m.group(1))
        elif k == 2 or k == 4:
            append(unquote(m.group(k)))
        elif k == 3:
            append(None)
        elif k == 5 or k == 8:
            append(unquote(m.group(k), b'"'))
        elif k == 6 or k == 9:
            append(value_of(Token('hex', m.group(k).decode('ascii'))))
        else:
            append(Bits(m.group(k).decode('ascii')))
            has_bits = True
        end = raw[pos - 1]
        if end == 44:          # ","
            continue
        rows.append(row)
        row = []
        append = row.append
        if end != 40:          # "(": the next row
            done = True
    if not done or pos != len(raw):
        return None
    return Insert(table, columns, rows, has_bits)
