"""The catalog: everything one test server knows, loaded from JSON.

The JSON format is documented in tests/server/README.md.  Loading fills in
every default, so the rest of the server never has to guess: a table given
only by its CREATE TABLE text gets its column listing, index rows, status
row and result column definitions derived from that text.
"""

import copy
import json
import re
import threading

from . import admission
from . import sqltext
from . import types as T
from .sqltext import to_bytes

DEFAULT_VERSION = '8.0.36-nuvra'


class CatalogError(Exception):
    pass


# The keys each level of a catalog may have; anything else is a typo that
# would otherwise be ignored without a word.
SERVER_KEYS = {'comment', 'version', 'connection_id', 'server_charset', 'auth_method',
               'accounts', 'any_user', 'variables', 'databases', 'master_status',
               'slave_status', 'gtid_executed', 'files_table', 'tablespaces',
               'logfile_groups', 'errors', 'faults', 'capabilities', 'status_flags',
               'file_dir', 'tls', 'session_track', 'default_collation',
               'refuse_connections', 'session_track_first'}
DATABASE_KEYS = {'comment', 'name', 'collation', 'create', 'tables', 'triggers', 'routines',
                 'events'}
TABLE_KEYS = {'comment', 'name', 'type', 'engine', 'collation', 'charset',
              'tablespace', 'create', 'columns', 'keys', 'fields', 'rows', 'status', 'view',
              'show_fields', 'show_keys'}
FAULT_PLACES = {'greeting', 'login', 'query'}
FAULT_KINDS = {'delay', 'close', 'truncate', 'bad_sequence', 'close_mid_result', 'oversize',
               'error', 'bad_protocol', 'error_mid_result'}


def check_keys(definition, allowed, what):
    if not isinstance(definition, dict):
        raise CatalogError('%s must be an object' % what)
    unknown = sorted(set(definition) - allowed)
    if unknown:
        raise CatalogError('%s: unknown key%s %s' % (what, 's' if len(unknown) > 1 else '',
                                                     ', '.join(unknown)))


def merge(base, over):
    """Deep merge of two JSON values (the case-file rule).

    Objects merge key by key; lists whose items are all objects with a
    "name" merge by name (same name merged, new names appended); anything
    else in `over` replaces the value in `base`.
    """
    if isinstance(base, dict) and isinstance(over, dict):
        out = dict(base)
        for k, v in over.items():
            out[k] = merge(base[k], v) if k in base else copy.deepcopy(v)
        return out
    if isinstance(base, list) and isinstance(over, list) and \
            all(isinstance(x, dict) and 'name' in x for x in base + over):
        out = [copy.deepcopy(x) for x in base]
        index = {x['name']: i for i, x in enumerate(out)}
        for x in over:
            if x['name'] in index:
                out[index[x['name']]] = merge(out[index[x['name']]], x)
            else:
                index[x['name']] = len(out)
                out.append(copy.deepcopy(x))
        return out
    return copy.deepcopy(over)


def value_bytes(v):
    """A fixture value as the bytes a row carries, or None for NULL."""
    if v is None:
        return None
    if isinstance(v, bytes):
        return v
    if isinstance(v, bool):
        return b'1' if v else b'0'
    if isinstance(v, (int, float)):
        return repr(v).encode() if isinstance(v, float) else str(v).encode()
    if isinstance(v, str):
        return v.encode('utf-8')
    if isinstance(v, dict):
        if 'hex' in v:
            return bytes.fromhex(v['hex'])
        if 'text' in v:
            return v['text'].encode('utf-8') * int(v.get('repeat', 1))
        if 'bytes' in v:   # a list of byte values
            return bytes(v['bytes'])
    raise CatalogError('cannot read value %r' % (v,))


def text_of(v):
    return None if v is None else str(v)


class FieldDef:
    """One column definition of a result set."""

    __slots__ = ('name', 'org_name', 'table', 'org_table', 'db', 'type',
                 'length', 'flags', 'charsetnr', 'decimals', 'default')

    def __init__(self, name, type_code=T.T_VAR_STRING, length=255, flags=0,
                 charsetnr=33, decimals=0, table='', org_table=None, db='',
                 org_name=None, default=None):
        self.name = to_b(name)
        self.org_name = to_b(name if org_name is None else org_name)
        self.table = to_b(table)
        self.org_table = to_b(table if org_table is None else org_table)
        self.db = to_b(db)
        self.type = type_code
        self.length = length
        self.flags = flags
        self.charsetnr = charsetnr
        self.decimals = decimals
        self.default = default

    def __repr__(self):
        return 'FieldDef(%r, type=%d, flags=%#x, cs=%d)' % (
            self.name, self.type, self.flags, self.charsetnr)


