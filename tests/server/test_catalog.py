"""Catalog defaults: what a short fixture expands to."""

import unittest

from nuvra_testserver import catalog as C, types as T


class TypeMappingTest(unittest.TestCase):
    def test_column_definitions_by_type(self):
        # (type text, type code, width, flags that must be set, charset, decimals)
        cases = [
            ('int(11)', 3, 11, T.NUM_FLAG, 63, 0),
            ('int(10) unsigned', 3, 10, T.UNSIGNED_FLAG, 63, 0),
            ('bigint(20)', 8, 20, 0, 63, 0),
            ('decimal(10,2)', 246, 12, 0, 63, 2),
            ('double', 5, 22, 0, 63, 31),
            ('float', 4, 12, 0, 63, 31),
            ('varchar(40)', 253, 160, 0, 45, 0),
            ('char(8)', 254, 32, 0, 45, 0),
            ('varchar(10) character set latin1', 253, 10, 0, 8, 0),
            ('text', 252, 65535 * 4, T.BLOB_FLAG, 45, 0),
            ('blob', 252, 65535, T.BLOB_FLAG | T.BINARY_FLAG, 63, 0),
            ('varbinary(16)', 253, 16, T.BINARY_FLAG, 63, 0),
            ('binary(4)', 254, 4, T.BINARY_FLAG, 63, 0),
            ('datetime', 12, 19, 0, 63, 0),
            ('datetime(3)', 12, 23, 0, 63, 3),
            ('date', 10, 10, 0, 63, 0),
            ('timestamp', 7, 19, T.TIMESTAMP_FLAG, 63, 0),
            ('bit(10)', 16, 10, T.UNSIGNED_FLAG, 63, 0),
            ("enum('a','bcd')", 254, 12, T.ENUM_FLAG, 45, 0),
            ("set('a','b')", 254, 12, T.SET_FLAG, 45, 0),
            ('json', 245, 4294967295, T.BLOB_FLAG, 63, 0),
        ]
        for text, code, width, flags, cs, dec in cases:
            with self.subTest(type=text):
                f = T.field_for_type(text, 45)
                self.assertEqual((f.type, f.length, f.charsetnr, f.decimals),
                                 (code, width, cs, dec))
                self.assertEqual(f.flags & flags, flags)
        self.assertTrue(T.field_for_type('int', nullable=False).flags & T.NOT_NULL_FLAG)


