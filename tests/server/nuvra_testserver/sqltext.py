"""Small pieces of SQL text handling shared by the statement answers and the
dump loader: version comments, string literals, identifiers, LIKE patterns.

Everything works on `str` objects holding the statement decoded with
'surrogateescape', so that arbitrary bytes inside string literals survive
and come back out byte for byte with `to_bytes`.
"""

import re


def from_bytes(b):
    return b.decode('utf-8', 'surrogateescape')


def to_bytes(s):
    return s.encode('utf-8', 'surrogateescape')


class SqlSyntaxError(Exception):
    pass


def strip_comments(text, server_version=80036, ansi_quotes=False,
                   backslash_escapes=True):
    """Remove comments; keep the body of version comments the server runs.

    "/*!NNNNN body */" keeps body when NNNNN is not above the server's
    version number; "/*! body */" (no number) always keeps it.  Text inside
    string literals and quoted identifiers is left alone.  "-- " and "#"
    comments run to the end of the line.
    """
    out = []
    i = 0
    n = len(text)
    while i < n:
        m = _INTERESTING.search(text, i)
        if not m:
            out.append(text[i:])
            break
        j = m.start()
        out.append(text[i:j])
        c = text[j]
        if c in "'\"`":
            k = _skip_quoted(text, j, backslash_escapes and c != '`')
            out.append(text[j:k])
            i = k
        elif text.startswith('/*', j):
            if text.startswith('/*!', j):
                body_start = j + 3
                vm = re.match(r'\d{5,6}', text[body_start:body_start + 6])
                version = 0
                if vm:
                    version = int(vm.group(0))
                    body_start += len(vm.group(0))
                end = _find_comment_end(text, body_start, backslash_escapes)
                if end < 0:
                    raise SqlSyntaxError('unterminated comment')
                if version <= server_version:
                    out.append(' ' + strip_comments(text[body_start:end], server_version,
                                                    ansi_quotes, backslash_escapes) + ' ')
                else:
                    out.append(' ')
            else:
                end = text.find('*/', j + 2)
                if end < 0:
                    raise SqlSyntaxError('unterminated comment')
                out.append(' ')
            i = end + 2
        elif c == '#' or (text.startswith('--', j) and
                          (j + 2 == n or text[j + 2] in ' \t\n\r')):
            end = text.find('\n', j)
            i = n if end < 0 else end
        else:
            out.append(c)
            i = j + 1
    return ''.join(out)


_INTERESTING = re.compile(r"['\"`#]|/\*|--")
_QUOTED = {
    ("'", True): re.compile(r"'(?:[^'\\]+|\\.|'')*'", re.S),
    ("'", False): re.compile(r"'(?:[^']+|'')*'", re.S),
    ('"', True): re.compile(r'"(?:[^"\\]+|\\.|"")*"', re.S),
    ('"', False): re.compile(r'"(?:[^"]+|"")*"', re.S),
    ('`', False): re.compile(r'`(?:[^`]+|``)*`', re.S),
}


_COMMENT_END = re.compile(r"['\"`]|\*/")


def _find_comment_end(text, i, backslash_escapes):
    """Index of the "*/" closing a comment whose body starts at i, or -1."""
    n = len(text)
    while i < n:
        m = _COMMENT_END.search(text, i)
        if not m:
            return -1
        if m.group(0) == '*/':
            return m.start()
        c = m.group(0)
        i = _skip_quoted(text, m.start(), backslash_escapes and c != '`')
    return -1


def _skip_quoted(text, i, backslash_escapes):
    """Index just past the quoted token starting at text[i]."""
    q = text[i]
    m = _QUOTED[(q, backslash_escapes and q != '`')].match(text, i)
    if not m:
        raise SqlSyntaxError('unterminated quoted text')
    return m.end()


_ESCAPES = {'0': '\0', 'b': '\b', 'n': '\n', 'r': '\r', 't': '\t',
            'Z': '\x1a', '\\': '\\', "'": "'", '"': '"'}


