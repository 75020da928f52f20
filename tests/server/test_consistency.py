"""Several connections at once: the global read lock, snapshots, refusals."""

import threading
import time
import unittest

from nuvra_testserver import catalog as C
from testclient import ServerError
from test_protocol import ServerFixture, small_catalog

LOCK = ['FLUSH TABLES', 'FLUSH TABLES WITH READ LOCK']
SNAPSHOT = ['SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ',
            'START TRANSACTION /*!40100 WITH CONSISTENT SNAPSHOT */']
ROWS = 'SELECT /*!40001 SQL_NO_CACHE */ * FROM `db`.`t`'


def state(e):
    """The consistency fields of one log entry."""
    return {k: e[k] for k in ('read_lock', 'snapshot', 'snapshots') if k in e}


class Fixture(unittest.TestCase):
    def server(self, **extra):
        fx = ServerFixture(small_catalog(**extra))
        self.addCleanup(fx.stop)
        return fx

    def conn(self, fx):
        c = fx.client()
        c.login('root', 'secret')
        self.addCleanup(c.close)
        return c

    def commands(self, fx, wait_for=None):
        """(conn, text, state) of every logged command, in log order."""
        deadline = time.monotonic() + 5
        while True:
            log = [e for e in fx.log() if 'command' in e]
            if wait_for is None or sum(e['command'] == 'COM_QUIT' for e in log) >= wait_for \
                    or time.monotonic() > deadline:
                return [(e['conn'], e['text'], state(e)) for e in log]
            time.sleep(0.02)


