"""Answers to statements, from the catalog.

`Session` holds one connection's state (current database, SQL mode,
transaction, savepoints) and turns each statement into a `Reply`: OK, an
error, or a result set.  Only statements a dump run sends are known; any
other text gets error 1064, so a test notices a statement sent wrong.
"""

import os
import re

from . import expr
from . import sqltext
from . import types as T
from .catalog import (KEY_COLUMNS, STATUS_COLUMNS, text_fields, to_b,
                      value_bytes)
from .sqltext import SqlSyntaxError, from_bytes, to_bytes
from . import wire


class Reply:
    """What to send back for one command."""

    def __init__(self, kind, fields=None, rows=None, errno=0, sqlstate='',
                 message='', affected=0, table=None):
        self.kind = kind          # 'ok', 'error', 'result'
        self.fields = fields or []
        self.rows = rows if rows is not None else []
        self.errno = errno
        self.sqlstate = sqlstate
        self.message = message
        self.affected = affected
        self.table = table        # the catalog table a SELECT * came from

    def describe(self):
        if self.kind == 'ok':
            return 'ok'
        if self.kind == 'error':
            return 'error %d' % self.errno
        return 'rows %d' % len(self.rows)


def ok(affected=0):
    return Reply('ok', affected=affected)


def error(errno, sqlstate, message):
    return Reply('error', errno=errno, sqlstate=sqlstate, message=message)


def result(names, rows, fields=None):
    rows = [[to_b(v) if isinstance(v, str) else v for v in r] for r in rows]
    return Reply('result', fields or text_fields(names), rows)


def syntax_error(text):
    near = text.strip()[:80]
    return error(1064, '42000', "The test server does not understand the statement '%s'"
                 % near)


# Session-state kinds, and the variables whose changes are reported (the
# usual server default).
SESSION_TRACK_SYSTEM_VARIABLES = 0
SESSION_TRACK_SCHEMA = 1
TRACKED_VARIABLES = ('autocommit', 'character_set_client', 'character_set_connection',
                     'character_set_results', 'time_zone')


def session_state_block(changes):
    """Encode (kind, value) changes as the block an OK packet carries."""
    entries = bytearray()
    for kind, value in changes:
        if kind == SESSION_TRACK_SYSTEM_VARIABLES:
            data = wire.lenenc_str(value[0]) + wire.lenenc_str(value[1])
        else:
            data = wire.lenenc_str(value)
        entries += wire.lenenc_int(kind) + wire.lenenc_int(len(data)) + data
    return bytes(entries)


SLAVE_STATUS_COLUMNS = [
    'Slave_IO_State', 'Master_Host', 'Master_User', 'Master_Port', 'Connect_Retry',
    'Master_Log_File', 'Read_Master_Log_Pos', 'Relay_Log_File', 'Relay_Log_Pos',
    'Relay_Master_Log_File', 'Slave_IO_Running', 'Slave_SQL_Running',
    'Replicate_Do_DB', 'Replicate_Ignore_DB', 'Replicate_Do_Table',
    'Replicate_Ignore_Table', 'Replicate_Wild_Do_Table',
    'Replicate_Wild_Ignore_Table', 'Last_Errno', 'Last_Error', 'Skip_Counter',
    'Exec_Master_Log_Pos', 'Relay_Log_Space', 'Until_Condition', 'Until_Log_File',
    'Until_Log_Pos', 'Master_SSL_Allowed', 'Master_SSL_CA_File',
    'Master_SSL_CA_Path', 'Master_SSL_Cert', 'Master_SSL_Cipher', 'Master_SSL_Key',
    'Seconds_Behind_Master', 'Master_SSL_Verify_Server_Cert', 'Last_IO_Errno',
    'Last_IO_Error', 'Last_SQL_Errno', 'Last_SQL_Error',
    'Replicate_Ignore_Server_Ids', 'Master_Server_Id', 'Master_UUID',
    'Master_Info_File', 'SQL_Delay', 'SQL_Remaining_Delay',
    'Slave_SQL_Running_State', 'Master_Retry_Count', 'Master_Bind',
    'Last_IO_Error_Timestamp', 'Last_SQL_Error_Timestamp', 'Master_SSL_Crl',
    'Master_SSL_Crlpath', 'Retrieved_Gtid_Set', 'Executed_Gtid_Set',
    'Auto_Position', 'Replicate_Rewrite_DB', 'Channel_Name', 'Master_TLS_Version']
MASTER_STATUS_COLUMNS = ['File', 'Position', 'Binlog_Do_DB', 'Binlog_Ignore_DB',
                         'Executed_Gtid_Set']
TRIGGER_LIST_COLUMNS = ['Trigger', 'Event', 'Table', 'Statement', 'Timing', 'Created',
                        'sql_mode', 'Definer', 'character_set_client',
                        'collation_connection', 'Database Collation']
ROUTINE_STATUS_COLUMNS = ['Db', 'Name', 'Type', 'Definer', 'Modified', 'Created',
                          'Security_type', 'Comment', 'character_set_client',
                          'collation_connection', 'Database Collation']
EVENT_LIST_COLUMNS = ['Db', 'Name', 'Definer', 'Time zone', 'Type', 'Execute at',
                      'Interval value', 'Interval field', 'Starts', 'Ends', 'Status',
                      'Originator', 'character_set_client', 'collation_connection',
                      'Database Collation']
IS_COLUMNS_COLUMNS = ['TABLE_CATALOG', 'TABLE_SCHEMA', 'TABLE_NAME', 'COLUMN_NAME',
                      'ORDINAL_POSITION', 'COLUMN_DEFAULT', 'IS_NULLABLE', 'DATA_TYPE',
                      'COLUMN_TYPE', 'COLUMN_KEY', 'EXTRA', 'COLUMN_COMMENT']
