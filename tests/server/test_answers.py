"""Statement answers, straight from a Session (no sockets)."""

import os
import tempfile
import unittest

from nuvra_testserver import catalog as C
from nuvra_testserver.answers import Session

FIXTURE = {
    'version': '8.0.36-nuvra',
    'variables': {'gtid_mode': 'ON', 'qrxinfo_version': None},
    'gtid_executed': ['uuid-a:1-3', 'uuid-b:1'],
    'master_status': {'File': 'binlog.000007', 'Position': '154'},
    'slave_status': [{'Master_Host': 'src', 'Master_Port': '3306',
                      'Relay_Master_Log_File': 'src-bin.000002',
                      'Slave_SQL_Running': 'Yes', 'Exec_Master_Log_Pos': '999',
                      'Channel_Name': ''}],
    'tablespaces': [{'name': 'ts1', 'file': 'ts1.dat', 'logfile_group': 'lg1',
                     'extent_size': '1M', 'initial_size': '4M'}],
    'logfile_groups': [{'name': 'lg1', 'file': 'undo1.log', 'initial_size': '2M',
                        'extra': 'CLUSTER_NODE=1;UNDO_BUFFER_SIZE=8M'}],
    'databases': [
        {'name': 'shop', 'tables': [
            {'name': 'a_b', 'columns': ['`id` int NOT NULL PRIMARY KEY', '`n` varchar(5)'],
             'rows': [[3, 'c'], [1, None], [2, 'b\\x']], 'tablespace': 'ts1'},
            {'name': 'axb', 'columns': ['`id` int'], 'rows': []},
            {'name': 'v', 'type': 'VIEW', 'columns': ['`id` int'],
             'view': {'check_option': 'LOCAL'}},
        ],
         'triggers': [{'name': 'trg', 'table': 'a_b', 'statement': 'SET NEW.n = 1'}],
         'routines': [{'type': 'FUNCTION', 'name': 'f', 'create': 'CREATE FUNCTION f() RETURNS int RETURN 1'},
                      {'type': 'PROCEDURE', 'name': 'p', 'create': None}],
         'events': [{'name': 'e', 'create': 'CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO SET @a=1'}]},
        {'name': 'other', 'tables': [{'name': 'z', 'columns': ['`id` int'],
                                      'tablespace': 'ts2'}]},
    ],
}


class AnswerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        import copy
        self.s = Session(C.Catalog(copy.deepcopy(FIXTURE)), file_dir=self.tmp.name)
        self.s.select_db('shop')

    def q(self, text):
        return self.s.query(text.encode('utf-8'))

    def rows(self, text):
        r = self.q(text)
        self.assertEqual(r.kind, 'result', (text, r.errno, r.message))
        return [[None if v is None else v.decode() for v in row] for row in r.rows]

    def names(self, text):
        return [f.name.decode() for f in self.q(text).fields]

    def test_statements_answered_ok(self):
        for text in ("/*!40100 SET @@SQL_MODE='' */", "/*!40103 SET TIME_ZONE='+00:00' */",
                     "SET SESSION character_set_results = 'binary'", 'SET SQL_QUOTE_SHOW_CREATE=1',
                     'LOCK TABLES `a_b` READ /*!32311 LOCAL */,`axb` READ /*!32311 LOCAL */',
                     'UNLOCK TABLES', 'FLUSH /*!40101 LOCAL */ TABLES', 'FLUSH TABLES WITH READ LOCK',
                     'SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ',
                     'START TRANSACTION /*!40100 WITH CONSISTENT SNAPSHOT */', 'SAVEPOINT sp',
                     'ROLLBACK TO SAVEPOINT sp', 'RELEASE SAVEPOINT sp', 'STOP SLAVE SQL_THREAD',
                     'START SLAVE', "PURGE BINARY LOGS TO 'binlog.000007'", 'use `shop`'):
            with self.subTest(text=text):
                self.assertEqual(self.q(text).kind, 'ok', self.q(text).message)

    def test_errors(self):
        cases = [('SELECT 1 + 1', 1064, '42000'), ('DROP TABLE a_b', 1064, '42000'),
                 ('show create table `nope`', 1146, '42S02'),
                 ('LOCK TABLES `nope` READ', 1146, '42S02'),
                 ('RELEASE SAVEPOINT never', 1305, '42000'),
                 ('SHOW CREATE DATABASE IF NOT EXISTS `nope`', 1049, '42000'),
                 ('use nope', 1049, '42000'), ('SHOW TABLES garbage', 1064, '42000'),
                 ('SELECT @@nosuch', 1193, 'HY000'),
                 ('show keys from `v`', 1347, 'HY000')]
        for text, errno, state in cases:
            with self.subTest(text=text):
                r = self.q(text)
                self.assertEqual((r.kind, r.errno, r.sqlstate), ('error', errno, state))

    def test_malformed_statements_are_errors(self):
        # Statements cut short or mangled must come back as errors, never
        # break the connection.
        for text in ('SHOW', 'SHOW CREATE', 'SHOW FIELDS FROM', 'SELECT', 'SELECT * FROM',
                     'LOCK TABLES', 'SHOW TABLES LIKE', 'use', 'SHOW CREATE TABLE `x',
                     'SAVEPOINT', 'SHOW TRIGGERS LIKE', 'SELECT @@', 'SHOW KEYS FROM',
                     "SELECT * INTO OUTFILE FROM a_b", ';;;', '(', "SELECT * FROM a_b WHERE (",
                     "SELECT * FROM a_b ORDER BY", "SET x = 'unterminated"):
            with self.subTest(text=text):
                self.assertEqual(self.q(text).kind, 'error')

    def test_comment_only_statements(self):
        old = Session(C.Catalog({'version': '4.0.30-log'}))
        self.assertEqual(old.query(b"/*!40100 SET @@SQL_MODE='' */").kind, 'ok')
        self.assertEqual(old.sql_mode, '')
        new = Session(C.Catalog({}))
        new.query(b"/*!40100 SET @@SQL_MODE='ANSI' */")
        self.assertEqual(new.sql_mode, 'ANSI')
        self.assertEqual(new.query(b'/* just a comment */').kind, 'ok')
        self.assertEqual(new.query(b'  ').errno, 1065)

    def test_listings(self):
        self.assertEqual(self.rows('SHOW DATABASES'), [['shop'], ['other']])
        self.assertEqual(self.rows('show tables'), [['a_b'], ['axb'], ['v']])
        self.assertEqual(self.names('show tables'), ['Tables_in_shop'])
        # LIKE with the dump's escaping matches exactly one name, ignoring case.
        self.assertEqual(self.rows(r"SHOW TABLES LIKE 'a\_b'"), [['a_b']])
        self.assertEqual(self.rows(r"SHOW TABLES LIKE 'A\_B'"), [['a_b']])
        self.assertEqual(self.rows("SHOW TABLES LIKE 'a_b'"), [['a_b'], ['axb']])
        self.assertEqual(self.rows(r"SHOW VARIABLES LIKE 'gtid\_mode'"), [['gtid_mode', 'ON']])
        self.assertEqual(self.rows(r"SHOW VARIABLES LIKE 'qrxinfo\_version'"),
                         [['qrxinfo_version', None]])

    def test_table_structure(self):
        self.assertEqual(self.rows('show fields from `a_b`'),
                         [['id', 'int', 'NO', 'PRI', None, ''],
                          ['n', 'varchar(5)', 'YES', '', None, '']])
        st = self.q(r"show table status like 'a\_b'")
        self.assertEqual(st.fields[1].name, b'Engine')
        self.assertEqual(st.rows[0][1], b'Ostrel')
        self.assertEqual(self.q(r"show table status like 'v'").rows[0][1], None)
        keys = self.rows('SHOW KEYS FROM `a_b`')
        self.assertEqual([k[1:5] + [k[7]] for k in keys], [['0', 'PRIMARY', '1', 'id', None]])
        self.assertEqual(self.names('show create table `v`')[0], 'View')
        self.assertEqual(self.names('show create table `a_b`'), ['Table', 'Create Table'])

    def test_table_status_like_finds_what_a_scan_finds(self):
        # Patterns without wildcards are looked up by name; the answer must
        # be the one every table's status row tested against the pattern
        # gives, also for letter case beyond ASCII.
        tables = [{'name': n, 'columns': ['`id` int']}
                  for n in ('a_b', 'axb', 'A_B2', 'Straße', 'STRASSE', 'k', 'Q', 'q')]
        cat = C.Catalog({'databases': [{'name': 'd', 'tables': tables}]})
        s = Session(cat)
        s.select_db('d')
        for pattern, expected in [
                (r'a\_b', ['a_b']), (r'A\_b', ['a_b']), ('a_b', ['a_b', 'axb']),
                ('AXB', ['axb']), ('a%', ['a_b', 'axb', 'A_B2']), ('nothing', []),
                ('straße', ['Straße']), ('K', ['k']), ('\u212a', ['k']), ('q', ['Q', 'q']),
                ('', [])]:
            r = s.query(("show table status like '%s'" % pattern).encode('utf-8'))
            self.assertEqual([row[0].decode() for row in r.rows], expected, pattern)
        # Exact names first, then the first that differs only in case.
        self.assertEqual(cat.database('d').table('A_B').name, 'a_b')
        self.assertEqual(cat.database('d').table('a_b2').name, 'A_B2')
        self.assertEqual(cat.database('d').table('q').name, 'q')
        self.assertEqual(cat.database('d').table('zz'), None)

    def test_many_small_tables(self):
        from nuvra_testserver import bulk
        cat = C.Catalog({'databases': [bulk.many_tables_database(1200)]})
        s = Session(cat)
        s.select_db('many')
        names = [r[0] for r in s.query(b'show tables').rows]
        self.assertEqual(len(names), 1200)
        self.assertEqual(names[0], b't000001')
        r = s.query(b"show table status like 't001200'")
        self.assertEqual([row[0] for row in r.rows], [b't001200'])
        r = s.query(b'SELECT /*!40001 SQL_NO_CACHE */ * FROM `t000007`')
        self.assertEqual(len(r.rows), bulk.SMALL_ROWS)

    def test_listing_overrides(self):
        definition = dict(FIXTURE, databases=[{'name': 'd', 'tables': [{
            'name': 't', 'columns': ['`a` int'],
            'show_fields': [{'Field': 'a', 'Type': 'int(11)', 'Null': 'YES', 'Extra': 'odd'}],
            'show_keys': [['t', 0, 'PRIMARY', 1, 'a', 'A', 0, None, None, '', 'BTREE', '', '']]}]}])
        s = Session(C.Catalog(definition))
        s.select_db('d')
        self.assertEqual(s.query(b'show fields from `t`').rows,
                         [[b'a', b'int(11)', b'YES', None, None, b'odd']])
        self.assertEqual(s.query(b'show keys from `t`').rows[0][:4], [b't', b'0', b'PRIMARY', b'1'])

    def test_information_schema(self):
        r = self.q("SELECT COLUMN_NAME AS `Field`, COLUMN_TYPE AS `Type`, IS_NULLABLE AS `Null`, "
                   "COLUMN_KEY AS `Key`, COLUMN_DEFAULT AS `Default`, EXTRA AS `Extra`, "
                   "COLUMN_COMMENT AS `Comment` FROM INFORMATION_SCHEMA.COLUMNS WHERE "
                   "TABLE_SCHEMA = 'shop' AND TABLE_NAME = 'a_b' ORDER BY ORDINAL_POSITION")
        self.assertEqual([f.name for f in r.fields][:2], [b'Field', b'Type'])
        self.assertEqual([row[0] for row in r.rows], [b'id', b'n'])
        self.assertEqual(self.rows("SELECT CHECK_OPTION, DEFINER, SECURITY_TYPE, "
                                   "CHARACTER_SET_CLIENT, COLLATION_CONNECTION FROM "
                                   "INFORMATION_SCHEMA.VIEWS WHERE TABLE_NAME='v' AND "
                                   "TABLE_SCHEMA='shop'"),
                         [['LOCAL', 'root@localhost', 'DEFINER', 'utf8mb4', 'utf8mb4_general_ci']])

    def test_files_with_partition_filter(self):
        ts = ("SELECT DISTINCT TABLESPACE_NAME, FILE_NAME, LOGFILE_GROUP_NAME, EXTENT_SIZE, "
              "INITIAL_SIZE, ENGINE FROM INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = 'DATAFILE'")
        self.assertEqual(len(self.rows(ts + ' ORDER BY TABLESPACE_NAME, LOGFILE_GROUP_NAME')), 1)
        filt = (" AND TABLESPACE_NAME IN (SELECT DISTINCT TABLESPACE_NAME FROM "
                "INFORMATION_SCHEMA.PARTITIONS WHERE TABLE_SCHEMA='shop' AND TABLE_NAME IN ('%s'))")
        self.assertEqual(self.rows(ts + filt % 'a_b')[0][0], 'ts1')
        self.assertEqual(self.rows(ts + filt % 'axb'), [])
        undo = ("SELECT LOGFILE_GROUP_NAME, FILE_NAME, TOTAL_EXTENTS, INITIAL_SIZE, ENGINE, EXTRA "
                "FROM INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = 'UNDO LOG' AND FILE_NAME IS NOT "
                "NULL AND LOGFILE_GROUP_NAME IS NOT NULL GROUP BY LOGFILE_GROUP_NAME, FILE_NAME, "
                "ENGINE, TOTAL_EXTENTS, INITIAL_SIZE ORDER BY LOGFILE_GROUP_NAME")
        self.assertEqual(self.rows(undo)[0][5], 'CLUSTER_NODE=1;UNDO_BUFFER_SIZE=8M')
        s2 = Session(C.Catalog(dict(FIXTURE, files_table=False)))
        self.assertEqual(s2.query(undo.encode()).errno, 1109)

    def test_code_objects(self):
        self.assertEqual([r[0] for r in self.rows(r"SHOW TRIGGERS LIKE 'a\_b'")], ['trg'])
        self.assertEqual(self.rows(r"SHOW TRIGGERS LIKE 'axb'"), [])
        create = self.rows('SHOW CREATE TRIGGER `trg`')[0]
        self.assertEqual(create[2], 'CREATE DEFINER=`root`@`localhost` TRIGGER `trg` BEFORE '
                                    'INSERT ON `a_b` FOR EACH ROW SET NEW.n = 1')
        self.assertEqual([r[1] for r in self.rows("SHOW FUNCTION STATUS WHERE Db = 'shop'")], ['f'])
        self.assertEqual(self.rows("SHOW PROCEDURE STATUS WHERE Db = 'other'"), [])
        self.assertEqual(self.names('SHOW CREATE FUNCTION `f`')[2], 'Create Function')
        self.assertEqual(self.rows('SHOW CREATE PROCEDURE `p`')[0][2], None)
        self.assertEqual([r[1] for r in self.rows('show events')], ['e'])
        self.assertEqual(len(self.names('SHOW CREATE EVENT `e`')), 7)

    def test_replication_and_variables(self):
        self.assertEqual(self.rows('SHOW MASTER STATUS')[0][:2], ['binlog.000007', '154'])
        self.q('FLUSH LOGS')
        self.assertEqual(self.rows('SHOW MASTER STATUS')[0][:2], ['binlog.000008', '4'])
        slave = self.rows('SHOW SLAVE STATUS')[0]
        self.assertEqual(len(slave), 57)
        self.assertEqual([slave[i] for i in (1, 3, 9, 11, 21, 55)],
                         ['src', '3306', 'src-bin.000002', 'Yes', '999', ''])
        self.q('STOP SLAVE SQL_THREAD')
        self.assertEqual(self.rows('SHOW SLAVE STATUS')[0][10:12], [None, 'No'])
        self.q('START SLAVE')
        self.assertEqual(self.rows('SHOW SLAVE STATUS')[0][10:12], ['Yes', 'Yes'])
        self.assertEqual(self.rows('SELECT @@GLOBAL.GTID_EXECUTED'), [['uuid-a:1-3'], ['uuid-b:1']])
        self.assertEqual(self.names('SELECT @@GLOBAL.GTID_EXECUTED'), ['@@GLOBAL.GTID_EXECUTED'])
        self.assertEqual(self.rows('select @@collation_database'), [['utf8mb4_general_ci']])

    def test_select_rows_where_order(self):
        base = 'SELECT /*!40001 SQL_NO_CACHE */ * FROM `a_b`'
        self.assertEqual(self.rows(base), [['3', 'c'], ['1', None], ['2', 'b\\x']])
        self.assertEqual(self.rows(base + ' WHERE id >= 2 AND n IS NOT NULL ORDER BY id'),
                         [['2', 'b\\x'], ['3', 'c']])
        self.assertEqual(self.rows(base + " WHERE n = 'B\\\\x' OR id IN (1)"),
                         [['1', None], ['2', 'b\\x']])
        self.assertEqual(self.rows(base + ' ORDER BY n DESC'),
                         [['3', 'c'], ['2', 'b\\x'], ['1', None]])
        self.assertEqual(self.q(base + ' WHERE nosuch = 1').errno, 1054)

    def test_sql_modes_change_reading(self):
        self.assertEqual(self.q("SET SQL_MODE='ANSI'").kind, 'ok')
        self.assertEqual(self.rows('SELECT * FROM "a_b" WHERE id = 3'), [['3', 'c']])
        self.q("/*!40100 SET @@SQL_MODE='NO_BACKSLASH_ESCAPES' */")
        self.assertTrue(self.s.status() & 0x200)
        self.assertEqual(self.rows(r"SELECT * FROM a_b WHERE n = 'b\x'"), [['2', 'b\\x']])

    def test_no_table_options_mode(self):
        self.q("SET SQL_QUOTE_SHOW_CREATE=1/*!40102 ,SQL_MODE=concat(@@sql_mode, _utf8 "
               "',NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS') */")
        self.assertEqual(self.s.sql_mode, 'NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS')
        # The catalog's CREATE TABLE text is returned as it stands.
        self.assertIn('ENGINE=Ostrel', self.rows('show create table `a_b`')[0][1])

    def test_into_outfile(self):
        path = os.path.join(self.tmp.name, 'a_b.txt')
        r = self.q("SELECT /*!40001 SQL_NO_CACHE */ * INTO OUTFILE '%s' /*!50138 CHARACTER SET "
                   "binary */ FROM `a_b`" % path)
        self.assertEqual(r.kind, 'ok', r.message)
        with open(path, 'rb') as f:
            self.assertEqual(f.read(), b'3\tc\n1\t\\N\n2\tb\\\\x\n')
        self.assertEqual(self.q("SELECT * INTO OUTFILE '%s' FROM `a_b`" % path).errno, 1086)
        path2 = os.path.join(self.tmp.name, 'csv.txt')
        r = self.q("SELECT * INTO OUTFILE '%s' FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY "
                   "'\"' LINES TERMINATED BY '\\r\\n' FROM `a_b`" % path2)
        self.assertEqual(r.kind, 'ok', r.message)
        with open(path2, 'rb') as f:
            self.assertEqual(f.read(), b'3,"c"\r\n1,\\N\r\n2,"b\\\\x"\r\n')
        outside = Session(C.Catalog(FIXTURE), file_dir=os.path.join(self.tmp.name, 'sub'))
        outside.select_db('shop')
        self.assertEqual(outside.query(b"SELECT * INTO OUTFILE '/tmp/x.txt' FROM a_b").errno, 1290)

    def test_injected_errors(self):
        s = Session(C.Catalog(dict(FIXTURE, errors=[{'match': 'FROM `axb`', 'errno': 2000,
                                                     'message': 'boom', 'times': 2}])))
        s.select_db('shop')
        for _ in range(2):
            r = s.query(b'SELECT /*!40001 SQL_NO_CACHE */ * FROM `axb`')
            self.assertEqual((r.errno, r.sqlstate, r.message), (2000, 'HY000', 'boom'))
        self.assertEqual(s.query(b'SELECT /*!40001 SQL_NO_CACHE */ * FROM `axb`').kind, 'result')


if __name__ == '__main__':
    unittest.main()
