"""Streamed tables: generated on request, sent from rendered files."""

import os
import tempfile
import unittest

from nuvra_testserver import bulk, catalog as C
from nuvra_testserver.streamed import StreamedTables
from testclient import Client
from test_protocol import ServerFixture

ROWS = 'SELECT /*!40001 SQL_NO_CACHE */ * FROM `bench`.`%s`'


class StreamedTablesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.tables = StreamedTables(3, '2500,300', seed=7, directory=self.tmp.name)
        cat = C.Catalog({'databases': [self.tables.database()]})
        self.tables.attach(cat)
        self.fx = ServerFixture(cat, tls=True)
        self.addCleanup(self.fx.stop)

    def expected(self, name):
        t = self.fx.server.catalog.database('bench').table(name)
        return [list(r) for r in t.rows]

    def test_rows_over_plain_compressed_and_tls_connections(self):
        ca = self.fx.server.keys.tls_files()[0]
        want = {n: self.expected(n) for n in ('t01', 't02', 't03')}
        self.assertEqual([len(want[n]) for n in ('t01', 't02', 't03')], [2500, 300, 2500])
        self.assertEqual([r[0] for r in want['t01'][:3]], [b'1', b'2', b'3'])
        self.assertNotEqual(want['t01'][0][1:], want['t01'][1][1:])
        self.assertNotEqual(want['t01'][:300], want['t03'][:300])
        for how in ({}, {'compress': True}, {'tls_ca': ca}, {'tls_ca': ca, 'compress': True}):
            with self.subTest(**how):
                c = Client(self.fx.port)
                c.login(**how)
                for name in ('t01', 't02', 't03'):
                    self.assertEqual(c.query(ROWS % name).rows, want[name])
                # The connection goes on after a streamed result.
                self.assertEqual(c.query('SELECT @@version').rows, [[b'8.0.36-nuvra']])
                c.quit()
        files = sorted(f for f in os.listdir(self.tmp.name) if '.seq-' in f)
        self.assertEqual(files, ['bench.t01.2500-rows.seed-7.seq-10',
                                 'bench.t02.300-rows.seed-8.seq-10',
                                 'bench.t03.2500-rows.seed-9.seq-10'])

    def test_other_statements_see_the_same_rows(self):
        c = Client(self.fx.port)
        c.login()
        want = self.expected('t02')
        where = c.query("SELECT * FROM `bench`.`t02` WHERE `id` IN (2, 299)").rows
        self.assertEqual(where, [want[1], want[298]])
        ordered = c.query('SELECT * FROM `bench`.`t02` ORDER BY `id` DESC').rows
        self.assertEqual(ordered, want[::-1])
        c.query('use bench')
        status = c.query("SHOW TABLE STATUS LIKE 't02'").rows[0]
        self.assertEqual(status[4], b'300')
        self.assertEqual(c.query("SHOW CREATE TABLE `bench`.`t02`").rows[0][1],
                         (bulk.CREATE % 't02').encode())
        c.quit()

    def test_prerendered_files_equal_the_ones_made_on_first_use(self):
        other = tempfile.TemporaryDirectory()
        self.addCleanup(other.cleanup)
        ahead = StreamedTables(3, '2500,300', seed=7, directory=other.name)
        cat = C.Catalog({'databases': [ahead.database()]})
        ahead.attach(cat)
        ahead.prerender(cat, workers=2)
        d = self.fx.server.catalog.database('bench')
        for k, name in enumerate(('t01', 't02', 't03')):
            lazy = self.tables.rows_file(d.table(name), 10)
            with open(lazy, 'rb') as a, open(ahead.path(k, 10), 'rb') as b:
                self.assertEqual(a.read(), b.read())

    def test_bad_settings(self):
        for tables, rows in ((0, '10'), (2, ''), (2, '10,-1')):
            with self.subTest(tables=tables, rows=rows):
                with self.assertRaises(ValueError):
                    StreamedTables(tables, rows, directory=self.tmp.name)


if __name__ == '__main__':
    unittest.main()
