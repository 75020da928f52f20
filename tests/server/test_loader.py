"""Load mode: dump text back into catalog databases, values byte for byte."""

import unittest

from nuvra_testserver import catalog as C, loader, sqltext

HEADER = r"""-- Nuvra dump 10.13  Distrib 1.0.0, for linux-glibc2.12 (x86_64)
--
-- Host: 127.0.0.1    Database: shop
-- ------------------------------------------------------
-- Server version	8.0.36-nuvra

/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;
/*!40101 SET NAMES utf8 */;
/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;
/*!40103 SET TIME_ZONE='+00:00' */;
/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;
/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;
"""

TABLE = r"""
--
-- Table structure for table `t; it's`
--

DROP TABLE IF EXISTS `t; it's`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8 */;
CREATE TABLE `t; it's` (
  `id` int(11) NOT NULL,
  `s` varchar(20) DEFAULT 'a;b',
  `b` blob,
  `f` bit(12) DEFAULT NULL,
  `g` int(11) GENERATED ALWAYS AS ((`id` * 2)) VIRTUAL,
  PRIMARY KEY (`id`)
) ENGINE=Ostrel DEFAULT CHARSET=latin1;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `t; it's`
--

LOCK TABLES `t; it's` WRITE;
/*!40000 ALTER TABLE `t; it's` DISABLE KEYS */;
INSERT INTO `t; it's` (`id`, `s`, `b`, `f`) VALUES (1,'it\'s \"q\" \\ \n\r\t\Z\0 end',_binary 'x\0y\'z',b'101'),(-2,'',0x00FF7F,NULL),(3,NULL,_binary '',_binary '\0\n');
INSERT INTO `t; it's` (`id`, `s`, `b`, `f`) VALUES (4,'-- not a comment; /* nor this */','#',b'0');
/*!40000 ALTER TABLE `t; it's` ENABLE KEYS */;
UNLOCK TABLES;
"""

VIEWS_AND_CODE = r"""
--
-- Temporary table structure for view `v`
--

DROP TABLE IF EXISTS `v`;
/*!50001 DROP VIEW IF EXISTS `v`*/;
SET @saved_cs_client     = @@character_set_client;
SET character_set_client = utf8;
/*!50001 CREATE VIEW `v` AS SELECT 
 1 AS `id`,
 1 AS `s`*/;
SET character_set_client = @saved_cs_client;
/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;
/*!50003 SET sql_mode              = 'STRICT_TRANS_TABLES' */ ;
DELIMITER ;;
/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER `trg` BEFORE INSERT ON `t; it's` FOR EACH ROW SET NEW.s = 'x;y' */;;
DELIMITER ;
/*!50003 SET sql_mode              = @saved_sql_mode */ ;
DELIMITER ;;
CREATE DEFINER=`root`@`localhost` PROCEDURE `p`()
BEGIN
  SELECT 1; SELECT 2;
END ;;
DELIMITER ;

--
-- Final view structure for view `v`
--

/*!50001 DROP VIEW IF EXISTS `v`*/;
/*!50001 SET @saved_cs_client          = @@character_set_client */;
/*!50001 SET character_set_client      = latin1 */;
/*!50001 SET collation_connection      = latin1_swedish_ci */;
/*!50001 CREATE ALGORITHM=UNDEFINED */
/*!50013 DEFINER=`root`@`localhost` SQL SECURITY DEFINER */
/*!50001 VIEW `v` AS select `t; it's`.`id` AS `id`,`t; it's`.`s` AS `s` from `t; it's` */
/*!50002 WITH CASCADED CHECK OPTION */;
/*!50001 SET character_set_client      = @saved_cs_client */;
-- Dump completed on 2026-01-01  0:00:00
"""


