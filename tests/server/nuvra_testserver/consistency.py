"""The global read lock and consistent snapshots, across connections.

A dump that reads its tables over several connections makes them agree on
one moment: one connection takes the global read lock, every other one
starts a consistent-snapshot transaction while the lock is held, the
replication coordinates are read, and only then is the lock released.  This
server keeps no versions of its data, so it cannot show a torn dump; what it
does is record, for every command, who held the global read lock and whether
the connection had its snapshot, so that a case can check the order from
the command log.

The model:

- FLUSH TABLES WITH READ LOCK takes the lock for its connection (several
  connections may hold it at once); UNLOCK TABLES or the end of the
  connection releases it.
- SET [SESSION] TRANSACTION ISOLATION LEVEL sets the connection's level; the
  default is the catalog's `transaction_isolation` variable, else
  REPEATABLE READ.
- Under REPEATABLE READ (or SERIALIZABLE), START TRANSACTION WITH CONSISTENT
  SNAPSHOT gives the connection its snapshot at once; a plain START
  TRANSACTION or BEGIN gives it at the first SELECT that reads a table.
  Other levels give none.  COMMIT, ROLLBACK, the next START TRANSACTION and
  the end of the connection end it.

Each logged command gets, when they apply, `read_lock` (the connections
holding the lock while it ran, including a lock it took or released),
`snapshot` (true when its connection had a snapshot while it ran, including
one it started or ended) and, on a statement that takes or releases the
lock, `snapshots` (how many other connections had a snapshot then).
"""

import re
import threading

from . import sqltext

SNAPSHOT_LEVELS = ('REPEATABLE READ', 'SERIALIZABLE')

_TAKE_LOCK = re.compile(r'FLUSH TABLES WITH READ LOCK')
_RELEASE_LOCK = re.compile(r'UNLOCK TABLES')
_ISOLATION = re.compile(r'SET (?:SESSION |LOCAL |@@SESSION\.)?TRANSACTION ISOLATION LEVEL '
                        r'(REPEATABLE READ|READ COMMITTED|READ UNCOMMITTED|SERIALIZABLE)')
_START = re.compile(r'START TRANSACTION( WITH CONSISTENT SNAPSHOT)?|BEGIN(?: WORK)?')
_END = re.compile(r'(?:COMMIT|ROLLBACK)(?: WORK)?')
_READ = re.compile(r'SELECT .*\bFROM\b')
# The first word of every statement above (after any leading comments): the
# others are not parsed at all, however long they are.
_FIRST_WORD = re.compile(r'\s*(?:/\*.*?\*/\s*|/\*!\d*\s*)*(FLUSH|UNLOCK|SET|START|BEGIN|COMMIT|'
                         r'ROLLBACK|SELECT)\b', re.I | re.S)

CONSISTENT = 'consistent'
PENDING = 'pending'


def normalized(statement, conn):
    """The statement as this server runs it: version comments resolved,
    other comments dropped, blanks folded, upper case, no final semicolon."""
    try:
        body = sqltext.strip_comments(statement, conn.cat.version_number,
                                      conn.session.ansi_quotes, conn.session.backslash_escapes)
    except sqltext.SqlSyntaxError:
        return ''
    return ' '.join(body.replace(';', ' ').split()).upper()


def default_isolation(catalog):
    for name in ('transaction_isolation', 'tx_isolation'):
        value = catalog.variables.get(name)
        if value:
            return value.replace('-', ' ').upper()
    return 'REPEATABLE READ'


class Consistency:
    """Server-wide lock and snapshot state; also writes the command log
    entries, so that an entry's place in the log is the moment of its
    state change."""

    def __init__(self, catalog, log):
        self.catalog = catalog
        self.log = log
        self.mutex = threading.Lock()
        self.holders = []       # connection ids holding the global read lock
        self.isolation = {}     # connection id -> isolation level of the session
        self.snapshots = {}     # connection id -> CONSISTENT or PENDING

    def record(self, conn, entry, statement=None, reply=None):
        """Apply the command's effect and log `entry` with the state."""
        with self.mutex:
            held = list(self.holders)
            had = self.snapshots.get(conn.id) == CONSISTENT
            lock_changed = False
            if statement is not None and reply is not None and reply.kind != 'error':
                m = _FIRST_WORD.match(statement)
                if m and (m.group(1).upper() != 'SELECT'
                          or self.snapshots.get(conn.id) == PENDING):
                    lock_changed = self._apply(conn, normalized(statement, conn))
            held += [c for c in self.holders if c not in held]
            if held:
                entry['read_lock'] = sorted(held)
            if had or self.snapshots.get(conn.id) == CONSISTENT:
                entry['snapshot'] = True
            if lock_changed:
                entry['snapshots'] = sum(1 for c, s in self.snapshots.items()
                                         if c != conn.id and s == CONSISTENT)
            self.log.write(conn=conn.id, **entry)

    def _apply(self, conn, text):
        """The state change of one successful statement; True when it took
        or released the global read lock."""
        cid = conn.id
        if _TAKE_LOCK.fullmatch(text):
            if cid not in self.holders:
                self.holders.append(cid)
            return True
        if _RELEASE_LOCK.fullmatch(text):
            if cid in self.holders:
                self.holders.remove(cid)
                return True
            return False
        m = _ISOLATION.fullmatch(text)
        if m:
            self.isolation[cid] = m.group(1)
            return False
        m = _START.fullmatch(text)
        if m:
            self.snapshots.pop(cid, None)
            if self.isolation.get(cid, default_isolation(self.catalog)) in SNAPSHOT_LEVELS:
                self.snapshots[cid] = CONSISTENT if m.group(1) else PENDING
            return False
        if _END.fullmatch(text):
            self.snapshots.pop(cid, None)
            return False
        if self.snapshots.get(cid) == PENDING and _READ.match(text):
            self.snapshots[cid] = CONSISTENT
        return False

    def forget(self, conn):
        """The connection ended: its lock and snapshot go with it."""
        with self.mutex:
            if conn.id in self.holders:
                self.holders.remove(conn.id)
            self.snapshots.pop(conn.id, None)
            self.isolation.pop(conn.id, None)
