"""Load mode: read a dump (the SQL nuvradump writes) into catalog databases.

The result is a list of database definitions in the catalog's JSON shape (rows
may hold raw bytes), so a case can dump a server, load the dump into a new
server and dump that one again.  Every object keeps the text the original
server reported where the dump preserves it (the CREATE TABLE statement,
the CREATE DATABASE statement, view, trigger, routine and event
definitions with their version comments undone), so that the second dump
can be compared byte for byte with the first.
"""

import re

from . import ddl
from . import sqltext
from .sqltext import SqlSyntaxError, to_bytes

LOAD_VERSION = 80036

# Statements that change nothing in the catalog.
_IGNORED = ('SET', 'LOCK', 'UNLOCK', 'ALTER', 'COMMIT', 'START', 'STOP', 'CHANGE',
            'FLUSH', 'PURGE', 'RESET', 'BEGIN', 'ROLLBACK', 'SAVEPOINT', 'RELEASE')


class LoadError(Exception):
    pass


def split_statements(text):
    """Yield (statement text, delimiter) pairs, following DELIMITER lines."""
    delim = ';'
    i = 0
    n = len(text)
    while i < n:
        while i < n and text[i] in ' \t\r\n':
            i += 1
        if i >= n:
            return
        if text.startswith('--', i) and (i + 2 == n or text[i + 2] in ' \t\r\n') \
                or text[i] == '#':
            end = text.find('\n', i)
            i = n if end < 0 else end + 1
            continue
        m = re.match(r'DELIMITER[ \t]+(\S+)[ \t]*(?:\r?\n|$)', text[i:i + 200], re.I)
        if m:
            delim = m.group(1)
            i += m.end()
            continue
        rx = re.compile(r"""['"`]|/\*|--(?=[ \t\r\n])|""" + re.escape(delim))
        j = i
        while True:
            m = rx.search(text, j)
            if not m:
                stmt = text[i:].strip()
                if stmt:
                    yield stmt, delim
                return
            tok = m.group(0)
            if tok in ("'", '"', '`'):
                j = sqltext._skip_quoted(text, m.start(), tok != '`')
            elif tok == '/*':
                end = sqltext._find_comment_end(text, m.start() + 2, True)
                if end < 0:
                    raise LoadError('unterminated comment')
                j = end + 2
            elif tok == '--':
                end = text.find('\n', m.start())
                j = n if end < 0 else end + 1
            else:
                yield text[i:m.start()].strip(), delim
                i = m.end()
                break


def undo_version_split(raw, outer, pieces):
    """Join the version-commented pieces a dump writes back into one statement.

    `raw` is "/*!outer A*/ /*!vvvvv B*/ /*!outer C */" style text; `pieces`
    are the separators the dump inserted, removed here.
    """
    s = raw.strip()
    prefix = '/*!%s ' % outer
    if not (s.startswith(prefix) and s.endswith('*/')):
        return None
    s = s[len(prefix):-2]
    if s.endswith(' '):
        s = s[:-1]
    for p in pieces:
        s = s.replace(p, '')
    return s