IS_VIEWS_COLUMNS = ['TABLE_CATALOG', 'TABLE_SCHEMA', 'TABLE_NAME', 'VIEW_DEFINITION',
                    'CHECK_OPTION', 'IS_UPDATABLE', 'DEFINER', 'SECURITY_TYPE',
                    'CHARACTER_SET_CLIENT', 'COLLATION_CONNECTION']


def by_names(columns, values):
    """A row in `columns` order from a dict (missing names are NULL)."""
    return [None if values.get(c) is None else to_b(str(values[c])) for c in columns]


def stored_context(x, d):
    """The client character set and collations a stored object (trigger,
    routine, event) of database d was created under, by SHOW column name."""
    return {'character_set_client': x.get('character_set_client', 'utf8mb4'),
            'collation_connection': x.get('collation_connection', 'utf8mb4_general_ci'),
            'Database Collation': x.get('database_collation', d.collation)}


def dict_or_list_rows(columns, definition):
    """Fixture rows given as objects by column name or as plain lists."""
    if definition is None:
        return []
    if isinstance(definition, dict):
        definition = [definition]
    rows = []
    for r in definition:
        if isinstance(r, dict):
            rows.append(by_names(columns, r))
        else:
            row = [value_bytes(v) for v in r]
            rows.append(row + [None] * (len(columns) - len(row)))
    return rows