def to_b(s):
    if s is None:
        return b''
    return s if isinstance(s, bytes) else sqltext.to_bytes(s)


def text_fields(names, table='', db=''):
    """Column definitions for a server-made listing (all text columns)."""
    return [FieldDef(n, T.T_VAR_STRING, 192, 0, 33, 0, table=table, db=db)
            for n in names]


class Column:
    """One column of a table, as the column listing describes it."""

    def __init__(self, name, type_text, nullable=True, key='', default=None,
                 extra='', comment=''):
        self.name = name
        self.type_text = type_text
        self.nullable = nullable
        self.key = key
        self.default = default
        self.extra = extra
        self.comment = comment

    @property
    def generated(self):
        return self.extra in ('STORED GENERATED', 'VIRTUAL GENERATED')

    def listing_row(self, with_comment):
        row = [self.name, self.type_text, 'YES' if self.nullable else 'NO',
               self.key, self.default, self.extra]
        if with_comment:
            row.append(self.comment)
        return [None if v is None else sqltext.to_bytes(v) for v in row]


class Index:
    def __init__(self, name, columns, unique=False, prefixes=None, kind='BTREE'):
        self.name = name
        self.columns = columns
        self.unique = unique or name == 'PRIMARY'
        self.prefixes = prefixes or [None] * len(columns)
        self.kind = kind


STATUS_COLUMNS = ['Name', 'Engine', 'Version', 'Row_format', 'Rows',
                  'Avg_row_length', 'Data_length', 'Max_data_length',
                  'Index_length', 'Data_free', 'Auto_increment', 'Create_time',
                  'Update_time', 'Check_time', 'Collation', 'Checksum',
                  'Create_options', 'Comment']
KEY_COLUMNS = ['Table', 'Non_unique', 'Key_name', 'Seq_in_index', 'Column_name',
               'Collation', 'Cardinality', 'Sub_part', 'Packed', 'Null',
               'Index_type', 'Comment', 'Index_comment']


