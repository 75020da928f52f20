"""Writable mode: a dump's statements sent over the wire build what --load builds."""

import unittest
from unittest import mock

from nuvra_testserver import catalog as C, cli, fastinsert, loader, wire, writer
from nuvra_testserver.ddl import parse_create_table
from nuvra_testserver.sqltext import from_bytes, to_bytes, unquote_string
from testclient import ServerError
from test_loader import HEADER, TABLE, VIEWS_AND_CODE
from test_protocol import ServerFixture

CREATE = ("CREATE TABLE `t` (\n  `id` int(11) NOT NULL,\n  `s` varchar(50) DEFAULT NULL,\n"
          "  `b` blob,\n  `f` bit(12) DEFAULT NULL\n) ENGINE=Ostrel")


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

def token_rows(stmt):
    """The rows the token path stores for the statement's bytes, or 'error'."""
    ld = loader.Loader('d')
    ld.statement(CREATE, ';')
    try:
        ld.statement(from_bytes(stmt), ';')
    except (loader.LoadError, IndexError, ValueError):
        return 'error'
    return ld.result()[0]['tables'][0]['rows']


def fast_rows(stmt):
    """The rows the fast path stores for the statement's bytes, or None when
    it leaves the statement to the token path."""
    ins = fastinsert.parse(stmt)
    if ins is None:
        return None
    columns = parse_create_table(CREATE).columns
    return ins.rows_for([c.name for c in columns], [c.type_text for c in columns])


def sql(text):
    return text.encode('utf-8')