class Loader:
    def __init__(self, default_db=None):
        self.dbs = []            # database definitions in creation order
        self.current = None
        self.default_db = default_db
        self._parsed = {}
        self.session = {'sql_mode': '', 'character_set_client': 'utf8mb4',
                        'collation_connection': 'utf8mb4_general_ci', 'time_zone': 'SYSTEM'}

    # -- catalog pieces ---------------------------------------------------

    def database(self, name, create=None):
        for d in self.dbs:
            if d['name'] == name:
                if create:
                    d['create'] = create
                return d
        d = {'name': name, 'tables': [], 'triggers': [], 'routines': [], 'events': []}
        if create:
            d['create'] = create
        self.dbs.append(d)
        return d

    def db(self):
        if self.current is None:
            if self.default_db is None:
                raise LoadError('a table before any USE statement and no default database')
            self.current = self.database(self.default_db)
        return self.current

    def place(self, table):
        """Add a table or view; one of that name keeps its place."""
        tables = self.db()['tables']
        for i, t in enumerate(tables):
            if t['name'] == table['name']:
                if t.get('type') == 'VIEW' and table.get('type') == 'VIEW' and \
                        'columns' in t and 'columns' not in table:
                    table['columns'] = t['columns']
                tables[i] = table
                return table
        tables.append(table)
        return table

    def drop(self, name):
        for t in self.db()['tables']:
            if t['name'] == name:
                t['dropped'] = True

    def table(self, name):
        for t in self.db()['tables']:
            if t['name'] == name and not t.get('dropped'):
                return t
        raise LoadError('INSERT into unknown table %s' % name)

    def parsed_create(self, table):
        """The parsed CREATE TABLE of a table definition, kept per table.
        The entry holds the definition itself, so that its id cannot pass
        to a table made after it was dropped."""
        entry = self._parsed.get(id(table))
        if entry is None or entry[0] is not table:
            entry = self._parsed[id(table)] = (table, ddl.parse_create_table(table['create']))
        return entry[1]

    # -- statements -------------------------------------------------------

    def statement(self, raw, delim, read=None):
        """Applies one statement. `read` is (body, tokens) when the caller
        has already read raw exactly as this would (comments stripped for
        LOAD_VERSION, backslash escapes on, ANSI_QUOTES off)."""
        if read is not None:
            body, toks = read
        else:
            try:
                body = sqltext.strip_comments(raw, LOAD_VERSION)
                toks = sqltext.tokenize(body)
            except SqlSyntaxError as e:
                raise LoadError('%s in: %s' % (e, raw[:200]))
        if not toks:
            return
        w = [t.upper() if t.kind == 'word' else None for t in toks]
        first = w[0]
        if first == 'SET':
            self.track_set(body)
            return
        if first == 'ALTER' and w[1] == 'DATABASE':
            self.alter_database(toks, w)
            return
        if first in _IGNORED:
            return
        if first == 'USE':
            self.current = self.database(toks[1].text)
            return
        if first == 'DROP':
            if w[1] in ('TABLE', 'VIEW') and w[2:4] == ['IF', 'EXISTS']:
                self.drop(toks[4].text)
            return
        if first == 'CREATE':
            return self.create(raw, body, toks, w)
        if first in ('INSERT', 'REPLACE'):
            return self.insert(toks, w)
        raise LoadError('cannot load statement: %s' % raw[:200])

    def alter_database(self, toks, w):
        """ALTER DATABASE name ... COLLATE c: objects created from here on
        record c as their database collation (a dump puts the one an object
        was created with around it and switches back afterwards)."""
        if 'COLLATE' in w and len(toks) > 2:
            i = w.index('COLLATE')
            if i + 1 < len(toks):
                self.database(toks[2].text)['collation'] = toks[i + 1].text

    def _db_collation(self, definition):
        """Adds the database collation of an ALTER DATABASE, if any, to definition."""
        d = self.db()
        if 'collation' in d:
            definition['database_collation'] = d['collation']
        return definition

    def track_set(self, body):
        for m in re.finditer(r"\b(sql_mode|time_zone|character_set_client|collation_connection)"
                             r"\s*=\s*(?:'([^']*)'|([\w@]+))", body, re.I):
            value = m.group(2) if m.group(2) is not None else m.group(3)
            if value.startswith('@'):
                continue
            self.session[m.group(1).lower()] = value

    def create(self, raw, body, toks, w):
        kinds = [x for x in w if x in ('VIEW', 'TRIGGER', 'EVENT', 'PROCEDURE', 'FUNCTION')]
        words = kinds[:1]
        if w[1] == 'DATABASE':
            i = 5 if w[2:5] == ['IF', 'NOT', 'EXISTS'] else 2
            self.database(toks[i].text, create=raw.strip())
            return
        if w[1] == 'TABLE':
            text = raw.strip()
            text = re.sub(r'^CREATE TABLE IF NOT EXISTS ', 'CREATE TABLE ', text)
            parsed = ddl.parse_create_table(text)
            definition = {'name': parsed.name, 'create': text, 'rows': []}
            if parsed.charset:
                definition['charset'] = parsed.charset
            self.place(definition)
            return
        if 'VIEW' in words:
            return self.create_view(raw, body, toks, w)
        if 'TRIGGER' in words:
            return self.create_trigger(raw, toks, w)
        if 'EVENT' in words:
            return self.create_event(raw, toks, w)
        if 'PROCEDURE' in words or 'FUNCTION' in words:
            return self.create_routine(raw, toks, w)
        if w[1] in ('TABLESPACE', 'LOGFILE'):
            return
        raise LoadError('cannot load statement: %s' % raw[:200])

    def create_view(self, raw, body, toks, w):
        at = w.index('VIEW')
        name = toks[at + 1].text
        final = undo_version_split(raw, '50001', ['*/\n/*!50013 ', ' */\n/*!50001', '*/\n/*!50002 '])
        if w[1] == 'VIEW':
            # The placeholder: CREATE VIEW v AS SELECT 1 AS a, 1 AS b.
            cols = [toks[i + 1].text for i in range(len(toks) - 1)
                    if w[i] == 'AS' and i > at + 2]
            self.place({'name': name, 'type': 'VIEW', 'create': final or body.strip(),
                        'columns': [{'name': c, 'type': 'int(1)', 'null': False}
                                    for c in cols]})
            return
        text = final or body.strip()
        view = {'name': name, 'type': 'VIEW', 'create': text,
                'view': {'character_set_client': self.session['character_set_client'],
                         'collation_connection': self.session['collation_connection']}}
        m = re.search(r'DEFINER=(`(?:[^`]|``)*`|\S+?)@(`(?:[^`]|``)*`|\S+)', text)
        if m:
            view['view']['definer'] = '%s@%s' % (sqltext.unquote_ident(m.group(1)),
                                                 sqltext.unquote_ident(m.group(2)))
        m = re.search(r'SQL SECURITY (\w+)', text)
        if m:
            view['view']['security_type'] = m.group(1)
        m = re.search(r'WITH (CASCADED|LOCAL) CHECK OPTION\s*$', text)
        if m:
            view['view']['check_option'] = m.group(1)
        self.place(view)

    def _definer(self, text):
        m = re.search(r'DEFINER=(`(?:[^`]|``)*`|[^@\s]+)@(`(?:[^`]|``)*`|\S+)', text)
        if not m:
            return None
        return '%s@%s' % (sqltext.unquote_ident(m.group(1)), sqltext.unquote_ident(m.group(2)))

    def create_trigger(self, raw, toks, w):
        text = undo_version_split(raw, '50003', ['*/ /*!50017', '*/ /*!50003']) or raw.strip()
        at = w.index('TRIGGER')
        name = toks[at + 1].text
        timing, event = toks[at + 2].text.upper(), toks[at + 3].text.upper()
        table = toks[at + 5].text
        m = re.search(r'FOR EACH ROW\s?', text)
        body = text[m.end():] if m else ''
        self.db()['triggers'].append(self._db_collation({
            'name': name, 'table': table, 'timing': timing, 'event': event,
            'statement': body, 'create': text, 'definer': self._definer(text) or 'root@localhost',
            'sql_mode': self.session['sql_mode'],
            'character_set_client': self.session['character_set_client'],
            'collation_connection': self.session['collation_connection']}))

    def create_event(self, raw, toks, w):
        text = undo_version_split(raw, '50106', ['*/ /*!50117', '*/ /*!50106']) or raw.strip()
        at = w.index('EVENT')
        self.db()['events'].append(self._db_collation({
            'name': toks[at + 1].text, 'create': text,
            'definer': self._definer(text) or 'root@localhost',
            'sql_mode': self.session['sql_mode'], 'time_zone': self.session['time_zone'],
            'character_set_client': self.session['character_set_client'],
            'collation_connection': self.session['collation_connection']}))

    def create_routine(self, raw, toks, w):
        kind = 'PROCEDURE' if 'PROCEDURE' in w else 'FUNCTION'
        at = w.index(kind)
        self.db()['routines'].append(self._db_collation({
            'type': kind, 'name': toks[at + 1].text, 'create': raw.strip(),
            'definer': self._definer(raw) or 'root@localhost',
            'sql_mode': self.session['sql_mode'],
            'character_set_client': self.session['character_set_client'],
            'collation_connection': self.session['collation_connection']}))

    def insert(self, toks, w):
        i = 1
        while w[i] in ('IGNORE', 'LOW_PRIORITY', 'DELAYED', 'HIGH_PRIORITY'):
            i += 1
        if w[i] == 'INTO':
            i += 1
        name = toks[i].text
        if toks[i].kind == 'word' and '.' in name:
            name = name.split('.', 1)[1]
        i += 1
        table = self.table(name)
        parsed = self.parsed_create(table)
        colnames = [c.name for c in parsed.columns]
        bit_widths = [bit_width(c.type_text) for c in parsed.columns]
        order = None
        if toks[i].text == '(':
            order = []
            i += 1
            while toks[i].text != ')':
                if toks[i].text != ',':
                    order.append(colnames.index(toks[i].text))
                i += 1
            i += 1
        if w[i] not in ('VALUES', 'VALUE'):
            raise LoadError('INSERT without VALUES into %s' % name)
        i += 1
        # Kept apart until the whole list has been read: a statement that
        # fails adds no rows.
        rows = []
        n = len(toks)
        while i < n:
            if toks[i].text != '(':
                raise LoadError('expected ( in the VALUES of %s' % name)
            i += 1
            vals = []
            while True:
                t = toks[i]
                if t.kind == 'word' and t.text.startswith('_') and i + 1 < n and \
                        toks[i + 1].kind in ('str', 'hex', 'bit'):
                    i += 1          # a character-set introducer such as _binary
                    t = toks[i]
                vals.append(t)
                i += 1
                if toks[i].text == ',':
                    i += 1
                    continue
                if toks[i].text == ')':
                    i += 1
                    break
                raise LoadError('bad value list in INSERT into %s' % name)
            if order is None:
                positions = range(len(vals))
            else:
                positions = order
            row = [None] * len(colnames)
            for pos, t in zip(positions, vals):
                row[pos] = value_of(t, bit_widths[pos])
            rows.append(row)
            if i < n and toks[i].text == ',':
                i += 1
        table['rows'].extend(rows)

    def result(self):
        for d in self.dbs:
            d['tables'] = [t for t in d['tables'] if not t.pop('dropped', False)]
        return self.dbs