class Table:
    """A base table or a view."""

    def __init__(self, db, definition, defaults):
        check_keys(definition, TABLE_KEYS, 'table %s.%s' % (db.name, definition.get('name')))
        if 'name' not in definition:
            raise CatalogError('a table of %s has no name' % db.name)
        self.db = db
        self.definition = definition
        self.name = definition['name']
        self.is_view = definition.get('type', 'BASE TABLE').upper() == 'VIEW'
        self.engine = definition.get('engine', None if self.is_view else 'Ostrel')
        self.collation = definition.get('collation', db.collation)
        self.text_charset = T.charset_number(definition.get('charset', self.collation))
        self._rendered = {}
        self.tablespace = definition.get('tablespace')
        create = definition.get('create')
        columns = definition.get('columns')
        self.columns = []
        self.indexes = []
        if columns is not None:
            for c in columns:
                self.columns.append(column_from_definition(c))
        elif create and not self.is_view:
            from . import ddl
            parsed = ddl.parse_create_table(create)
            self.columns = parsed.columns
            self.indexes = parsed.indexes
            if 'engine' not in definition and parsed.engine:
                self.engine = parsed.engine
            if 'charset' not in definition and parsed.charset:
                self.text_charset = T.charset_number(parsed.charset)
        if 'keys' in definition:
            self.indexes = [Index(k['name'], k['columns'], k.get('unique', False),
                                  k.get('prefixes'), k.get('type', 'BTREE'))
                            for k in definition['keys']]
        elif not self.indexes:
            self.indexes = indexes_from_column_keys(self.columns)
        self._mark_keys()
        if create is None:
            create = self.derive_create()
        self.create = create
        self.fields = self._fields(definition.get('fields'))
        self.rows = [[value_bytes(v) for v in r] for r in definition.get('rows', [])]
        for r in self.rows:
            if len(r) != len(self.fields):
                raise CatalogError('table %s.%s: a row has %d values for %d columns'
                                   % (db.name, self.name, len(r), len(self.fields)))
        self.status = self._status(definition.get('status', {}))
        # Views: what SHOW CREATE TABLE and INFORMATION_SCHEMA.VIEWS say.
        self.view = definition.get('view', {})

    def _mark_keys(self):
        by_name = {c.name.lower(): c for c in self.columns}
        for ix in self.indexes:
            for pos, cname in enumerate(ix.columns):
                col = by_name.get(cname.lower())
                if col is None or col.key:
                    continue
                if pos == 0:
                    col.key = 'PRI' if ix.name == 'PRIMARY' else (
                        'UNI' if ix.unique and len(ix.columns) == 1 else 'MUL')

    def derive_create(self):
        if self.is_view:
            cols = ', '.join('1 AS %s' % sqltext.quote_ident(c.name) for c in self.columns)
            return ('CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY '
                    'DEFINER VIEW %s AS select %s' % (sqltext.quote_ident(self.name),
                                                      cols or '1 AS `1`'))
        lines = []
        for c in self.columns:
            line = '  %s %s' % (sqltext.quote_ident(c.name), c.type_text)
            if not c.nullable:
                line += ' NOT NULL'
            if c.default is not None:
                line += " DEFAULT '%s'" % c.default.replace("'", "''")
            elif c.nullable and not c.generated and not is_blob_type(c.type_text):
                line += ' DEFAULT NULL'
            if c.extra and not c.generated:
                line += ' ' + c.extra.upper()
            lines.append(line)
        for ix in self.indexes:
            cols = ','.join(sqltext.quote_ident(n) + ('(%s)' % p if p else '')
                            for n, p in zip(ix.columns, ix.prefixes))
            if ix.name == 'PRIMARY':
                lines.append('  PRIMARY KEY (%s)' % cols)
            elif ix.unique:
                lines.append('  UNIQUE KEY %s (%s)' % (sqltext.quote_ident(ix.name), cols))
            else:
                lines.append('  KEY %s (%s)' % (sqltext.quote_ident(ix.name), cols))
        cs = self.collation.split('_')[0]
        return 'CREATE TABLE %s (\n%s\n) ENGINE=%s DEFAULT CHARSET=%s' % (
            sqltext.quote_ident(self.name), ',\n'.join(lines), self.engine, cs)

    def _fields(self, given):
        fields = []
        for i, c in enumerate(self.columns):
            info = T.field_for_type(c.type_text, self.text_charset, c.nullable)
            flags = info.flags
            if c.key == 'PRI':
                flags |= T.PRI_KEY_FLAG
            elif c.key == 'UNI':
                flags |= T.UNIQUE_KEY_FLAG
            elif c.key == 'MUL':
                flags |= T.MULTIPLE_KEY_FLAG
            if 'auto_increment' in c.extra.lower():
                flags |= T.AUTO_INCREMENT_FLAG
            f = FieldDef(c.name, info.type, info.length, flags, info.charsetnr,
                         info.decimals, table=self.name, db=self.db.name)
            if given and i < len(given) and given[i]:
                apply_field_overrides(f, given[i])
            fields.append(f)
        if given and len(given) > len(fields):
            for g in given[len(fields):]:
                f = FieldDef(g['name'], table=self.name, db=self.db.name)
                apply_field_overrides(f, g)
                fields.append(f)
        return fields

    def _status(self, over):
        if self.is_view:
            base = {'Name': self.name, 'Comment': 'VIEW'}
        else:
            base = {'Name': self.name, 'Engine': self.engine, 'Version': '10',
                    'Row_format': 'Dynamic', 'Rows': str(len(self.definition.get('rows', []))),
                    'Avg_row_length': '0', 'Data_length': '16384',
                    'Max_data_length': '0', 'Index_length': '0', 'Data_free': '0',
                    'Auto_increment': None, 'Create_time': '2026-01-01 00:00:00',
                    'Update_time': None, 'Check_time': None,
                    'Collation': self.collation, 'Checksum': None,
                    'Create_options': '', 'Comment': ''}
        base.update(over)
        return [None if base.get(k) is None else to_b(text_of(base[k]))
                for k in STATUS_COLUMNS]

    def field_rows(self, with_comment):
        """The column listing; a fixture's "show_fields" rows replace it."""
        given = self.definition.get('show_fields')
        if given is not None:
            names = ['Field', 'Type', 'Null', 'Key', 'Default', 'Extra', 'Comment']
            rows = [[None if v is None else to_b(text_of(v)) for v in
                     ([r.get(n) for n in names] if isinstance(r, dict) else r)]
                    for r in given]
            return [(r + [b''] * 7)[:7 if with_comment else 6] for r in rows]
        return [c.listing_row(with_comment) for c in self.columns]

    def key_rows(self):
        given = self.definition.get('show_keys')
        if given is not None:
            return [[None if v is None else to_b(text_of(v)) for v in
                     ([r.get(n) for n in KEY_COLUMNS] if isinstance(r, dict) else r)]
                    for r in given]
        by_name = {c.name.lower(): c for c in self.columns}
        rows = []
        # PRIMARY first, then unique indexes, then the others.
        order = sorted(self.indexes, key=lambda ix: (ix.name != 'PRIMARY', not ix.unique))
        for ix in order:
            for pos, (cname, prefix) in enumerate(zip(ix.columns, ix.prefixes), 1):
                col = by_name.get(cname.lower())
                null = 'YES' if col is not None and col.nullable else ''
                rows.append([self.name, '0' if ix.unique else '1', ix.name, str(pos),
                             cname, 'A', '0', None if prefix is None else str(prefix),
                             None, null, ix.kind, '', ''])
        return [[None if v is None else to_b(v) for v in r] for r in rows]

    def rendered(self, key, build):
        """A cached rendering of this table's rows (bulk tables)."""
        if key not in self._rendered:
            self._rendered[key] = build()
        return self._rendered[key]


