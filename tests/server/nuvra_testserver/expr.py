"""A small evaluator for WHERE conditions and ORDER BY lists.

It covers what the dump program and its tests put after WHERE: comparisons
of columns with literals (=, !=, <>, <, <=, >, >=), IS [NOT] NULL,
[NOT] IN (...), [NOT] LIKE, AND, OR, NOT and parentheses.  Values are the
row's bytes; comparison is numeric when both sides read as numbers and
otherwise ignores letter case, as the server's default collation does.
Anything else raises SqlSyntaxError, which the server answers with 1064.
"""

from .sqltext import SqlSyntaxError, like_to_regex, from_bytes


class Unknown:
    """SQL's NULL truth value."""


def _num(v):
    try:
        return float(v)
    except (TypeError, ValueError):
        return None


def compare(a, b):
    """-1, 0, 1, or None when either side is NULL."""
    if a is None or b is None:
        return None
    na, nb = _num(a), _num(b)
    if na is not None and nb is not None:
        return (na > nb) - (na < nb)
    a, b = a.lower(), b.lower()
    return (a > b) - (a < b)


class Condition:
    """A parsed condition; call `test(row)` with a dict of upper-case
    column names to text values (None for NULL)."""

    def __init__(self, tokens):
        self.toks = tokens
        self.pos = 0
        self.tree = self._or()
        if self.pos != len(self.toks):
            raise SqlSyntaxError('unexpected %r in condition' % self.toks[self.pos].text)

    # -- parsing ----------------------------------------------------------

    def _peek(self, *words):
        if self.pos >= len(self.toks):
            return False
        t = self.toks[self.pos]
        return t.kind in ('word', 'op') and t.upper() in words

    def _take(self, *words):
        if self._peek(*words):
            self.pos += 1
            return True
        return False

    def _or(self):
        node = self._and()
        while self._take('OR', '||'):
            node = ('or', node, self._and())
        return node

    def _and(self):
        node = self._not()
        while self._take('AND', '&&'):
            node = ('and', node, self._not())
        return node

    def _not(self):
        if self._take('NOT', '!'):
            return ('not', self._not())
        return self._predicate()

    def _predicate(self):
        if self._take('('):
            node = self._or()
            if not self._take(')'):
                raise SqlSyntaxError('missing )')
            return node
        left = self._operand()
        if self._take('IS'):
            neg = self._take('NOT')
            if not self._take('NULL'):
                raise SqlSyntaxError('IS without NULL')
            return ('isnull', left, neg)
        neg = self._take('NOT')
        if self._take('IN'):
            if not self._take('('):
                raise SqlSyntaxError('IN without (')
            items = [self._operand()]
            while self._take(','):
                items.append(self._operand())
            if not self._take(')'):
                raise SqlSyntaxError('missing )')
            return ('in', left, items, neg)
        if self._take('LIKE'):
            return ('like', left, self._operand(), neg)
        if neg:
            raise SqlSyntaxError('NOT in the wrong place')
        for op in ('=', '!=', '<>', '<=', '>=', '<', '>'):
            if self._take(op):
                return ('cmp', op, left, self._operand())
        # A bare operand is true when it is a non-zero number.
        return ('truth', left)

    def _operand(self):
        if self.pos >= len(self.toks):
            raise SqlSyntaxError('condition ends early')
        t = self.toks[self.pos]
        self.pos += 1
        if t.kind == 'str':
            return ('lit', t.text)
        if t.kind == 'num':
            return ('lit', t.text)
        if t.kind == 'ident':
            return ('col', t.text.upper())
        if t.kind == 'word':
            if t.upper() == 'NULL':
                return ('lit', None)
            if t.upper() in ('TRUE', 'FALSE'):
                return ('lit', '1' if t.upper() == 'TRUE' else '0')
            name = t.text.split('.')[-1]
            return ('col', name.upper())
        raise SqlSyntaxError('unexpected %r in condition' % t.text)

    # -- evaluation -------------------------------------------------------

    def _value(self, node, row):
        if node[0] == 'lit':
            return node[1]
        if node[1] not in row:
            raise SqlSyntaxError("Unknown column '%s' in 'where clause'" % node[1])
        return row[node[1]]

    def _eval(self, node, row):
        kind = node[0]
        if kind == 'or':
            a, b = self._eval(node[1], row), self._eval(node[2], row)
            if a is True or b is True:
                return True
            return Unknown if Unknown in (a, b) else False
        if kind == 'and':
            a, b = self._eval(node[1], row), self._eval(node[2], row)
            if a is False or b is False:
                return False
            return Unknown if Unknown in (a, b) else True
        if kind == 'not':
            a = self._eval(node[1], row)
            return Unknown if a is Unknown else not a
        if kind == 'isnull':
            isnull = self._value(node[1], row) is None
            return isnull != node[2]
        if kind == 'in':
            v = self._value(node[1], row)
            if v is None:
                return Unknown
            found = any(compare(v, self._value(i, row)) == 0 for i in node[2])
            return found != node[3]
        if kind == 'like':
            v, p = self._value(node[1], row), self._value(node[2], row)
            if v is None or p is None:
                return Unknown
            return bool(like_to_regex(p).match(v)) != node[3]
        if kind == 'cmp':
            c = compare(self._value(node[2], row), self._value(node[3], row))
            if c is None:
                return Unknown
            return {'=': c == 0, '!=': c != 0, '<>': c != 0, '<': c < 0,
                    '<=': c <= 0, '>': c > 0, '>=': c >= 0}[node[1]]
        if kind == 'truth':
            v = self._value(node[1], row)
            if v is None:
                return Unknown
            n = _num(v)
            return bool(n)
        raise AssertionError(kind)

    def test(self, row):
        return self._eval(self.tree, row) is True


def row_dict(names, values):
    """The evaluator's view of a row: upper-case names to text or None."""
    return {n.upper(): (None if v is None else
                        (from_bytes(v) if isinstance(v, bytes) else v))
            for n, v in zip(names, values)}


def sort_rows(rows, names, order_tokens):
    """Sort rows (lists of bytes) by an ORDER BY token list."""
    if not order_tokens:
        raise SqlSyntaxError('ORDER BY without columns')
    keys = []
    i = 0
    while i < len(order_tokens):
        t = order_tokens[i]
        name = t.text.split('.')[-1].upper() if t.kind in ('word', 'ident') else None
        if name is None:
            raise SqlSyntaxError('bad ORDER BY')
        desc = False
        i += 1
        if i < len(order_tokens) and order_tokens[i].upper() in ('ASC', 'DESC'):
            desc = order_tokens[i].upper() == 'DESC'
            i += 1
        if i < len(order_tokens):
            if order_tokens[i].text != ',':
                raise SqlSyntaxError('bad ORDER BY')
            i += 1
        upper = [n.upper() for n in names]
        if name not in upper:
            raise SqlSyntaxError("Unknown column '%s' in 'order clause'" % name)
        keys.append((upper.index(name), desc))
    import functools

    def cmp_rows(a, b):
        for idx, desc in keys:
            va, vb = a[idx], b[idx]
            if va is None or vb is None:
                c = (va is not None) - (vb is not None)
            else:
                c = compare(from_bytes(va), from_bytes(vb))
            if c:
                return -c if desc else c
        return 0
    return sorted(rows, key=functools.cmp_to_key(cmp_rows))