class FastPathTest(unittest.TestCase):
    """The fast path stores what the token path stores, or leaves the
    statement to it."""

    # (statement, its rows; None: the token path reads it, the fast path leaves it)
    READ = [
        (sql(r"INSERT INTO `t` VALUES (1,'a),(b',NULL,NULL),(2,'x','y',NULL)"),
         [[b'1', b'a),(b', None, None], [b'2', b'x', b'y', None]]),
        (sql(r"""INSERT INTO `t` VALUES (3,'it\'s ''q'' \"d\"',"dq \" "" '",NULL)"""),
         [[b'3', b"it's 'q' \"d\"", b'dq " " \'', None]]),
        (sql(r"INSERT INTO `t` VALUES (4,'\\','\\\'',NULL),(5,'\0\b\n\r\t\Z','\%\_\x\é',NULL)"),
         [[b'4', b'\\', b"\\'", None], [b'5', b'\0\b\n\r\t\x1a', sql('\\%\\_xé'), None]]),
        (sql(r"""INSERT INTO `t` VALUES (6,'\'''','',''),(7,'''\'',"","a""b")"""),
         [[b'6', b"''", b'', b''], [b'7', b"''", b'', b'a"b']]),
        (sql(r"INSERT INTO `t` VALUES (-1,'+2',-3.5e-7,NULL),(+8,'1E10',.5,null),(0,'-0.0',1.,NULL)"),
         [[b'-1', b'+2', b'-3.5e-7', None], [b'+8', b'1E10', b'.5', None],
          [b'0', b'-0.0', b'1.', None]]),
        (sql(r"INSERT INTO `t` VALUES (9,0x00FF7F,0x,b'101'),(10,X'0aFF',0xabc,b''),"
             r"(11,x'',NULL,b'0')"),
         [[b'9', b'\x00\xff\x7f', b'', b'\x00\x05'], [b'10', b'\n\xff', b'\n\xbc', b'\x00\x00'],
          [b'11', b'', None, b'\x00\x00']]),
        (sql(r"""INSERT INTO `t` VALUES (12,_binary 'x\0y',_binary 0x41,_binary b'1'),"""
             r"""(13,_utf8mb4'é',_binary"d",_binary ''),(14,_binaryb'1',_binary X'42',NULL)"""),
         [[b'12', b'x\0y', b'A', b'\x00\x01'], [b'13', sql('é'), b'd', b''],
          [b'14', b'1', b'B', None]]),
        # Multi-byte UTF-8, and bytes that are not UTF-8 (one escaped).
        (b"INSERT INTO `t` VALUES (15,'\xd0\x96 \xf0\x9f\x98\x80','\xff\xfe\\\xff',NULL)",
         [[b'15', sql('Ж 😀'), b'\xff\xfe\xff', None]]),
        (b"  insert  into`t`values(16,'a',NULL,NULL)  ,  (  17 ,\n'b'\t,NULL,NULL ) \n",
         [[b'16', b'a', None, None], [b'17', b'b', None, None]]),
        (sql("INSERT INTO `t` (`s`, `id`) VALUES ('one',18),('two',19)"),
         [[b'18', b'one', None, None], [b'19', b'two', None, None]]),
        (sql("INSERT INTO `t` (`f`,`id`) VALUES (b'11',20)"), [[b'20', None, None, b'\x00\x03']]),
        (sql("INSERT IGNORE INTO `t` VALUE (21,NULL,NULL,NULL)"), [[b'21', None, None, None]]),
        (sql("REPLACE INTO `t` VALUES (22,'',\"\",NULL)"), [[b'22', b'', b'', None]]),
        (sql("INSERT INTO `t` VALUES (23,'a')"), None),
        (sql("INSERT INTO `t` VALUES (24,NULL,NULL,NULL),"), None),
        (sql("INSERT INTO `t` VALUES (25,NULL,NULL,NULL)(26,NULL,NULL,NULL)"), None),
        (sql("INSERT INTO `t` VALUES (27,/* c */NULL,NULL,NULL)"), None),
        (sql("INSERT INTO `t` VALUES (28,TRUE,NULL,NULL)"), None),
        (sql("INSERT INTO t VALUES (29,NULL,NULL,NULL)"), None),
    ]

    # Texts the token path refuses.
    REFUSED = [
        "INSERT INTO `t` VALUES (1,NULL,NULL,NULL);",
        "INSERT INTO `t` VALUES (1 -1,NULL,NULL,NULL)",
        "INSERT INTO `t` VALUES (1,'a' 'b',NULL,NULL)",
        "INSERT INTO `t` VALUES (1,'a'',NULL,NULL)",
        r"INSERT INTO `t` VALUES (1,'a\',NULL,NULL)",
        "INSERT INTO `t` VALUES (1,_binary 5,NULL,NULL)",
        "INSERT INTO `t` VALUES (1,_binary0x41,NULL,NULL)",
        "INSERT INTO `t` VALUES (1abc,NULL,NULL,NULL)",
        "INSERT INTO `t` VALUES (1,NULLx,NULL,NULL)",
        "INSERT INTO `t` VALUES (1,b'012',NULL,NULL)",
        "INSERT INTO `t` VALUES (1,`s`,NULL,NULL)",
        "INSERT INTO `t` VALUES (1,NULL,NULL,NULL,NULL)",
        "INSERT INTO `t` VALUES ()",
        "INSERT INTO `t` VALUES (1,NULL,NULL,NULL),()",
        "INSERT INTO `t` (`id`,`nope`) VALUES (1,2)",
        "INSERT INTO `t` (`)`) VALUES (1)",
        "INSERT INTO `d`.`t` VALUES (1,NULL,NULL,NULL)",
        "INSERT INTO `nope` VALUES (1,NULL,NULL,NULL)",
    ]

    def test_reads_what_the_token_path_reads(self):
        for stmt, want in self.READ:
            with self.subTest(stmt=stmt):
                token = token_rows(stmt)
                self.assertNotEqual(token, 'error')
                if want is None:
                    self.assertIsNone(fast_rows(stmt))
                else:
                    self.assertEqual(token, want)
                    self.assertEqual(fast_rows(stmt), want)

    def test_leaves_what_the_token_path_refuses(self):
        for stmt in self.REFUSED:
            with self.subTest(stmt=stmt):
                self.assertEqual(token_rows(sql(stmt)), 'error')
                if 'nope' not in stmt:     # the table is looked up by the writer
                    self.assertIsNone(fast_rows(sql(stmt)))

    def test_unquote_agrees_with_the_token_path(self):
        for body in [b'', b'plain', rb"a\'b''c", rb'\\\\\n', rb"\'''", rb'\%\_\q\0\Z',
                     b'\\\xff\xfe', rb'x\\', rb'"\""']:
            for q in (b"'", b'"'):
                with self.subTest(body=body, q=q):
                    want = to_bytes(unquote_string(from_bytes(q + body + q)))
                    self.assertEqual(fastinsert.unquote(body, q), want)


class NoFastPath(writer.SessionWriter):
    def fast_statement(self, session, raw):
        return None


def affected(ok):
    return wire.read_lenenc_int(ok, 1)[0]