def is_blob_type(type_text):
    base = T.split_type(type_text)[0]
    return base in ('tinytext', 'text', 'mediumtext', 'longtext', 'tinyblob', 'blob',
                    'mediumblob', 'longblob', 'json', 'geometry')


def apply_field_overrides(f, g):
    for k, v in g.items():
        if k == 'name':
            f.name = to_b(v)
            f.org_name = to_b(v)
        elif k == 'type':
            f.type = v
        elif k in ('length', 'flags', 'decimals'):
            setattr(f, k, int(v))
        elif k == 'charsetnr':
            f.charsetnr = T.charset_number(v)
        elif k in ('table', 'org_table', 'db', 'org_name'):
            setattr(f, k, to_b(v))
        else:
            raise CatalogError('unknown field key %r' % k)


def column_from_definition(c):
    """A column from its fixture form: an object, or an SQL column definition."""
    if isinstance(c, str):
        from . import ddl
        return ddl.parse_column_definition(c)
    if 'name' not in c:
        raise CatalogError('a column needs a name: %r' % (c,))
    return Column(c['name'], c.get('type', 'varchar(255)'), c.get('null', True),
                  c.get('key', ''), text_of(c.get('default')), c.get('extra', ''),
                  c.get('comment', ''))


def indexes_from_column_keys(columns):
    out = []
    for c in columns:
        if c.key == 'PRI':
            prim = next((ix for ix in out if ix.name == 'PRIMARY'), None)
            if prim is None:
                out.insert(0, Index('PRIMARY', [c.name], True))
            else:
                prim.columns.append(c.name)
                prim.prefixes.append(None)
        elif c.key == 'UNI':
            out.append(Index(c.name, [c.name], True))
        elif c.key == 'MUL':
            out.append(Index(c.name, [c.name], False))
    return out


class Database:
    def __init__(self, definition, catalog):
        check_keys(definition, DATABASE_KEYS, 'database %s' % definition.get('name'))
        if 'name' not in definition:
            raise CatalogError('a database has no name')
        self.definition = definition
        self.name = definition['name']
        self.collation = definition.get('collation', catalog.default_collation)
        cs = self.collation.split('_')[0]
        self.create = definition.get(
            'create', 'CREATE DATABASE /*!32312 IF NOT EXISTS*/ %s '
                      '/*!40100 DEFAULT CHARACTER SET %s */'
                      % (sqltext.quote_ident(self.name), cs))
        self.tables = [Table(self, t, catalog) for t in definition.get('tables', [])]
        self.triggers = definition.get('triggers', [])
        self.routines = definition.get('routines', [])
        self.events = definition.get('events', [])
        self._index_tables()

    def _index_tables(self):
        """Name look-ups that stay fast with thousands of tables."""
        self._exact = {}
        self._folded = {}
        for t in self.tables:
            self._exact.setdefault(t.name, t)
            self._folded.setdefault(t.name.lower(), []).append(t)
        self._ascii_names = all(t.name.isascii() for t in self.tables)

    def table(self, name):
        """The table of that name (case-insensitive, as a listing finds it)."""
        t = self._exact.get(name)
        if t is not None:
            return t
        same = self._folded.get(name.lower())
        return same[0] if same else None

    def tables_named_ci(self, name):
        """The tables whose name equals `name` ignoring case, in listing
        order; None when that cannot be told from the names alone (letter
        case beyond ASCII), so the caller must look at every table."""
        if not (self._ascii_names and name.isascii()):
            return None
        return self._folded.get(name.lower(), [])


