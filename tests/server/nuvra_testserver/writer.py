"""Writable mode (--writable): the statements a dump writes, run over the wire.

What `--load` reads from a file before the server starts, this applies to
the live catalog one statement at a time, as a client sends them: CREATE
DATABASE, CREATE TABLE, the view placeholders and final views, triggers,
routines and events, INSERT/REPLACE rows, ALTER DATABASE, DROP ... IF EXISTS.
The statements that change nothing here (ALTER TABLE ... KEYS, CHANGE MASTER,
...) are answered with OK; SET, USE and LOCK TABLES keep their usual answers.
Objects keep the text the dump gives for them, exactly as in load mode, so a
dump of the server after a restore equals the dump that was restored.

One lock serialises every change, so connections may restore different
tables at the same time.

The extended inserts that carry a dump's rows are read by `fastinsert`
without tokens; whatever it does not recognise takes the token path, which
gives the answers (errors included).  With a row cost (--row-cost-us) a
session sleeps for each row it added, after the lock is released, as a
server's storage work on its own cores would take.
"""

import threading
import time

from . import answers as A
from . import fastinsert
from . import loader as L
from .catalog import Database, Table
from .sqltext import SqlSyntaxError

_NO_CHANGE = ('ALTER', 'CHANGE', 'RESET', 'START', 'STOP', 'PURGE')


class CatalogWriter:
    """The server-wide side: the catalog's definitions, shared by every session."""

    def __init__(self, catalog, row_cost_us=0.0):
        self.cat = catalog
        self.lock = threading.Lock()
        self.row_cost = max(0.0, float(row_cost_us)) / 1e6   # seconds per row added
        for d in catalog.databases:
            self._share(d)

    def _share(self, d):
        # The loader appends to the definition's lists; the live objects must
        # see the very same lists.
        definition = d.definition
        definition.setdefault('tables', [])
        definition['triggers'] = d.triggers
        definition['routines'] = d.routines
        definition['events'] = d.events
        for t in d.tables:
            t.definition['rows'] = t.rows
            t.rows_known = len(t.rows)

    def definitions(self):
        return [d.definition for d in self.cat.databases]

    def session(self):
        return SessionWriter(self)