class Session:
    def __init__(self, catalog, file_dir=None):
        self.cat = catalog
        self.db = None
        self.sql_mode = catalog.variables.get('sql_mode', '') or ''
        self.in_trans = False
        self.savepoints = []
        self.file_dir = file_dir
        self.changes = []     # (kind, value) pairs the last statement made
        self.writer = None    # a writer.SessionWriter in writable mode

    # -- state ------------------------------------------------------------

    @property
    def ansi_quotes(self):
        modes = self.sql_mode.upper().split(',')
        return 'ANSI_QUOTES' in modes or 'ANSI' in modes

    @property
    def backslash_escapes(self):
        return 'NO_BACKSLASH_ESCAPES' not in self.sql_mode.upper().split(',')

    def status(self):
        s = wire.SRV_AUTOCOMMIT | self.cat.status_flags
        if self.in_trans:
            s |= wire.SRV_IN_TRANS
        if not self.backslash_escapes:
            s |= wire.SRV_NO_BACKSLASH_ESCAPES
        return s

    def select_db(self, name):
        if self.cat.database(name) is None:
            return error(1049, '42000', "Unknown database '%s'" % name)
        self.db = name
        self.changes.append((SESSION_TRACK_SCHEMA, name))
        return ok()

    def take_changes(self):
        """The session-state changes of the last statement (and forget them)."""
        out, self.changes = self.changes, []
        return out

    def rotate_binary_log(self):
        """A log flush starts the next binary log file, as SHOW MASTER STATUS shows."""
        st = self.cat.master_status
        rows = st if isinstance(st, list) else [st] if st else []
        for r in rows:
            key = 'File' if isinstance(r, dict) else 0
            name = str(r[key])
            m = re.match(r'(.*?)(\d+)$', name)
            if m:
                r[key] = m.group(1) + str(int(m.group(2)) + 1).zfill(len(m.group(2)))
                r['Position' if key == 'File' else 1] = '4'

    # -- helpers ----------------------------------------------------------

    def current_db(self):
        return self.cat.database(self.db) if self.db else None

    def find_table(self, name, dbname=None):
        """(database, table) or an error Reply."""
        dbname = dbname or self.db
        if dbname is None:
            return None, error(1046, '3D000', 'No database selected')
        d = self.cat.database(dbname)
        t = d.table(name) if d else None
        if t is None:
            return None, error(1146, '42S02', "Table '%s.%s' doesn't exist" % (dbname, name))
        return t, None

    def _name_at(self, toks, i):
        """A possibly qualified name at toks[i]: (db or None, name, next index)."""
        if i >= len(toks) or toks[i].kind not in ('ident', 'word', 'str'):
            raise SqlSyntaxError('expected a name')
        first = toks[i].text
        if toks[i].kind == 'word' and '.' in first:
            db, _, name = first.partition('.')
            if name == '' and i + 1 < len(toks) and toks[i + 1].kind == 'ident':
                return db, toks[i + 1].text, i + 2
            return db, name, i + 1
        if i + 2 < len(toks) and toks[i + 1].text == '.' and toks[i + 1].kind == 'op':
            return first, toks[i + 2].text, i + 3
        if i + 1 < len(toks) and toks[i + 1].kind == 'word' and toks[i + 1].text.startswith('.'):
            return first, toks[i + 1].text[1:], i + 2
        return None, first, i + 1

    # -- dispatch ---------------------------------------------------------

    def query(self, raw):
        text = from_bytes(raw)
        e = self.cat.take_error(text)
        if e is not None:
            return error(int(e.get('errno', 1064)), e.get('sqlstate', 'HY000'),
                         e.get('message', 'injected error'))
        if self.writer is not None:
            reply = self.writer.fast_statement(self, raw)
            if reply is not None:
                return reply
        try:
            body = sqltext.strip_comments(text, self.cat.version_number,
                                          self.ansi_quotes, self.backslash_escapes)
            toks = sqltext.tokenize(body, self.ansi_quotes, self.backslash_escapes)
        except SqlSyntaxError:
            return syntax_error(text)
        while toks and toks[-1].text == ';' and toks[-1].kind == 'op':
            toks.pop()
        if not toks:
            # Only comments (such as a version comment this server's version
            # skips) is a statement that does nothing; no text at all is not.
            if body != text:
                return ok()
            return error(1065, '42000', 'Query was empty')
        try:
            if self.writer is not None:
                reply = self.writer.statement(self, text, toks, body)
                if reply is not None:
                    return reply
            reply = self._dispatch(toks, body)
        except SqlSyntaxError as e:
            msg = str(e)
            if msg.startswith('Unknown column'):
                return error(1054, '42S22', msg)
            return syntax_error(text)
        except (IndexError, ValueError, AttributeError):
            # A statement that ends early or has a token of the wrong kind
            # where a name or value belongs.
            return syntax_error(text)
        return reply if reply is not None else syntax_error(text)

    def _dispatch(self, toks, body):
        w = [t.upper() if t.kind == 'word' else None for t in toks]
        first = w[0]
        if first == 'SET':
            return self._set(body)
        if first in ('LOCK',) and w[1:2] == ['TABLES']:
            return self._lock(toks)
        if first == 'UNLOCK' and w[1:2] == ['TABLES']:
            return ok()
        if first == 'SAVEPOINT' and len(toks) == 2:
            self.savepoints.append(toks[1].text.lower())
            return ok()
        if first == 'ROLLBACK' and w[1:3] == ['TO', 'SAVEPOINT'] and len(toks) == 4:
            return self._savepoint(toks[3].text, release=False)
        if first == 'RELEASE' and w[1:2] == ['SAVEPOINT'] and len(toks) == 3:
            return self._savepoint(toks[2].text, release=True)
        if first in ('START', 'BEGIN') and (first == 'BEGIN' or w[1:2] == ['TRANSACTION']):
            self.in_trans = True
            self.savepoints = []
            return ok()
        if first in ('COMMIT', 'ROLLBACK') and len(toks) <= 2:
            self.in_trans = False
            self.savepoints = []
            return ok()
        if first == 'FLUSH':
            if [x for x in w[1:] if x] in (['LOGS'], ['BINARY', 'LOGS']):
                self.rotate_binary_log()
            return ok()
        if first in ('STOP', 'START') and w[1:2] == ['SLAVE']:
            if not self.cat.slave_status:
                return error(1200, 'HY000', 'This server is not a replica')
            # The replica's threads are server state: later status rows show it.
            running = 'Yes' if first == 'START' else 'No'
            threads = w[2:] or ['IO_THREAD', 'SQL_THREAD']
            if 'SQL_THREAD' in threads:
                self.cat.replica_threads['Slave_SQL_Running'] = running
            if 'IO_THREAD' in threads:
                self.cat.replica_threads['Slave_IO_Running'] = running
            return ok()
        if first == 'PURGE' and w[1:2] in (['BINARY'], ['MASTER']):
            return ok()
        if first == 'USE' and len(toks) == 2:
            return self.select_db(toks[1].text)
        if first == 'SHOW':
            return self._show(toks, w)
        if first == 'SELECT':
            return self._select(toks, w)
        return None

    def _track_variables(self, body):
        m = re.match(r"\s*SET\s+NAMES\s+'?(\w+)'?", body, re.I)
        if m:
            for var in ('character_set_client', 'character_set_connection',
                        'character_set_results'):
                self.changes.append((SESSION_TRACK_SYSTEM_VARIABLES, (var, m.group(1))))
            return
        for m in re.finditer(r"(?:^\s*SET\s+|,\s*)(?:SESSION\s+|@@SESSION\.|@@LOCAL\.|@@)?"
                             r"(\w+)\s*=\s*(?:'([^']*)'|(\w+))", body, re.I):
            var = m.group(1).lower()
            if var in TRACKED_VARIABLES:
                value = m.group(2) if m.group(2) is not None else m.group(3)
                self.changes.append((SESSION_TRACK_SYSTEM_VARIABLES, (var, value)))

    def _set(self, body):
        self._track_variables(body)
        m = re.search(r"(?:@@(?:SESSION\.)?|\bSESSION\s+|^\s*SET\s+|,\s*)SQL_MODE\s*=\s*"
                      r"(?:'([^']*)'|concat\(\s*@@sql_mode\s*,\s*(?:_\w+\s*)?'([^']*)'\s*\))",
                      body, re.I)
        if m:
            if m.group(1) is not None:
                self.sql_mode = m.group(1)
            else:
                self.sql_mode = ','.join(x for x in (self.sql_mode + m.group(2)).split(',') if x)
        return ok()

    def _savepoint(self, name, release):
        name = name.lower()
        if name not in self.savepoints:
            return error(1305, '42000', 'SAVEPOINT %s does not exist' % name)
        idx = self.savepoints.index(name)
        self.savepoints = self.savepoints[:idx] if release else self.savepoints[:idx + 1]
        return ok()

    def _lock(self, toks):
        if len(toks) < 4:
            return None
        i = 2
        while i < len(toks):
            db, name, i = self._name_at(toks, i)
            if i < len(toks) and toks[i].kind == 'word' and toks[i].upper() == 'AS':
                i += 2
            while i < len(toks) and toks[i].text != ',':
                i += 1
            i += 1
            t, err = self.find_table(name, db)
            if err:
                return err
        return ok()

    # -- SHOW -------------------------------------------------------------

    def _like_or_where(self, toks, i, names, like_col=0):
        """A filter from "LIKE 'p'" (on column like_col) or "WHERE cond" at
        toks[i]: (test, next)."""
        if i < len(toks) and toks[i].upper() == 'LIKE' and toks[i].kind == 'word':
            if i + 1 >= len(toks) or toks[i + 1].kind != 'str':
                raise SqlSyntaxError('LIKE needs a string')
            rx = sqltext.like_to_regex(toks[i + 1].text)
            return (lambda row: row[like_col] is not None
                    and bool(rx.match(from_bytes(row[like_col])))), i + 2
        if i < len(toks) and toks[i].upper() == 'WHERE':
            cond = expr.Condition(toks[i + 1:])
            return (lambda row: cond.test(expr.row_dict(names, row))), len(toks)
        return (lambda row: True), i

    def _tables_like_literal(self, d, toks, i):
        """The tables of d that "LIKE 'p'" at toks[i] can match: when p
        holds no wildcard only the tables of that name (a dump asks this
        once per table, so a scan of all of them would grow with the
        square of the table count); otherwise all of them."""
        if i + 1 < len(toks) and toks[i].upper() == 'LIKE' and toks[i].kind == 'word' \
                and toks[i + 1].kind == 'str':
            name = sqltext.like_literal(toks[i + 1].text)
            named = d.tables_named_ci(name) if name is not None else None
            if named is not None:
                return named
        return d.tables

    def _from_db(self, toks, w, i, default):
        """An optional "FROM db" / "IN db" at toks[i]: (that db name, else
        default; next index)."""
        if i < len(toks) and w[i] in ('FROM', 'IN'):
            return toks[i + 1].text, i + 2
        return default, i

    def _db_or_current(self, db):
        """The named database, else the current one; None when neither is."""
        name = db or self.db
        return self.cat.database(name) if name else None

    def _show(self, toks, w):
        for prefixes, handler in self._SHOW:
            if any(tuple(w[1:1 + len(p)]) == p for p in prefixes):
                return handler(self, toks, w)
        return None

    def _show_databases(self, toks, w):
        names = ['Database']
        test, i = self._like_or_where(toks, 2, names)
        return self._finish(i, toks, result(names, [r for r in
                            ([to_b(d.name)] for d in self.cat.databases) if test(r)]))

    def _show_tables(self, toks, w):
        dbname, i = self._from_db(toks, w, 3 if w[1] == 'FULL' else 2, self.db)
        if dbname is None:
            return error(1046, '3D000', 'No database selected')
        d = self.cat.database(dbname)
        if d is None:
            return error(1049, '42000', "Unknown database '%s'" % dbname)
        names = ['Tables_in_%s' % dbname]
        full = w[1] == 'FULL'
        if full:
            names.append('Table_type')
        test, i = self._like_or_where(toks, i, names)
        rows = []
        for t in d.tables:
            r = [to_b(t.name)]
            if full:
                r.append(b'VIEW' if t.is_view else b'BASE TABLE')
            if test(r):
                rows.append(r)
        return self._finish(i, toks, result(names, rows))

    def _show_create_database(self, toks, w):
        n = len(toks)
        i = 3
        if w[3:6] == ['IF', 'NOT', 'EXISTS']:
            i = 6
        if i + 1 != n:
            return None
        d = self.cat.database(toks[i].text)
        if d is None:
            return error(1049, '42000', "Unknown database '%s'" % toks[i].text)
        return result(['Database', 'Create Database'], [[d.name, d.create]])

    def _show_create_table(self, toks, w):
        n = len(toks)
        db, name, i = self._name_at(toks, 3)
        if i != n:
            return None
        t, err = self.find_table(name, db)
        if err:
            return err
        if t.is_view:
            v = t.view
            return result(['View', 'Create View', 'character_set_client',
                           'collation_connection'],
                          [[t.name, t.create, v.get('character_set_client', 'utf8mb4'),
                            v.get('collation_connection', 'utf8mb4_general_ci')]])
        if w[2] == 'VIEW':
            return error(1347, 'HY000', "'%s.%s' is not VIEW" % (t.db.name, t.name))
        return result(['Table', 'Create Table'], [[t.name, t.create]])

    def _show_fields(self, toks, w):
        i = 3 if w[1] == 'FULL' else 2
        if w[i] not in ('FROM', 'IN'):
            return None
        db, name, i = self._name_at(toks, i + 1)
        db, i = self._from_db(toks, w, i, db)
        t, err = self.find_table(name, db)
        if err:
            return err
        names = ['Field', 'Type', 'Null', 'Key', 'Default', 'Extra']
        test, i = self._like_or_where(toks, i, names)
        rows = t.field_rows(False)
        return self._finish(i, toks, result(names, [r for r in rows if test(r)]))

    def _show_keys(self, toks, w):
        if w[2] not in ('FROM', 'IN'):
            return None
        db, name, i = self._name_at(toks, 3)
        db, i = self._from_db(toks, w, i, db)
        t, err = self.find_table(name, db)
        if err:
            return err
        if t.is_view:
            return error(1347, 'HY000', "'%s.%s' is not BASE TABLE" % (t.db.name, t.name))
        return self._finish(i, toks, result(KEY_COLUMNS, t.key_rows()))

    def _show_table_status(self, toks, w):
        dbname, i = self._from_db(toks, w, 3, self.db)
        d = self.cat.database(dbname) if dbname else None
        if d is None:
            return error(1046, '3D000', 'No database selected') if dbname is None \
                else error(1049, '42000', "Unknown database '%s'" % dbname)
        candidates = self._tables_like_literal(d, toks, i)
        test, i = self._like_or_where(toks, i, STATUS_COLUMNS)
        rows = [t.status for t in candidates if test(t.status)]
        return self._finish(i, toks, result(STATUS_COLUMNS, rows))

    def _show_triggers(self, toks, w):
        dbname, i = self._from_db(toks, w, 2, self.db)
        d = self.cat.database(dbname) if dbname else None
        if d is None:
            return error(1046, '3D000', 'No database selected')
        rows = [self._trigger_list_row(d, tr) for tr in d.triggers]
        # LIKE matches the table name (column 2), WHERE any column.
        test, i = self._like_or_where(toks, i, TRIGGER_LIST_COLUMNS, like_col=2)
        return self._finish(i, toks, result(TRIGGER_LIST_COLUMNS,
                                            [r for r in rows if test(r)]))

    def _show_create_trigger(self, toks, w):
        n = len(toks)
        db, name, i = self._name_at(toks, 3)
        d = self._db_or_current(db)
        tr = next((x for x in (d.triggers if d else []) if x['name'] == name), None)
        if tr is None or i != n:
            return error(1360, 'HY000', 'Trigger does not exist') if i == n else None
        return result(['Trigger', 'sql_mode', 'SQL Original Statement',
                       'character_set_client', 'collation_connection',
                       'Database Collation', 'Created'],
                      [[tr['name'], tr.get('sql_mode', ''), self._trigger_create(tr),
                        *stored_context(tr, d).values(),
                        tr.get('created', '2026-01-01 00:00:00.00')]])

    def _show_routine_status(self, toks, w):
        rows = []
        for d in self.cat.databases:
            for r in d.routines:
                if r.get('type', 'PROCEDURE').upper() == w[1]:
                    rows.append(by_names(ROUTINE_STATUS_COLUMNS, {
                        'Db': d.name, 'Name': r['name'], 'Type': w[1],
                        'Definer': r.get('definer', 'root@localhost'),
                        'Modified': '2026-01-01 00:00:00',
                        'Created': '2026-01-01 00:00:00',
                        'Security_type': r.get('security_type', 'DEFINER'),
                        'Comment': r.get('comment', ''),
                        **stored_context(r, d)}))
        # LIKE matches the name (column 1), WHERE any column.
        test, i = self._like_or_where(toks, 3, ROUTINE_STATUS_COLUMNS, like_col=1)
        return self._finish(i, toks, result(ROUTINE_STATUS_COLUMNS,
                                            [r for r in rows if test(r)]))

    def _show_create_routine(self, toks, w):
        n = len(toks)
        db, name, i = self._name_at(toks, 3)
        d = self._db_or_current(db)
        if i != n:
            return None
        r = next((x for x in (d.routines if d else [])
                  if x['name'].lower() == name.lower()
                  and x.get('type', 'PROCEDURE').upper() == w[2]), None)
        if r is None:
            return error(1305, '42000', '%s %s does not exist' % (w[2], name))
        kind = 'Function' if w[2] == 'FUNCTION' else 'Procedure'
        cols = [kind, 'sql_mode', 'Create ' + kind, 'character_set_client',
                'collation_connection', 'Database Collation']
        row = [r['name'], r.get('sql_mode', ''), r.get('create'),
               *stored_context(r, d).values()]
        if r.get('old_server'):
            cols, row = cols[:3], row[:3]
        return result(cols, [row])

    def _show_events(self, toks, w):
        dbname, i = self._from_db(toks, w, 2, self.db)
        d = self.cat.database(dbname) if dbname else None
        if d is None:
            return error(1046, '3D000', 'No database selected')
        rows = [by_names(EVENT_LIST_COLUMNS, {
            'Db': d.name, 'Name': e['name'], 'Definer': e.get('definer', 'root@localhost'),
            'Time zone': e.get('time_zone', 'SYSTEM'), 'Type': e.get('kind', 'RECURRING'),
            'Interval value': e.get('interval_value', '1'),
            'Interval field': e.get('interval_field', 'DAY'),
            'Starts': e.get('starts', '2026-01-01 00:00:00'),
            'Status': e.get('status', 'ENABLED'), 'Originator': '1',
            **stored_context(e, d)})
            for e in d.events]
        # LIKE matches the name (column 1), WHERE any column.
        test, i = self._like_or_where(toks, i, EVENT_LIST_COLUMNS, like_col=1)
        return self._finish(i, toks, result(EVENT_LIST_COLUMNS, [r for r in rows if test(r)]))

    def _show_create_event(self, toks, w):
        n = len(toks)
        db, name, i = self._name_at(toks, 3)
        d = self._db_or_current(db)
        if i != n:
            return None
        e = next((x for x in (d.events if d else [])
                  if x['name'].lower() == name.lower()), None)
        if e is None:
            return error(1539, 'HY000', 'Unknown event \'%s\'' % name)
        cols = ['Event', 'sql_mode', 'time_zone', 'Create Event',
                'character_set_client', 'collation_connection', 'Database Collation']
        row = [e['name'], e.get('sql_mode', ''), e.get('time_zone', 'SYSTEM'),
               e.get('create'), *stored_context(e, d).values()]
        if e.get('old_server'):
            cols, row = cols[:4], row[:4]
        return result(cols, [row])

    def _show_variables(self, toks, w):
        i = 2 if w[1] == 'VARIABLES' else 3
        names = ['Variable_name', 'Value']
        test, i = self._like_or_where(toks, i, names)
        rows = [[to_b(k), None if v is None else to_b(v)]
                for k, v in sorted(self.cat.variables.items())]
        return self._finish(i, toks, result(names, [r for r in rows if test(r)]))

    def _show_master_status(self, toks, w):
        return result(MASTER_STATUS_COLUMNS,
                      dict_or_list_rows(MASTER_STATUS_COLUMNS, self.cat.master_status))

    def _show_slave_status(self, toks, w):
        rows = dict_or_list_rows(SLAVE_STATUS_COLUMNS, self.cat.slave_status)
        for name, value in self.cat.replica_threads.items():
            i = SLAVE_STATUS_COLUMNS.index(name)
            for r in rows:
                r[i] = to_b(value)
        return result(SLAVE_STATUS_COLUMNS, rows)

    # SHOW statements: the words that follow SHOW, and the handler.
    _SHOW = [
        ((('DATABASES',),), _show_databases),
        ((('TABLES',), ('FULL', 'TABLES')), _show_tables),
        ((('CREATE', 'DATABASE'),), _show_create_database),
        ((('CREATE', 'TABLE'), ('CREATE', 'VIEW')), _show_create_table),
        ((('FIELDS',), ('COLUMNS',), ('FULL', 'FIELDS'), ('FULL', 'COLUMNS')), _show_fields),
        ((('KEYS',), ('INDEX',), ('INDEXES',)), _show_keys),
        ((('TABLE', 'STATUS'),), _show_table_status),
        ((('TRIGGERS',),), _show_triggers),
        ((('CREATE', 'TRIGGER'),), _show_create_trigger),
        ((('FUNCTION', 'STATUS'), ('PROCEDURE', 'STATUS')), _show_routine_status),
        ((('CREATE', 'FUNCTION'), ('CREATE', 'PROCEDURE')), _show_create_routine),
        ((('EVENTS',),), _show_events),
        ((('CREATE', 'EVENT'),), _show_create_event),
        ((('VARIABLES',), ('SESSION', 'VARIABLES'), ('GLOBAL', 'VARIABLES')), _show_variables),
        ((('MASTER', 'STATUS'), ('BINARY', 'LOG', 'STATUS')), _show_master_status),
        ((('SLAVE', 'STATUS'), ('REPLICA', 'STATUS')), _show_slave_status),
    ]

    def _finish(self, i, toks, reply):
        """Refuse statements with words left over after what was understood."""
        return reply if i >= len(toks) else None

    def _trigger_create(self, tr):
        if 'create' in tr:
            return tr['create']
        definer = tr.get('definer', 'root@localhost')
        user, _, host = definer.rpartition('@')
        return ('CREATE DEFINER=%s@%s TRIGGER %s %s %s ON %s FOR EACH ROW %s'
                % (sqltext.quote_ident(user), sqltext.quote_ident(host),
                   sqltext.quote_ident(tr['name']), tr.get('timing', 'BEFORE'),
                   tr.get('event', 'INSERT'), sqltext.quote_ident(tr['table']),
                   tr.get('statement', 'SET @x = 1')))

    def _trigger_list_row(self, d, tr):
        return by_names(TRIGGER_LIST_COLUMNS, {
            'Trigger': tr['name'], 'Event': tr.get('event', 'INSERT'),
            'Table': tr['table'], 'Statement': tr.get('statement', 'SET @x = 1'),
            'Timing': tr.get('timing', 'BEFORE'), 'Created': '2026-01-01 00:00:00.00',
            'sql_mode': tr.get('sql_mode', ''), 'Definer': tr.get('definer', 'root@localhost'),
            **stored_context(tr, d)})

    # -- SELECT -----------------------------------------------------------

    def _select(self, toks, w):
        n = len(toks)
        # SELECT @@var [, @@var ...]
        if n >= 2 and toks[1].kind == 'word' and toks[1].text.startswith('@@'):
            names, values = [], []
            i = 1
            while i < n:
                name = toks[i].text
                if not name.startswith('@@'):
                    return None
                var = name[2:]
                for scope in ('GLOBAL.', 'SESSION.', 'LOCAL.'):
                    if var.upper().startswith(scope):
                        var = var[len(scope):]
                names.append(name)
                values.append(self._variable(var))
                if values[-1] is KeyError:
                    return error(1193, 'HY000', "Unknown system variable '%s'" % var)
                i += 1
                if i < n:
                    if toks[i].text != ',':
                        return None
                    i += 1
            return result(names, [values] if not isinstance(values[0], list)
                          else values[0])
        # Find FROM at depth 0.
        try:
            from_at = next(i for i, t in enumerate(toks) if t.kind == 'word'
                           and t.upper() == 'FROM')
        except StopIteration:
            return None
        db, name, after = self._name_at(toks, from_at + 1)
        if db and db.upper() == 'INFORMATION_SCHEMA':
            return self._information_schema(toks, from_at, name.upper(), after)
        select_list = toks[1:from_at]
        into = None
        for i, t in enumerate(select_list):
            if t.kind == 'word' and t.upper() == 'INTO':
                into = select_list[i:]
                select_list = select_list[:i]
                break
        if [t.text for t in select_list if t.kind != 'word' or
                t.upper() not in ('SQL_NO_CACHE', 'SQL_CACHE')] != ['*']:
            return None
        t, err = self.find_table(name, db)
        if err:
            return err
        rows = t.rows
        rest = toks[after:]
        names = [f.name.decode('utf-8', 'surrogateescape') for f in t.fields]
        if rest and rest[0].kind == 'word' and rest[0].upper() == 'WHERE':
            end = next((i for i, x in enumerate(rest) if x.kind == 'word' and
                        x.upper() == 'ORDER' and i + 1 < len(rest) and
                        rest[i + 1].upper() == 'BY'), len(rest))
            cond = expr.Condition(rest[1:end])
            rows = [r for r in rows if cond.test(expr.row_dict(names, r))]
            rest = rest[end:]
        if rest and rest[0].kind == 'word' and rest[0].upper() == 'ORDER':
            rows = expr.sort_rows(rows, names, rest[2:])
            rest = []
        if rest:
            return None
        if into is not None:
            return self._into_outfile(into, t, rows)
        return Reply('result', t.fields, rows, table=t if rows is t.rows else None)

    def _variable(self, var):
        low = var.lower()
        if low == 'gtid_executed' and self.cat.gtid_executed is not None:
            g = self.cat.gtid_executed
            if isinstance(g, list):
                return [[to_b(x)] for x in g]
            return to_b(g)
        if low == 'collation_database':
            d = self.current_db()
            return to_b(d.collation if d else self.cat.variables.get('collation_server'))
        if low == 'sql_mode':
            return to_b(self.sql_mode)
        for k, v in self.cat.variables.items():
            if k.lower() == low:
                return None if v is None else to_b(v)
        if low == 'gtid_executed':
            return b''
        return KeyError

    def _information_schema(self, toks, from_at, table, after):
        if table == 'COLUMNS':
            rows = []
            for d in self.cat.databases:
                for t in d.tables:
                    for pos, c in enumerate(t.columns, 1):
                        rows.append({'TABLE_CATALOG': 'def', 'TABLE_SCHEMA': d.name,
                                     'TABLE_NAME': t.name, 'COLUMN_NAME': c.name,
                                     'ORDINAL_POSITION': str(pos), 'COLUMN_DEFAULT': c.default,
                                     'IS_NULLABLE': 'YES' if c.nullable else 'NO',
                                     'DATA_TYPE': T.split_type(c.type_text)[0],
                                     'COLUMN_TYPE': c.type_text, 'COLUMN_KEY': c.key,
                                     'EXTRA': c.extra, 'COLUMN_COMMENT': c.comment})
            return self._select_rows(toks, from_at, after, IS_COLUMNS_COLUMNS, rows)
        if table == 'VIEWS':
            rows = []
            for d in self.cat.databases:
                for t in d.tables:
                    if not t.is_view:
                        continue
                    v = t.view
                    rows.append({'TABLE_CATALOG': 'def', 'TABLE_SCHEMA': d.name,
                                 'TABLE_NAME': t.name,
                                 'VIEW_DEFINITION': v.get('definition', ''),
                                 'CHECK_OPTION': v.get('check_option', 'NONE'),
                                 'IS_UPDATABLE': 'YES',
                                 'DEFINER': v.get('definer', 'root@localhost'),
                                 'SECURITY_TYPE': v.get('security_type', 'DEFINER'),
                                 'CHARACTER_SET_CLIENT': v.get('character_set_client', 'utf8mb4'),
                                 'COLLATION_CONNECTION': v.get('collation_connection',
                                                               'utf8mb4_general_ci')})
            return self._select_rows(toks, from_at, after, IS_VIEWS_COLUMNS, rows)
        if table == 'FILES':
            return self._files(toks)
        return error(1109, '42S02', "Unknown table '%s' in information_schema" % table)

    def _select_rows(self, toks, from_at, after, columns, rows):
        """SELECT col [AS alias], ... FROM INFORMATION_SCHEMA.x [WHERE] [ORDER BY]."""
        items = []
        cur = []
        for t in toks[1:from_at] + [None]:
            if t is None or (t.kind == 'op' and t.text == ','):
                if not cur:
                    raise SqlSyntaxError('empty select item')
                col = cur[0].text.split('.')[-1]
                alias = col
                if len(cur) == 3 and cur[1].upper() == 'AS':
                    alias = cur[2].text
                elif len(cur) == 2:
                    alias = cur[1].text
                elif len(cur) != 1:
                    raise SqlSyntaxError('select item too complex')
                if col.upper() not in columns:
                    raise SqlSyntaxError("Unknown column '%s' in 'field list'" % col)
                items.append((col.upper(), alias))
                cur = []
            else:
                cur.append(t)
        rest = toks[after:]
        if rest and rest[0].upper() == 'WHERE':
            end = next((i for i, x in enumerate(rest) if x.kind == 'word' and
                        x.upper() == 'ORDER'), len(rest))
            cond = expr.Condition(rest[1:end])
            rows = [r for r in rows if cond.test(r)]
            rest = rest[end:]
        if rest and rest[0].upper() == 'ORDER' and len(rest) > 1 and rest[1].upper() == 'BY':
            # ORDER BY may name any column of the table or an alias.
            names = list(columns) + [a for _, a in items]
            full = [[None if r.get(c) is None else to_b(r[c]) for c in columns]
                    + [None if r.get(c) is None else to_b(r[c]) for c, _ in items]
                    for r in rows]
            order = expr.sort_rows([f + [str(i).encode()] for i, f in enumerate(full)],
                                   names + ['#'], rest[2:])
            rows = [rows[int(f[-1])] for f in order]
            rest = []
        out = [[None if r.get(c) is None else to_b(r[c]) for c, _ in items] for r in rows]
        if rest:
            return None
        return result([a for _, a in items], out)

    def _files(self, toks):
        if not self.cat.files_table:
            return error(1109, '42S02', "Unknown table 'FILES' in information_schema")
        text = ' '.join(t.text for t in toks).upper()
        undo = "UNDO LOG" in text.replace("'", '') or any(
            t.kind == 'str' and t.text.upper() == 'UNDO LOG' for t in toks)
        chosen = self._tablespaces_filter(toks)
        if undo:
            groups = self.cat.logfile_groups
            if chosen is not None:
                wanted = {ts.get('logfile_group') for ts in self.cat.tablespaces
                          if ts['name'] in chosen}
                groups = [g for g in groups if g['name'] in wanted]
            cols = ['LOGFILE_GROUP_NAME', 'FILE_NAME', 'TOTAL_EXTENTS', 'INITIAL_SIZE',
                    'ENGINE', 'EXTRA']
            rows = []
            for g in groups:
                for f in g.get('files', [g]):
                    rows.append([g['name'], f.get('file'), f.get('total_extents', '0'),
                                 f.get('initial_size', g.get('initial_size', '0')),
                                 g.get('engine', 'Ostrel'), g.get('extra')])
            return result(cols, [[None if v is None else str(v) for v in r] for r in rows])
        tss = self.cat.tablespaces
        if chosen is not None:
            tss = [ts for ts in tss if ts['name'] in chosen]
        cols = ['TABLESPACE_NAME', 'FILE_NAME', 'LOGFILE_GROUP_NAME', 'EXTENT_SIZE',
                'INITIAL_SIZE', 'ENGINE']
        rows = []
        for ts in sorted(tss, key=lambda x: (x['name'], x.get('logfile_group', ''))):
            for f in ts.get('files', [ts]):
                rows.append([ts['name'], f.get('file'), ts.get('logfile_group'),
                             ts.get('extent_size', '1048576'),
                             f.get('initial_size', ts.get('initial_size', '0')),
                             ts.get('engine', 'Ostrel')])
        return result(cols, [[None if v is None else str(v) for v in r] for r in rows])

    def _tablespaces_filter(self, toks):
        """The tablespace names the PARTITIONS sub-query selects, or None."""
        up = [t.upper() if t.kind == 'word' else None for t in toks]
        if 'PARTITIONS' not in [t.text.upper().split('.')[-1] for t in toks
                                if t.kind == 'word']:
            return None
        schema = None
        tables = None
        schemas = None
        for i, u in enumerate(up):
            if u == 'TABLE_SCHEMA' and i + 1 < len(toks):
                if toks[i + 1].text == '=':
                    schema = toks[i + 2].text
                elif up[i + 1] == 'IN':
                    schemas = self._str_list(toks, i + 2)
            if u == 'TABLE_NAME' and i + 1 < len(toks) and up[i + 1] == 'IN':
                tables = self._str_list(toks, i + 2)
        chosen = set()
        for d in self.cat.databases:
            if schema is not None and d.name != schema:
                continue
            if schemas is not None and d.name not in schemas:
                continue
            for t in d.tables:
                if tables is not None and t.name not in tables:
                    continue
                if t.tablespace:
                    chosen.add(t.tablespace)
        return chosen

    def _str_list(self, toks, i):
        out = []
        if toks[i].text != '(':
            return out
        i += 1
        while i < len(toks) and toks[i].text != ')':
            if toks[i].kind == 'str':
                out.append(toks[i].text)
            i += 1
        return out

    def _into_outfile(self, into, table, rows):
        """SELECT * INTO OUTFILE 'path' [CHARACTER SET x] [FIELDS ...] [LINES ...]."""
        if len(into) < 3 or into[1].upper() != 'OUTFILE' or into[2].kind != 'str':
            return None
        path = into[2].text
        opts = {'TERMINATED': b'\t', 'ENCLOSED': b'', 'ESCAPED': b'\\',
                'LINES': b'\n', 'STARTING': b''}
        optional = False
        i = 3
        section = None

        def lit(t):
            if t.kind == 'str':
                return to_bytes(t.text)
            if t.kind == 'hex':
                h = t.text[2:] if t.text.lower().startswith('0x') else t.text[2:-1]
                return bytes.fromhex(h)
            raise SqlSyntaxError('bad option value')
        while i < len(into):
            u = into[i].upper()
            if u == 'CHARACTER' and into[i + 1].upper() == 'SET':
                i += 3
            elif u in ('FIELDS', 'COLUMNS', 'LINES'):
                section = u
                i += 1
            elif u == 'OPTIONALLY':
                optional = True
                i += 1
            elif u in ('TERMINATED', 'ENCLOSED', 'ESCAPED', 'STARTING') and \
                    into[i + 1].upper() == 'BY':
                value = lit(into[i + 2])
                if section == 'LINES' and u == 'TERMINATED':
                    opts['LINES'] = value
                else:
                    opts[u] = value
                i += 3
            else:
                raise SqlSyntaxError('bad INTO OUTFILE clause')
        if self.file_dir is None:
            return error(1290, 'HY000', 'This server writes files only into its file directory, '
                         'so it cannot execute this statement')
        real = os.path.realpath(path)
        allowed = os.path.realpath(self.file_dir)
        if not real.startswith(allowed + os.sep):
            return error(1290, 'HY000', 'This server writes files only into its file directory, '
                         'so it cannot execute this statement')
        if os.path.exists(real):
            return error(1086, 'HY000', "File '%s' already exists" % path)
        numeric = [T.is_numeric_code(f.type) for f in table.fields]
        try:
            with open(real, 'xb') as f:
                for r in rows:
                    f.write(opts['STARTING'])
                    f.write(opts['TERMINATED'].join(
                        outfile_value(v, opts, optional and numeric[k])
                        for k, v in enumerate(r)))
                    f.write(opts['LINES'])
        except OSError as e:
            return error(1, 'HY000', "Can't create/write to file '%s' (Errcode: %d)"
                         % (path, e.errno or 0))
        return ok(affected=len(rows))


def outfile_value(v, opts, skip_enclose):
    esc = opts['ESCAPED']
    enc = b'' if skip_enclose else opts['ENCLOSED']
    if v is None:
        return esc + b'N' if esc else b'NULL'
    if esc:
        # Inside an enclosure only the enclosing and escape characters need
        # escaping; without one the terminators do too.
        if opts['ENCLOSED']:
            specials = {esc[:1], opts['ENCLOSED'][:1]}
        else:
            specials = {esc[:1], opts['TERMINATED'][:1], opts['LINES'][:1]}
        specials.discard(b'')
        out = bytearray()
        for i in range(len(v)):
            c = v[i:i + 1]
            if c == b'\0':
                out += esc + b'0'
            elif c in specials:
                out += esc + c
            else:
                out += c
        v = bytes(out)
    return enc + v + enc