class Catalog:
    """The whole server: loaded from a JSON object with defaults filled in."""

    def __init__(self, definition):
        check_keys(definition, SERVER_KEYS, 'catalog')
        for f in definition.get('faults', []):
            if f.get('on', 'query') not in FAULT_PLACES or f.get('kind') not in FAULT_KINDS:
                raise CatalogError('fault %r: "on" must be one of %s and "kind" one of %s'
                                   % (f, ', '.join(sorted(FAULT_PLACES)),
                                      ', '.join(sorted(FAULT_KINDS))))
        self.definition = definition
        self.version = definition.get('version', DEFAULT_VERSION)
        self.version_number = version_number(self.version)
        self.connection_id = int(definition.get('connection_id', 11))
        self.server_charset = T.charset_number(definition.get('server_charset', 33))
        self.auth_method = definition.get('auth_method', 'nuvra_native_password')
        self.default_collation = definition.get('default_collation', 'utf8mb4_general_ci')
        self.accounts = definition.get('accounts', [{'user': 'root', 'password': ''}])
        self.any_user = definition.get('any_user', False)
        self.variables = {'version': self.version, 'gtid_mode': 'OFF',
                          'sql_mode': '', 'character_set_server': 'utf8mb4',
                          'collation_server': self.default_collation,
                          'lower_case_table_names': '0',
                          'max_allowed_packet': '67108864',
                          'net_buffer_length': '16384', 'time_zone': 'SYSTEM'}
        self.variables.update({k: text_of(v) for k, v in definition.get('variables', {}).items()})
        self.databases = [Database(d, self) for d in definition.get('databases', [])]
        self.master_status = definition.get('master_status')
        self.slave_status = definition.get('slave_status', [])
        # STOP/START SLAVE change these for every later SHOW SLAVE STATUS.
        self.replica_threads = {}
        self.gtid_executed = definition.get('gtid_executed')
        self.files_table = definition.get('files_table', True)
        self.tablespaces = definition.get('tablespaces', [])
        self.logfile_groups = definition.get('logfile_groups', [])
        self.errors = definition.get('errors', [])
        self._errors_left = [e.get('times') for e in self.errors]
        self._errors_lock = threading.Lock()
        self.faults = definition.get('faults', [])
        caps = definition.get('capabilities', {})
        self.capabilities_off = caps.get('off', [])
        self.capabilities_on = caps.get('on', [])
        self.status_flags = int(definition.get('status_flags', 0))
        self.file_dir = definition.get('file_dir')
        self.tls = definition.get('tls', False)
        self.session_track = definition.get('session_track', False)
        # System variables the first session-state block of every
        # connection reports, as name -> value.
        self.session_track_first = dict(definition.get('session_track_first', {}))
        try:
            self.refusals = admission.read_refusals(definition.get('refuse_connections', []))
        except admission.RefusalError as e:
            raise CatalogError(str(e))

    def database(self, name):
        for d in self.databases:
            if d.name == name:
                return d
        return None

    def take_error(self, text):
        """The injected error whose pattern finds `text`, counting its uses."""
        with self._errors_lock:
            for i, e in enumerate(self.errors):
                if not re.search(e['match'], text, re.S):
                    continue
                if self._errors_left[i] is not None:
                    if self._errors_left[i] <= 0:
                        continue
                    self._errors_left[i] -= 1
                return e
        return None

    def account(self, user):
        for a in self.accounts:
            if a.get('user') == user:
                return a
        return None


def version_number(text):
    nums = re.findall(r'\d+', text)[:3]
    while len(nums) < 3:
        nums.append('0')
    return int(nums[0]) * 10000 + int(nums[1]) * 100 + int(nums[2])


def load_file(path, overlay=None):
    with open(path, 'r', encoding='utf-8') as f:
        definition = json.load(f)
    if overlay is not None:
        definition = merge(definition, overlay)
    return Catalog(definition)