class SessionWriter:
    """One connection's side: its loader keeps the session settings that
    triggers, routines and events record."""

    def __init__(self, writer):
        self.w = writer
        self.loader = L.Loader()

    def fast_statement(self, session, raw):
        """The Reply to an extended insert (the statement's bytes) the fast
        path reads, None for every other statement (the token path answers
        it)."""
        if not session.backslash_escapes or session.ansi_quotes:
            return None
        ins = fastinsert.parse(raw)
        if ins is None:
            return None
        with self.w.lock:
            reply = self._fast_insert(session, ins)
        if reply is not None:
            self._charge(reply)
        return reply

    def _fast_insert(self, session, ins):
        db = session.current_db()
        if db is None:
            return None
        for tdef in db.definition['tables']:
            if tdef['name'] == ins.table and not tdef.get('dropped'):
                break
        else:
            return None
        try:
            columns = self.loader.parsed_create(tdef).columns
            rows = ins.rows_for([c.name for c in columns], [c.type_text for c in columns])
            if rows is None:
                return None
            tdef['rows'].extend(rows)
        except (AttributeError, IndexError, KeyError, TypeError, ValueError, SqlSyntaxError):
            return None     # the token path gives this statement's answer
        return self._rows_added(db)

    def _charge(self, reply):
        """The row cost of the rows a statement added, outside the lock
        (sleeping lets other sessions run)."""
        if self.w.row_cost and reply.kind == 'ok' and reply.affected > 0:
            time.sleep(reply.affected * self.w.row_cost)

    def statement(self, session, text, toks, body):
        """A Reply for a statement this mode applies, None for the others."""
        w = [t.upper() if t.kind == 'word' else None for t in toks]
        first = w[0]
        if first == 'SET':
            self.loader.track_set(body)
            return None
        if first == 'ALTER' and w[1:2] != ['DATABASE'] or first in _NO_CHANGE and first != 'ALTER':
            return A.ok()
        if first not in ('CREATE', 'DROP', 'INSERT', 'REPLACE', 'ALTER'):
            return None
        # The session read the text as the loader would unless its modes or
        # version differ, or it dropped a trailing ";" (the loader keeps it).
        read = None
        if session.backslash_escapes and not session.ansi_quotes and \
                session.cat.version_number == L.LOAD_VERSION and not body.rstrip().endswith(';'):
            read = (body, toks)
        with self.w.lock:
            reply = self._apply(session, text, toks, w, read)
        if first in ('INSERT', 'REPLACE'):
            self._charge(reply)
        return reply

    def _apply(self, session, text, toks, w, read=None):
        cat = self.w.cat
        self.loader.dbs = self.w.definitions()
        self.loader.current = None
        db = session.current_db()
        if db is not None:
            self.loader.current = db.definition
        first = w[0]
        if first == 'DROP':
            return self._drop(session, toks, w)
        if first == 'CREATE' and w[1] == 'TABLE' and w[2:5] != ['IF', 'NOT', 'EXISTS']:
            if db is None:
                return A.error(1046, '3D000', 'No database selected')
            name = toks[2].text
            if db.table(name) is not None and db.table(name).name == name:
                return A.error(1050, '42S01', "Table '%s' already exists" % name)
        if first in ('INSERT', 'REPLACE') and db is None:
            return A.error(1046, '3D000', 'No database selected')
        try:
            self.loader.statement(text, ';', read)
        except L.LoadError as e:
            msg = str(e)
            if msg.startswith('INSERT into unknown table'):
                return A.error(1146, '42S02', "Table '%s.%s' doesn't exist"
                               % (session.db, msg.rsplit(' ', 1)[-1]))
            if msg.startswith('a table before any USE'):
                return A.error(1046, '3D000', 'No database selected')
            return A.syntax_error(text)
        except (SqlSyntaxError, IndexError, ValueError, KeyError):
            return A.syntax_error(text)
        if first in ('INSERT', 'REPLACE'):
            return self._rows_added(db)
        self._sync(cat)
        return A.ok()

    def _rows_added(self, db):
        """After an INSERT: the table that grew forgets its cached renderings
        and counts its rows in its status."""
        added = 0
        for t in db.tables:
            known = getattr(t, 'rows_known', 0)
            if len(t.rows) != known:
                added += len(t.rows) - known
                t.rows_known = len(t.rows)
                t._rendered.clear()
                t.status = t._status(t.definition.get('status', {}))
        return A.ok(affected=max(added, 0))

    def _sync(self, cat):
        """Brings the live databases and tables up to their definitions."""
        for definition in self.loader.dbs:
            d = cat.database(definition['name'])
            if d is None:
                d = Database(definition, cat)
                cat.databases.append(d)
                self.w._share(d)
                continue
            d.create = definition.get('create', d.create)
            if 'collation' in definition:
                d.collation = definition['collation']
            live = {id(t.definition): t for t in d.tables}
            tables = []
            changed = False
            for tdef in definition['tables']:
                t = live.get(id(tdef))
                if tdef.get('dropped'):
                    changed = changed or t is not None
                    continue
                if t is None:
                    t = Table(d, tdef, cat)
                    tdef['rows'] = t.rows
                    t.rows_known = len(t.rows)
                    self.loader._parsed.clear()
                    changed = True
                tables.append(t)
            # A dropped table's definition keeps its place (hidden), so that
            # one created again under its name takes it, as in load mode.
            if changed or len(tables) != len(d.tables):
                d.tables = tables
                d._index_tables()

    def _drop(self, session, toks, w):
        cat = self.w.cat
        kind = w[1]
        if w[2:4] != ['IF', 'EXISTS']:
            return A.syntax_error(' '.join(t.text for t in toks))
        name = toks[4].text
        if kind == 'DATABASE' or kind == 'SCHEMA':
            cat.databases = [d for d in cat.databases if d.name != name]
            if session.db == name:
                session.db = None
            return A.ok()
        db = session.current_db()
        if db is None:
            return A.error(1046, '3D000', 'No database selected')
        if kind in ('TABLE', 'VIEW'):
            for tdef in db.definition['tables']:
                if tdef['name'] == name:
                    tdef['dropped'] = True
                    tdef['rows'] = []
            self._sync(cat)
            return A.ok()
        lists = {'TRIGGER': db.triggers, 'PROCEDURE': db.routines, 'FUNCTION': db.routines,
                 'EVENT': db.events}
        if kind in lists:
            items = lists[kind]
            items[:] = [x for x in items if not (
                x.get('name') == name and (kind not in ('PROCEDURE', 'FUNCTION') or
                                           x.get('type', 'PROCEDURE') == kind))]
            return A.ok()
        return A.syntax_error(' '.join(t.text for t in toks))
