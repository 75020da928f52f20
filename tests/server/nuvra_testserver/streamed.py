"""Streamed tables: many large generated tables, never held in memory.

`--stream-tables K --stream-rows N` adds a database (default `bench`) with
K tables `t01`, `t02`, ... of N rows each (a comma list of counts is used
in turn, table by table).  They have the bulk table's columns and mixed
values; row i of table k is the id i followed by the other values of one
row of a small pool generated from the seed plus k, picked by a scramble of
i, so the tables differ from each other and neighbouring rows differ.

Rows are made when asked for: a plain `SELECT * FROM` such a table is
answered from a file of the rendered row packets, written on its first use
(one per table and starting sequence number) and then sent with
`sendfile`, so serving costs next to no interpreter time and the server's
memory does not grow with the tables; the kernel's page cache holds the
files.  Other statements on these tables (WHERE, ORDER BY, INTO OUTFILE,
faults) see the same rows through an ordinary row sequence, generated one
at a time.
"""

import atexit
import os
import shutil
import tempfile
import threading

from . import bulk
from . import wire

POOL_SIZE = 2048          # distinct value rows per table (a power of two)
_SCRAMBLE = 2654435761    # odd: row i -> pool index is a permutation of each block
CHUNK = 1 << 20


class GeneratedRows:
    """The rows of one streamed table as a read-only sequence."""

    def __init__(self, count, pool):
        self.count = count
        self.pool = pool

    def __len__(self):
        return self.count

    def _row(self, i):
        return [str(i + 1).encode()] + self.pool[((i + 1) * _SCRAMBLE) % POOL_SIZE]

    def __getitem__(self, i):
        if isinstance(i, slice):
            return [self._row(k) for k in range(*i.indices(self.count))]
        if i < 0:
            i += self.count
        if not 0 <= i < self.count:
            raise IndexError(i)
        return self._row(i)

    def __iter__(self):
        return (self._row(i) for i in range(self.count))


class StreamedTables:
    def __init__(self, tables, rows='200000', seed=1, db='bench', directory=None):
        counts = [int(x) for x in str(rows).split(',') if x.strip()]
        if tables < 1 or not counts or min(counts) < 0:
            raise ValueError('--stream-tables needs a positive count and row counts >= 0')
        width = max(2, len(str(tables)))
        self.names = ['t%0*d' % (width, k + 1) for k in range(tables)]
        self.counts = [counts[k % len(counts)] for k in range(tables)]
        self.seed = seed
        self.db = db
        if directory is None:
            directory = tempfile.mkdtemp(prefix='nuvra-streamed-')
            atexit.register(shutil.rmtree, directory, True)
        os.makedirs(directory, exist_ok=True)
        self.directory = directory
        self.lock = threading.Lock()
        self.building = {}    # file path -> lock of its one writer
        # --stream-cache-compressed: a compressed answer is deflated once
        # and kept beside the rows file, so that later ones go at the wire's
        # speed (a benchmark of the client's inflating).
        self.cache_compressed = False

    def database(self):
        """The catalog definition of the database (the rows come later)."""
        tables = []
        for name, n in zip(self.names, self.counts):
            avg = 360
            tables.append({'name': name, 'create': bulk.CREATE % name,
                           'status': {'Rows': str(n), 'Avg_row_length': str(avg),
                                      'Data_length': str(n * avg)}})
        return {'name': self.db, 'tables': tables}

    def attach(self, catalog):
        """Give the catalog's tables their generated rows."""
        d = catalog.database(self.db)
        for k, (name, n) in enumerate(zip(self.names, self.counts)):
            t = d.table(name)
            pool = value_pool(self.seed + k)
            t.rows = GeneratedRows(n, pool)
            t.streamed = self
            t.stream_index = k
            t.row_tails = [wire.row_packet(r) for r in pool]

    def prerender(self, catalog, workers=None):
        """Render every table now, in parallel processes, for a client that
        takes OK packets in place of EOF packets (its first row is packet
        2 + the column count), so that the first dump does not wait."""
        from concurrent.futures import ProcessPoolExecutor
        d = catalog.database(self.db)
        jobs = []
        for k, (name, n) in enumerate(zip(self.names, self.counts)):
            seq = 2 + len(d.table(name).fields)
            path = self.path(k, seq)
            if not os.path.exists(path):
                jobs.append((path, n, self.seed + k, seq))
        with ProcessPoolExecutor(max_workers=workers or os.cpu_count()) as ex:
            for f in [ex.submit(render_file, *j) for j in jobs]:
                f.result()

    # -- serving ----------------------------------------------------------

    def path(self, k, seq):
        """The rendered rows of table k from sequence number seq; the name
        holds all the content depends on, so a kept directory stays right."""
        return os.path.join(self.directory, '%s.%s.%d-rows.seed-%d.seq-%d' % (
            self.db, self.names[k], self.counts[k], self.seed + k, seq & 0xFF))

    def rows_file(self, table, seq):
        """The file of the table's row packets numbered from `seq` (made
        on first use)."""
        path = self.path(table.stream_index, seq)
        with self.lock:
            writer = self.building.setdefault(path, threading.Lock())
        with writer:
            if not os.path.exists(path):
                write_rows_file(path, table.rows.count, table.row_tails, seq)
        return path

    def compressed_file(self, path, compress_seq):
        """The compressed packets of the rows file `path` whose first one
        is numbered compress_seq (made on first use), and the number after
        the last one."""
        zpath = '%s.z%d' % (path, compress_seq & 0xFF)
        with self.lock:
            writer = self.building.setdefault(zpath, threading.Lock())
        with writer:
            if not os.path.exists(zpath):
                seq = compress_seq
                tmp = zpath + '.tmp'
                with open(path, 'rb') as f, open(tmp, 'wb') as out:
                    while True:
                        chunk = f.read(CHUNK)
                        if not chunk:
                            break
                        data, seq = wire.compress_frame(chunk, seq)
                        out.write(data)
                with open(zpath + '.seq', 'w') as f:
                    f.write(str(seq))
                os.rename(tmp, zpath)
        with open(zpath + '.seq') as f:
            return zpath, int(f.read())