class WriterRepliesTest(unittest.TestCase):
    """Over the wire, the same statements get the same answers and leave
    the same rows with and without the fast path."""

    SCRIPT = [
        "INSERT INTO `t` VALUES (1,NULL,NULL,NULL)",          # no database
        "USE `keep`",
        "INSERT INTO `nope` VALUES (1,NULL,NULL,NULL)",
        CREATE,
        "INSERT INTO `t` VALUES (1,'a),(b',_binary 'x',b'1'),(2,NULL,0x41,NULL)",
        "INSERT INTO `t` VALUES (3,NULL,NULL,NULL),(4,NULL,NULL",
        "INSERT INTO `t` VALUES (5,NULL,NULL,NULL),(6 7,NULL,NULL)",
        "INSERT INTO `t` VALUES (7,NULL,NULL,NULL);",
        "INSERT INTO `t` (`id`,`nope`) VALUES (8,9)",
        "INSERT INTO `t` (`s`,`id`) VALUES ('x',9),('y',10),('z',11)",
        "INSERT INTO `t` VALUES (12,NULL,NULL,NULL)(13,NULL,NULL,NULL)",
        "SET sql_mode='NO_BACKSLASH_ESCAPES'",
        "INSERT INTO `t` VALUES (14,'a''b',NULL,NULL)",
        "SET sql_mode=''",
        "INSERT INTO `t` VALUES (15,'c',NULL,NULL)",
    ]

    def run_script(self, fast):
        fx = ServerFixture(C.Catalog({'databases': [{'name': 'keep'}]}), writable=True)
        if not fast:
            fx.server.writer.session = lambda: NoFastPath(fx.server.writer)
        c = fx.client()
        c.login()
        answers = []
        try:
            for stmt in self.SCRIPT:
                try:
                    answers.append(('ok', affected(c.query(stmt))))
                except ServerError as e:
                    answers.append((e.errno, str(e)))
            t = fx.server.catalog.database('keep').table('t')
            return answers, t.rows, t.status
        finally:
            c.close()
            fx.stop()

    def test_same_answers_and_rows(self):
        fast = self.run_script(True)
        self.assertEqual(fast, self.run_script(False))
        answers, rows, _ = fast
        self.assertEqual([a[0] for a in answers],
                         [1046, 'ok', 1146, 'ok', 'ok', 1064, 1064, 1064, 1064, 'ok', 'ok',
                          'ok', 'ok', 'ok', 'ok'])
        # A failing statement adds no rows, so the counts stay right.
        self.assertEqual([a[1] for a in answers if a[0] == 'ok' and a[1]], [2, 3, 2, 1, 1])
        self.assertEqual([r[0] for r in rows],
                         [b'1', b'2', b'9', b'10', b'11', b'12', b'13', b'14', b'15'])
        self.assertEqual(rows[0], [b'1', b'a),(b', b'x', b'\x00\x01'])
        self.assertEqual(rows[7][1], b"a'b")


class RowCostTest(unittest.TestCase):
    def test_sleeps_for_each_row_added_outside_the_lock(self):
        fx = ServerFixture(C.Catalog({'databases': [{'name': 'keep'}]}), writable=True,
                           row_cost_us=1500)
        slept = []

        def sleep(seconds):
            slept.append((round(seconds, 6), fx.server.writer.lock.locked()))

        c = fx.client()
        c.login()
        try:
            with mock.patch.object(writer, 'time', mock.Mock(sleep=sleep)):
                for stmt in ["USE `keep`", CREATE, "INSERT INTO `t` VALUES (1,NULL,NULL,NULL)",
                             "INSERT INTO `t` (`id`) VALUES (2),(3)",
                             "INSERT INTO `t` VALUES (4,NULL,NULL,NULL),(5,NULL,NULL,NULL);",
                             "INSERT INTO `t` VALUES (6,NULL,NULL,NULL),(7,NULL,NULL,NULL) "
                             "/* the token path */"]:
                    try:
                        c.query(stmt)
                    except ServerError as e:
                        self.assertEqual(e.errno, 1064)
        finally:
            c.close()
            fx.stop()
        self.assertEqual(slept, [(0.0015, False), (0.003, False), (0.003, False)])

    def test_command_line(self):
        for args in (['--writable', '--row-cost-us', '-1'], ['--row-cost-us', '5']):
            with self.subTest(args=args), mock.patch('sys.stderr'):
                self.assertEqual(cli.main(args + ['--port-file', '/nonexistent/port']), 2)


if __name__ == '__main__':
    unittest.main()