class CatalogDefaultsTest(unittest.TestCase):
    def test_smallest_catalog(self):
        cat = C.Catalog({})
        self.assertEqual(cat.version_number, 80036)
        self.assertEqual(cat.accounts, [{'user': 'root', 'password': ''}])
        self.assertEqual(cat.variables['gtid_mode'], 'OFF')
        self.assertEqual(cat.databases, [])

    def test_compact_columns_derive_everything(self):
        cat = C.Catalog({'databases': [{'name': 'd', 'tables': [{
            'name': 't', 'columns': ['`id` int(11) NOT NULL AUTO_INCREMENT',
                                     "`s` varchar(5) DEFAULT 'x''y' COMMENT 'c'",
                                     '`g` int GENERATED ALWAYS AS (`id` + 1) STORED'],
            'keys': [{'name': 'PRIMARY', 'columns': ['id']},
                     {'name': 'sk', 'columns': ['s'], 'prefixes': [3]}],
            'rows': [[1, "a'b", None]]}]}]})
        t = cat.databases[0].tables[0]
        self.assertEqual(t.create,
                         "CREATE TABLE `t` (\n  `id` int(11) NOT NULL AUTO_INCREMENT,\n"
                         "  `s` varchar(5) DEFAULT 'x''y',\n  `g` int,\n"
                         "  PRIMARY KEY (`id`),\n  KEY `sk` (`s`(3))\n"
                         ") ENGINE=Ostrel DEFAULT CHARSET=utf8mb4")
        self.assertEqual([c.listing_row(True) for c in t.columns],
                         [[b'id', b'int(11)', b'NO', b'PRI', None, b'auto_increment', b''],
                          [b's', b'varchar(5)', b'YES', b'MUL', b"x'y", b'', b'c'],
                          [b'g', b'int', b'YES', b'', None, b'STORED GENERATED', b'']])
        self.assertTrue(t.fields[0].flags & T.PRI_KEY_FLAG)
        self.assertTrue(t.fields[0].flags & T.AUTO_INCREMENT_FLAG)
        self.assertEqual([r[2] for r in t.key_rows()], [b'PRIMARY', b'sk'])
        self.assertEqual(t.key_rows()[1][7], b'3')
        self.assertEqual(t.status[1], b'Ostrel')

    def test_create_text_is_the_source_when_given(self):
        cat = C.Catalog({'databases': [{'name': 'd', 'tables': [{
            'name': 't', 'create': 'CREATE TABLE `t` (\n  `a` varchar(3) NOT NULL,\n  '
                                   '`b` text,\n  UNIQUE KEY `ua` (`a`)\n) ENGINE=VqISAM '
                                   'DEFAULT CHARSET=latin1'}]}]})
        t = cat.databases[0].tables[0]
        self.assertEqual(t.engine, 'VqISAM')
        self.assertEqual([(f.type, f.charsetnr, f.length) for f in t.fields],
                         [(253, 8, 3), (252, 8, 65535)])
        self.assertTrue(t.fields[0].flags & T.UNIQUE_KEY_FLAG)
        self.assertEqual(t.key_rows()[0][1], b'0')

    def test_value_forms(self):
        self.assertEqual([C.value_bytes(v) for v in
                          (None, 'é', 7, 1.5, True, {'hex': '00ff'}, {'text': 'ab', 'repeat': 3},
                           {'bytes': [0, 255]}, b'\x01')],
                         [None, b'\xc3\xa9', b'7', b'1.5', b'1', b'\x00\xff', b'ababab',
                          b'\x00\xff', b'\x01'])
        with self.assertRaises(C.CatalogError):
            C.value_bytes({'nothing': 1})

    def test_field_overrides(self):
        cat = C.Catalog({'databases': [{'name': 'd', 'tables': [{
            'name': 't', 'columns': ['`a` decimal(5,2)', '`b` varchar(3)'],
            'fields': [{'type': 0}, None]}]}]})
        self.assertEqual([f.type for f in cat.databases[0].tables[0].fields], [0, 253])

    def test_views_and_databases(self):
        cat = C.Catalog({'databases': [{'name': 'd', 'collation': 'latin1_swedish_ci', 'tables': [
            {'name': 'v', 'type': 'VIEW', 'columns': ['`x` int']}]}]})
        d = cat.databases[0]
        self.assertEqual(d.create, 'CREATE DATABASE /*!32312 IF NOT EXISTS*/ `d` '
                                   '/*!40100 DEFAULT CHARACTER SET latin1 */')
        v = d.tables[0]
        self.assertTrue(v.is_view)
        self.assertIsNone(v.status[1])
        self.assertIn('VIEW `v` AS select 1 AS `x`', v.create)

    def test_merge_rule(self):
        base = {'version': '5.7.1', 'databases': [{'name': 'a', 'tables': [{'name': 't', 'x': 1}]},
                                                 {'name': 'b'}],
                'variables': {'k': 'v'}, 'accounts': [{'user': 'root'}]}
        over = {'databases': [{'name': 'a', 'tables': [{'name': 't', 'y': 2}]}, {'name': 'c'}],
                'variables': {'k2': 'v2'}, 'accounts': [{'user': 'x'}]}
        m = C.merge(base, over)
        self.assertEqual([d['name'] for d in m['databases']], ['a', 'b', 'c'])
        self.assertEqual(m['databases'][0]['tables'], [{'name': 't', 'x': 1, 'y': 2}])
        self.assertEqual(m['variables'], {'k': 'v', 'k2': 'v2'})
        self.assertEqual(m['accounts'], [{'user': 'x'}])      # no "name": replaced
        self.assertEqual(base['databases'][0]['tables'], [{'name': 't', 'x': 1}])

    def test_typos_are_refused(self):
        cases = [({'databses': []}, 'catalog: unknown key databses'),
                 ({'databases': [{'name': 'd', 'tabels': []}]}, 'database d: unknown key tabels'),
                 ({'databases': [{'name': 'd', 'tables': [{'name': 't', 'row': []}]}]},
                  'table d.t: unknown key row'),
                 ({'faults': [{'kind': 'explode'}]}, 'fault')]
        for definition, message in cases:
            with self.subTest(definition=definition):
                with self.assertRaises(C.CatalogError) as cm:
                    C.Catalog(definition)
                self.assertIn(message, str(cm.exception))

    def test_bad_fixtures_are_refused(self):
        with self.assertRaises(C.CatalogError):
            C.Catalog({'databases': [{'name': 'd', 'tables': [
                {'name': 't', 'columns': ['`a` int'], 'rows': [[1, 2]]}]}]})
        with self.assertRaises(C.CatalogError):
            C.Catalog({'databases': [{'name': 'd', 'tables': [
                {'name': 't', 'columns': [{'type': 'int'}]}]}]})


class FixturesTest(unittest.TestCase):
    def test_shipped_fixtures_load(self):
        import os
        here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'fixtures')
        for name in sorted(os.listdir(here)):
            with self.subTest(fixture=name):
                cat = C.load_file(os.path.join(here, name))
                self.assertTrue(cat.databases)


if __name__ == '__main__':
    unittest.main()