def value_pool(seed):
    """The value rows (all columns but the id) a table's rows are made of."""
    return [r[1:] for r in bulk.generate_rows(POOL_SIZE, seed)]


def render_file(path, count, seed, seq):
    """`write_rows_file` from the seed alone (for a worker process)."""
    write_rows_file(path, count, [wire.row_packet(r) for r in value_pool(seed)], seq)


def write_rows_file(path, count, tails, seq):
    """Write the row packets of a table of `count` rows from sequence `seq`,
    through a temporary name, so a reader never sees part of it."""
    tmp = '%s.%d.part' % (path, os.getpid())
    with open(tmp, 'wb') as f:
        render_rows(f, count, tails, seq)
    os.replace(tmp, path)


def render_rows(f, count, tails, seq):
    out = bytearray()
    for i in range(count):
        ident = str(i + 1).encode()
        tail = tails[((i + 1) * _SCRAMBLE) % POOL_SIZE]
        n = 1 + len(ident) + len(tail)
        out += bytes((n & 0xFF, (n >> 8) & 0xFF, n >> 16, (seq + i) & 0xFF, len(ident)))
        out += ident
        out += tail
        if len(out) >= CHUNK:
            f.write(out)
            out.clear()
    f.write(out)


def is_streamed(reply):
    t = reply.table
    return reply.kind == 'result' and t is not None and getattr(t, 'streamed', None) is not None \
        and reply.rows is t.rows


def send(conn, reply):
    """Answer a plain SELECT * of a streamed table."""
    ch = conn.ch
    status = conn.session.status()
    ch.put(wire.lenenc_int(len(reply.fields)))
    for f in reply.fields:
        ch.put(wire.column_definition(conn.caps, f))
    if not conn.caps & wire.CAP_OK_INSTEAD_OF_EOF:
        ch.put(wire.old_eof_packet(status=status))
    ch.flush()
    path = reply.table.streamed.rows_file(reply.table, ch.seq)
    with open(path, 'rb') as f:
        if ch.compress and reply.table.streamed.cache_compressed:
            zpath, next_seq = reply.table.streamed.compressed_file(path, ch.compress_seq)
            with open(zpath, 'rb') as z:
                conn.sock.sendfile(z)
            ch.compress_seq = next_seq
        elif ch.compress:
            while True:
                chunk = f.read(CHUNK)
                if not chunk:
                    break
                data, ch.compress_seq = wire.compress_frame(chunk, ch.compress_seq)
                conn.sock.sendall(data)
        else:
            conn.sock.sendfile(f)
    ch.seq += len(reply.rows)
    ch.put(wire.eof_packet(conn.caps, status=status))
    ch.flush()