class LoaderTest(unittest.TestCase):
    def load(self, text, db='shop'):
        return loader.load_dump(text.encode('utf-8'), db)

    def test_tricky_values_come_back_byte_for_byte(self):
        dbs = self.load(HEADER + TABLE)
        self.assertEqual([d['name'] for d in dbs], ['shop'])
        t = dbs[0]['tables'][0]
        self.assertEqual(t['name'], "t; it's")
        self.assertEqual(t['rows'], [
            [b'1', b'it\'s "q" \\ \n\r\t\x1a\x00 end', b'x\x00y\'z', b'\x00\x05', None],
            [b'-2', b'', b'\x00\xff\x7f', None, None],
            [b'3', None, b'', b'\x00\n', None],
            [b'4', b'-- not a comment; /* nor this */', b'#', b'\x00\x00', None]])

    def test_create_table_text_is_kept_and_derives_the_columns(self):
        t = self.load(HEADER + TABLE)[0]['tables'][0]
        self.assertTrue(t['create'].startswith("CREATE TABLE `t; it's` (\n  `id` int(11)"))
        self.assertTrue(t['create'].endswith('DEFAULT CHARSET=latin1'))
        cat = C.Catalog({'databases': self.load(HEADER + TABLE)})
        table = cat.databases[0].tables[0]
        self.assertEqual([(f.type, f.charsetnr) for f in table.fields],
                         [(3, 63), (253, 8), (252, 63), (16, 63), (3, 63)])
        self.assertEqual(table.columns[4].extra, 'VIRTUAL GENERATED')
        self.assertEqual(table.columns[1].default, 'a;b')

    def test_views_triggers_routines(self):
        d = self.load(HEADER + TABLE + VIEWS_AND_CODE)[0]
        self.assertEqual([t['name'] for t in d['tables']], ["t; it's", 'v'])
        v = d['tables'][1]
        self.assertEqual(v['create'],
                         "CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY "
                         "DEFINER VIEW `v` AS select `t; it's`.`id` AS `id`,`t; it's`.`s` AS `s` "
                         "from `t; it's` WITH CASCADED CHECK OPTION")
        self.assertEqual([c['name'] for c in v['columns']], ['id', 's'])
        self.assertEqual(v['view']['check_option'], 'CASCADED')
        self.assertEqual(v['view']['character_set_client'], 'latin1')
        trg = d['triggers'][0]
        self.assertEqual(trg['create'], "CREATE DEFINER=`root`@`localhost` TRIGGER `trg` "
                                        "BEFORE INSERT ON `t; it's` FOR EACH ROW SET NEW.s = 'x;y'")
        self.assertEqual((trg['table'], trg['sql_mode']), ("t; it's", 'STRICT_TRANS_TABLES'))
        self.assertEqual(d['routines'][0]['create'],
                         'CREATE DEFINER=`root`@`localhost` PROCEDURE `p`()\nBEGIN\n'
                         '  SELECT 1; SELECT 2;\nEND')

    def test_trigger_keeps_the_database_collation_it_was_created_under(self):
        trigger = ("DELIMITER ;;\n/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ "
                   "/*!50003 TRIGGER `%s` BEFORE INSERT ON `t; it's` FOR EACH ROW SET @x = 1 */;;\n"
                   "DELIMITER ;\n")
        text = (HEADER + TABLE + trigger % 'plain'
                + "ALTER DATABASE `shop` CHARACTER SET latin1 COLLATE latin1_swedish_ci ;\n"
                + trigger % 'own'
                + "ALTER DATABASE `shop` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci ;\n")
        d = self.load(text)[0]
        got = {t['name']: t.get('database_collation') for t in d['triggers']}
        self.assertEqual(got, {'plain': None, 'own': 'latin1_swedish_ci'})
        self.assertEqual(d['collation'], 'utf8mb4_general_ci')

    def test_databases_and_use(self):
        text = ("CREATE DATABASE /*!32312 IF NOT EXISTS*/ `a` /*!40100 DEFAULT CHARACTER SET "
                "utf8mb4 */;\nUSE `a`;\nCREATE TABLE `x` (\n  `i` int\n);\n"
                "INSERT INTO `x` VALUES (1),(2);\n"
                "CREATE DATABASE /*!32312 IF NOT EXISTS*/ `b`;\nUSE `b`;\n")
        dbs = loader.load_dump(text.encode())
        self.assertEqual([d['name'] for d in dbs], ['a', 'b'])
        self.assertEqual(dbs[0]['create'], 'CREATE DATABASE /*!32312 IF NOT EXISTS*/ `a` '
                                           '/*!40100 DEFAULT CHARACTER SET utf8mb4 */')
        self.assertEqual(dbs[0]['tables'][0]['rows'], [[b'1'], [b'2']])

    def test_bad_input_is_refused(self):
        for text in ("INSERT INTO `nope` VALUES (1);",
                     "CREATE TABLE `x` (`i` int);\nINSERT INTO `x` VALUES (1",
                     "GRANT ALL ON *.* TO x;",
                     "INSERT INTO `x` VALUES ('unterminated);"):
            with self.subTest(text=text):
                with self.assertRaises(loader.LoadError):
                    self.load(text)

    def test_invalid_utf8_survives(self):
        raw = (b"CREATE TABLE `x` (\n  `s` varchar(5)\n);\n"
               b"INSERT INTO `x` VALUES ('\xff\xfe\\'');\n")
        dbs = loader.load_dump(raw, 'd')
        self.assertEqual(dbs[0]['tables'][0]['rows'], [[b"\xff\xfe'"]])


class SqlTextTest(unittest.TestCase):
    def test_string_literals(self):
        cases = [(r"'a\'b'", "a'b"), ("'it''s'", "it's"), (r"'\n\0\\\%\_'", '\n\0\\\\%\\_'),
                 ('"d""q"', 'd"q'), (r"'\x'", 'x')]
        for token, value in cases:
            with self.subTest(token=token):
                self.assertEqual(sqltext.unquote_string(token), value)
        self.assertEqual(sqltext.unquote_string(r"'a\'", backslash_escapes=False), 'a\\')

    def test_version_comments(self):
        strip = sqltext.strip_comments
        self.assertEqual(strip('/*!40100 SET a=1 */').split(), ['SET', 'a=1'])
        self.assertEqual(strip('/*!99999 SET a=1 */ x').split(), ['x'])
        self.assertEqual(strip("SELECT '/*' /* c */ -- d\n, 1").split(), ["SELECT", "'/*'", ",", "1"])

    def test_like_patterns(self):
        rx = sqltext.like_to_regex(r'gtid\_mode')
        self.assertTrue(rx.match('gtid_mode'))
        self.assertTrue(rx.match('GTID_MODE'))
        self.assertFalse(rx.match('gtidXmode'))
        self.assertTrue(sqltext.like_to_regex('a%c').match('abbbc'))
        self.assertFalse(sqltext.like_to_regex(r'a\%c').match('abc'))


if __name__ == '__main__':
    unittest.main()
