"""Reading CREATE TABLE text: the columns, indexes and engine it declares.

Used for fixtures that give a table by its CREATE TABLE statement, for
compact column definitions, and by the dump loader.
"""

import re

from . import sqltext
from .catalog import Column, Index, CatalogError


class ParsedTable:
    def __init__(self):
        self.name = None
        self.columns = []
        self.indexes = []
        self.engine = None
        self.charset = None


def _scan_to(text, i, stops):
    """Index of the first char in `stops` at nesting depth 0, from i."""
    depth = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c in "'\"`":
            i = sqltext._skip_quoted(text, i, c != '`')
            continue
        if c == '(':
            depth += 1
        elif c == ')':
            if depth == 0 and ')' in stops:
                return i
            depth -= 1
        elif depth == 0 and c in stops:
            return i
        i += 1
    return n


def split_top_level(body):
    items = []
    i = 0
    while i <= len(body):
        j = _scan_to(body, i, ',')
        item = body[i:j].strip()
        if item:
            items.append(item)
        i = j + 1
    return items


_NAME_RE = re.compile(r'\s*(`(?:[^`]|``)*`|"(?:[^"]|"")*"|[\w$\u0080-\U0010ffff]+)')


def _read_name(text, pos=0):
    m = _NAME_RE.match(text, pos)
    if not m:
        raise CatalogError('expected a name in %r' % text[pos:pos + 40])
    return sqltext.unquote_ident(m.group(1)), m.end()


def _index_columns(text):
    """Names and prefix lengths of "(`a`,`b`(10))"."""
    start = text.find('(')
    end = _scan_to(text, start + 1, ')')
    cols, prefixes = [], []
    for part in split_top_level(text[start + 1:end]):
        name, pos = _read_name(part)
        m = re.match(r'\s*\((\d+)\)', part[pos:])
        cols.append(name)
        prefixes.append(int(m.group(1)) if m else None)
    return cols, prefixes


def parse_column_definition(item):
    """A Column from one column definition ("`id` int(11) NOT NULL ...")."""
    name, pos = _read_name(item)
    rest = item[pos:].strip()
    m = re.match(r'([A-Za-z]+)', rest)
    if not m:
        raise CatalogError('column %s has no type' % name)
    base = m.group(1).lower()
    pos = m.end()
    args = ''
    if pos < len(rest) and rest[pos:].lstrip().startswith('('):
        open_at = rest.index('(', pos)
        close_at = _scan_to(rest, open_at + 1, ')')
        args = rest[open_at:close_at + 1]
        pos = close_at + 1
    attrs = rest[pos:]
    upper = _mask_quoted(attrs).upper()
    type_text = base + args
    for word in ('unsigned', 'zerofill'):
        if re.search(r'\b%s\b' % word.upper(), upper):
            type_text += ' ' + word
    nullable = not re.search(r'\bNOT\s+NULL\b', upper)
    key = ''
    if re.search(r'\bPRIMARY\s+KEY\b', upper):
        key = 'PRI'
        nullable = False
    elif re.search(r'\bUNIQUE\b', upper):
        key = 'UNI'
    extra = ''
    gen = re.search(r'\b(?:GENERATED\s+ALWAYS\s+)?AS\s*\(', upper)
    if gen:
        extra = 'STORED GENERATED' if re.search(r'\bSTORED\b|\bPERSISTENT\b', upper) \
            else 'VIRTUAL GENERATED'
    if re.search(r'\bAUTO_INCREMENT\b', upper):
        extra = 'auto_increment'
    if re.search(r'\bON\s+UPDATE\s+CURRENT_TIMESTAMP\b', upper):
        extra = (extra + ' ' if extra else '') + 'on update CURRENT_TIMESTAMP'
    default = None
    dm = re.search(r'\bDEFAULT\s+', upper)
    if dm:
        toks = sqltext.tokenize(attrs[dm.end():])
        if toks:
            t = toks[0]
            if t.kind == 'str':
                default = sqltext.plain_literal(t.text)
            elif t.kind == 'word' and t.upper() == 'NULL':
                default = None
            elif t.kind == 'op' and t.text == '(':
                default = None
            else:
                default = t.text
    comment = ''
    cm = re.search(r'\bCOMMENT\s+', upper)
    if cm:
        toks = sqltext.tokenize(attrs[cm.end():])
        if toks and toks[0].kind == 'str':
            comment = toks[0].text
    return Column(name, type_text, nullable, key, default, extra, comment)


def _mask_quoted(text):
    """The text with the inside of quoted parts blanked (for keyword search)."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c in "'\"`":
            j = sqltext._skip_quoted(text, i, c != '`')
            out.append(c + ' ' * (j - i - 2) + c)
            i = j
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def parse_create_table(text):
    """Columns, indexes and engine of a CREATE TABLE statement."""
    t = ParsedTable()
    m = re.match(r'\s*CREATE\s+(?:TEMPORARY\s+)?TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?',
                 text, re.I)
    if not m:
        raise CatalogError('not a CREATE TABLE statement: %r' % text[:60])
    name, pos = _read_name(text, m.end())
    if text[pos:pos + 1] == '.':
        name, pos = _read_name(text, pos + 1)
    t.name = name
    open_at = text.find('(', pos)
    if open_at < 0:
        raise CatalogError('CREATE TABLE without column list')
    close_at = _scan_to(text, open_at + 1, ')')
    for item in split_top_level(text[open_at + 1:close_at]):
        head = _mask_quoted(item).upper().split()
        first = head[0] if head else ''
        if first == 'PRIMARY':
            cols, prefixes = _index_columns(item)
            t.indexes.insert(0, Index('PRIMARY', cols, True, prefixes))
        elif first in ('UNIQUE', 'KEY', 'INDEX', 'FULLTEXT', 'SPATIAL'):
            unique = first == 'UNIQUE'
            rest = re.sub(r'^\s*(UNIQUE|FULLTEXT|SPATIAL)?\s*(KEY|INDEX)?\s*', '',
                          item, flags=re.I)
            if rest.startswith('('):
                iname = None
            else:
                iname, _ = _read_name(rest)
            cols, prefixes = _index_columns(rest)
            kind = first if first in ('FULLTEXT', 'SPATIAL') else 'BTREE'
            t.indexes.append(Index(iname or cols[0], cols, unique, prefixes, kind))
        elif first in ('CONSTRAINT', 'FOREIGN', 'CHECK'):
            if 'PRIMARY KEY' in ' '.join(head):
                cols, prefixes = _index_columns(item)
                t.indexes.insert(0, Index('PRIMARY', cols, True, prefixes))
            continue
        else:
            t.columns.append(parse_column_definition(item))
    opts = text[close_at + 1:]
    em = re.search(r'\bENGINE\s*=\s*(\w+)', opts, re.I)
    if em:
        t.engine = em.group(1)
    cm = re.search(r'\bCHARSET\s*=\s*(\w+)', opts, re.I)
    if cm:
        t.charset = cm.group(1)
    prim = [ix for ix in t.indexes if ix.name == 'PRIMARY']
    if prim:
        for c in t.columns:
            if c.name in prim[0].columns:
                c.nullable = False
    return t