class ParallelDumpOrderTest(Fixture):
    def test_lock_snapshots_coordinates_unlock(self):
        fx = self.server(master_status={'File': 'binlog.000003', 'Position': 157})
        main = self.conn(fx)
        workers = [self.conn(fx) for _ in range(2)]
        for q in LOCK:
            main.query(q)
        for w in workers:
            for q in SNAPSHOT:
                w.query(q)
        self.assertEqual(main.query('SHOW MASTER STATUS').rows[0][:2], [b'binlog.000003', b'157'])
        main.query('UNLOCK TABLES')
        for w in workers:
            self.assertEqual(len(w.query(ROWS).rows), 3)
            w.quit()
        main.quit()
        log = self.commands(fx, wait_for=3)
        got = [(c, t, s) for c, t, s in log if t]
        self.assertEqual(got, [
            (1, 'FLUSH TABLES', {}),
            (1, 'FLUSH TABLES WITH READ LOCK', {'read_lock': [1], 'snapshots': 0}),
            (2, SNAPSHOT[0], {'read_lock': [1]}),
            (2, SNAPSHOT[1], {'read_lock': [1], 'snapshot': True}),
            (3, SNAPSHOT[0], {'read_lock': [1]}),
            (3, SNAPSHOT[1], {'read_lock': [1], 'snapshot': True}),
            (1, 'SHOW MASTER STATUS', {'read_lock': [1]}),
            (1, 'UNLOCK TABLES', {'read_lock': [1], 'snapshots': 2}),
            (2, ROWS, {'snapshot': True}),
            (3, ROWS, {'snapshot': True}),
        ])

    def test_state_changes_of_one_connection(self):
        # (catalog extra, statements, the state logged for each)
        cases = [
            ('plain START TRANSACTION: the snapshot comes with the first table read',
             {}, ['START TRANSACTION', 'SELECT @@version', ROWS, 'COMMIT', ROWS],
             [{}, {}, {'snapshot': True}, {'snapshot': True}, {}]),
            ('READ COMMITTED gives no snapshot',
             {}, ['SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED', SNAPSHOT[1], ROWS],
             [{}, {}, {}]),
            ('the catalog\'s isolation level is the default',
             {'variables': {'transaction_isolation': 'READ-COMMITTED'}}, [SNAPSHOT[1], ROWS],
             [{}, {}]),
            ('an old server skips the version comment: the snapshot waits for a read',
             {'version': '4.0.30'}, [SNAPSHOT[1], 'SELECT @@version', ROWS],
             [{}, {}, {'snapshot': True}]),
            ('a failed statement changes nothing',
             {'errors': [{'match': 'READ LOCK', 'errno': 1227}]},
             ['FLUSH TABLES WITH READ LOCK', 'SHOW MASTER STATUS'], [{}, {}]),
            ('ROLLBACK ends the snapshot, UNLOCK without the lock reports no change',
             {}, [SNAPSHOT[1], 'ROLLBACK', 'UNLOCK TABLES'],
             [{'snapshot': True}, {'snapshot': True}, {}]),
        ]
        for what, extra, statements, want in cases:
            with self.subTest(what):
                fx = self.server(**extra)
                c = self.conn(fx)
                for q in statements:
                    try:
                        c.query(q)
                    except ServerError:
                        pass
                c.quit()
                got = [s for _, t, s in self.commands(fx, wait_for=1) if t]
                self.assertEqual(got, want)

    def test_lock_and_snapshot_end_with_the_connection(self):
        fx = self.server()
        a = self.conn(fx)
        a.query('FLUSH TABLES WITH READ LOCK')
        a.query(SNAPSHOT[1])
        a.quit()
        deadline = time.monotonic() + 5    # the server ends the connection after the log entry
        while fx.server.consistency.holders and time.monotonic() < deadline:
            time.sleep(0.01)
        b = self.conn(fx)
        b.query('SHOW MASTER STATUS')
        b.quit()
        log = self.commands(fx, wait_for=2)
        self.assertEqual([s for c, t, s in log if t == 'SHOW MASTER STATUS'], [{}])

    def test_many_connections_at_once(self):
        fx = self.server()
        main = self.conn(fx)
        main.query('FLUSH TABLES WITH READ LOCK')
        errors = []
        ready = threading.Barrier(25)
        unlocked = threading.Event()

        def worker():
            try:
                w = fx.client()
                w.login('root', 'secret')
                for q in SNAPSHOT:
                    w.query(q)
                ready.wait(20)
                unlocked.wait(20)
                w.query(ROWS)
                w.quit()
            except Exception as e:  # reported below, in the main thread
                errors.append(e)
                ready.abort()
        threads = [threading.Thread(target=worker) for _ in range(24)]
        for t in threads:
            t.start()
        ready.wait(20)
        main.query('UNLOCK TABLES')
        unlocked.set()
        for t in threads:
            t.join(20)
        self.assertEqual(errors, [])
        main.quit()
        log = self.commands(fx, wait_for=25)
        self.assertEqual([s for c, t, s in log if t == SNAPSHOT[1]],
                         [{'read_lock': [1], 'snapshot': True}] * 24)
        self.assertEqual([s for c, t, s in log if t == 'UNLOCK TABLES'],
                         [{'read_lock': [1], 'snapshots': 24}])
        self.assertEqual([s for c, t, s in log if t == ROWS], [{'snapshot': True}] * 24)


class RefusalTest(Fixture):
    def test_refused_connection_numbers(self):
        fx = self.server(refuse_connections=[
            {'connection': 2},
            {'connection': 3, 'errno': 1203, 'sqlstate': '42000',
             'message': 'User root already has more than max_user_connections'},
            {'connection': 4, 'kind': 'close'}])
        self.conn(fx).query('SELECT @@version')
        for errno in (1040, 1203):
            c = fx.client()
            with self.assertRaises(ServerError) as cm:
                c.read_greeting()
            self.assertEqual(cm.exception.errno, errno)
            c.close()
        c = fx.client()
        with self.assertRaises(EOFError):
            c.read_greeting()
        c.close()
        self.conn(fx).query('SELECT @@version')     # the fifth is served again
        refused = [(e['conn'], e['kind']) for e in fx.log() if e.get('event') == 'refused']
        self.assertEqual(refused, [(2, 'error'), (3, 'error'), (4, 'close')])

    def test_bad_refusals_are_catalog_errors(self):
        for bad in ({'connection': 0}, {'connection': '2'}, {'connection': 2, 'kind': 'slow'},
                    {'connection': 2, 'errnum': 1}, 'x'):
            with self.subTest(bad=bad):
                with self.assertRaises(C.CatalogError):
                    C.Catalog({'refuse_connections': [bad]})


if __name__ == '__main__':
    unittest.main()