def bit_width(type_text):
    m = re.match(r'bit(?:\((\d+)\))?', type_text, re.I)
    return int(m.group(1) or 1) if m else None


def value_of(t, bits=None):
    """The bytes a value token stands for (None for NULL)."""
    if t.kind == 'str':
        return to_bytes(t.text)
    if t.kind == 'num':
        return t.text.encode()
    if t.kind == 'hex':
        h = t.text[2:] if t.text[:2].lower() == '0x' else t.text[2:-1]
        if len(h) % 2:
            h = '0' + h
        return bytes.fromhex(h)
    if t.kind == 'bit':
        digits = t.text[2:-1] or '0'
        width = bits or len(digits)
        return int(digits, 2).to_bytes((width + 7) // 8, 'big')
    if t.kind == 'word':
        u = t.upper()
        if u == 'NULL':
            return None
        if u in ('TRUE', 'FALSE'):
            return b'1' if u == 'TRUE' else b'0'
    raise LoadError('cannot read the value %r' % t.text)


def load_dump(data, default_db=None):
    """Database definitions from the bytes of a dump file."""
    text = sqltext.from_bytes(data)
    loader = Loader(default_db)
    stmt = ''
    try:
        for stmt, delim in split_statements(text):
            loader.statement(stmt, delim)
    except SqlSyntaxError as e:
        raise LoadError(str(e))
    except (IndexError, ValueError) as e:
        raise LoadError('cannot load statement (%s): %s' % (e, stmt[:200]))
    return loader.result()
