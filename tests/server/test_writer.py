"""Writable mode: a dump's statements sent over the wire build what --load builds."""

import unittest

from nuvra_testserver import catalog as C, loader
from testclient import ServerError
from test_loader import HEADER, TABLE, VIEWS_AND_CODE
from test_protocol import ServerFixture


def restore(client, text):
    for stmt, _ in loader.split_statements(text):
        client.query(stmt)


class WriterTest(unittest.TestCase):
    def setUp(self):
        self.fx = ServerFixture(C.Catalog({'databases': [{'name': 'keep'}]}), writable=True)
        self.c = self.fx.client()
        self.c.login()

    def tearDown(self):
        self.c.close()
        self.fx.stop()

    def test_same_objects_as_load_mode(self):
        text = ("CREATE DATABASE /*!32312 IF NOT EXISTS*/ `shop`;\nUSE `shop`;\n"
                + HEADER + TABLE + VIEWS_AND_CODE)
        restore(self.c, text)
        loaded = loader.load_dump(text.encode('utf-8'))
        want = C.Catalog({'databases': loaded}).database('shop')
        got = self.fx.server.catalog.database('shop')
        self.assertEqual([(t.name, t.create, t.rows) for t in got.tables],
                         [(t.name, t.create, t.rows) for t in want.tables])
        self.assertEqual(got.triggers, want.triggers)
        self.assertEqual(got.routines, want.routines)
        self.assertEqual(self.fx.server.catalog.database('keep').name, 'keep')
        # What a dump reads back comes from the restored objects.
        r = self.c.query("SHOW CREATE TABLE `t; it's`")
        self.assertEqual(r.rows[0][1], want.tables[0].create.encode())
        r = self.c.query("SELECT /*!40001 SQL_NO_CACHE */ * FROM `t; it's`")
        self.assertEqual([row[:4] for row in r.rows], [row[:4] for row in want.tables[0].rows])

    def test_drop_and_recreate_replaces_the_rows(self):
        restore(self.c, "USE `keep`;\nCREATE TABLE `x` (\n  `i` int\n);\n"
                        "INSERT INTO `x` VALUES (1),(2);\nDROP TABLE IF EXISTS `x`;\n"
                        "CREATE TABLE `x` (\n  `i` int\n);\nINSERT INTO `x` VALUES (3);\n")
        self.assertEqual(self.fx.server.catalog.database('keep').table('x').rows, [[b'3']])

    def test_errors(self):
        cases = [("INSERT INTO `x` VALUES (1)", 1046),
                 ("USE `keep`", None),
                 ("INSERT INTO `nope` VALUES (1)", 1146),
                 ("CREATE TABLE `x` (\n  `i` int\n)", None),
                 ("CREATE TABLE `x` (\n  `i` int\n)", 1050),
                 ("INSERT INTO `x` VALUES (1", 1064),
                 ("GRANT ALL ON *.* TO x", 1064)]
        for stmt, errno in cases:
            with self.subTest(stmt=stmt):
                if errno is None:
                    self.c.query(stmt)
                    continue
                with self.assertRaises(ServerError) as e:
                    self.c.query(stmt)
                self.assertEqual(e.exception.errno, errno)


if __name__ == '__main__':
    unittest.main()