def unquote_string(token, backslash_escapes=True):
    """The value of a quoted string literal token ('...' or "...")."""
    q = token[0]
    body = token[1:-1]
    if '\\' not in body and q + q not in body:
        return body
    if not backslash_escapes:
        return body.replace(q + q, q)

    # Split into literal runs and escapes; looking the escapes up in a list
    # comprehension is much faster than a callback on long values.
    parts = _UNESCAPE[q].split(body)
    out = parts[0::3]
    esc = parts[1::3]
    pieces = [out[0]]
    for k in range(len(esc)):
        e = esc[k]
        if e is None:
            pieces.append(q)
        elif e in '%_':
            pieces.append('\\' + e)
        else:
            pieces.append(_ESCAPES.get(e, e))
        pieces.append(out[k + 1])
    return ''.join(pieces)


_UNESCAPE = {q: re.compile(r"\\(.)|(%s)%s" % (re.escape(q), re.escape(q)), re.S)
             for q in "'\""}


def unquote_ident(token):
    if token[:1] == '`':
        return token[1:-1].replace('``', '`')
    if token[:1] == '"':
        return token[1:-1].replace('""', '"')
    return token


# A token: quoted string/identifier, number, word, or one punctuation char.
_TOKEN_RE = re.compile(r"""
    \s*(?:
      (?P<q>['"`])
    | (?P<hex>0x[0-9A-Fa-f]*|[xX]'[0-9A-Fa-f]*')
    | (?P<bit>[bB]'[01]*')
    | (?P<num>[+-]?(?:\d+\.?\d*(?:[eE][+-]?\d+)?|\.\d+(?:[eE][+-]?\d+)?))
    | (?P<word>[A-Za-z_$@\u0080-\U0010ffff][\w$@.\u0080-\U0010ffff]*)
    | (?P<op><=|>=|!=|<>|[^\s])
    )""", re.X)


class Token:
    __slots__ = ('kind', 'text')

    def __init__(self, kind, text):
        self.kind = kind      # 'str', 'ident', 'hex', 'bit', 'num', 'word', 'op'
        self.text = text

    def upper(self):
        return self.text.upper()

    def __repr__(self):
        return 'Token(%s, %r)' % (self.kind, self.text)


def tokenize(text, ansi_quotes=False, backslash_escapes=True):
    toks = []
    pos = 0
    n = len(text)
    while True:
        while pos < n and text[pos].isspace():
            pos += 1
        if pos >= n:
            return toks
        c = text[pos]
        if c in "'\"`":
            end = _skip_quoted(text, pos, backslash_escapes and c != '`')
            tok = text[pos:end]
            if c == '`' or (c == '"' and ansi_quotes):
                toks.append(Token('ident', unquote_ident(tok)))
            else:
                toks.append(Token('str', unquote_string(tok, backslash_escapes)))
            pos = end
            continue
        m = _TOKEN_RE.match(text, pos)
        if not m:
            raise SqlSyntaxError('cannot read %r' % text[pos:pos + 20])
        kind = m.lastgroup
        tok = m.group(kind)
        if kind == 'num' and tok[0] in '+-' and toks and \
                toks[-1].kind in ('num', 'str', 'ident', 'word'):
            # "a-1" is a minus operator, not a negative number.
            toks.append(Token('op', tok[0]))
            pos = m.start(kind) + 1
            continue
        toks.append(Token(kind, tok))
        pos = m.end()


def like_to_regex(pattern):
    """A compiled regex matching what an SQL LIKE pattern matches.

    `pattern` is the literal's value with \\% and \\_ still escaped (as
    `unquote_string` leaves them); matching ignores letter case, as the
    server's default collation does.
    """
    out = []
    i = 0
    while i < len(pattern):
        c = pattern[i]
        if c == '\\' and i + 1 < len(pattern):
            out.append(re.escape(pattern[i + 1]))
            i += 2
            continue
        if c == '%':
            out.append('.*')
        elif c == '_':
            out.append('.')
        else:
            out.append(re.escape(c))
        i += 1
    return re.compile(''.join(out) + r'\Z', re.S | re.I)


def like_literal(pattern):
    """The one text a LIKE pattern without wildcards matches (escapes
    removed; letter case still to be ignored), or None when it has a
    wildcard."""
    out = []
    i = 0
    while i < len(pattern):
        c = pattern[i]
        if c == '\\' and i + 1 < len(pattern):
            out.append(pattern[i + 1])
            i += 2
            continue
        if c in '%_':
            return None
        out.append(c)
        i += 1
    return ''.join(out)


def plain_literal(value):
    """A LIKE literal's value with the LIKE escapes removed (for '=')."""
    return re.sub(r'\\([%_])', r'\1', value)


def quote_ident(name):
    return '`' + name.replace('`', '``') + '`'
