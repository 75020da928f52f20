"""The server over real sockets, driven by the scripted client."""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from nuvra_testserver import auth, catalog as C, server as S, wire
from testclient import Client, ServerError

HERE = os.path.dirname(os.path.abspath(__file__))

BIG = 16 * 1024 * 1024 + 100      # a value that needs two physical packets


def small_catalog(**extra):
    definition = {
        'accounts': [{'user': 'root', 'password': 'secret'},
                     {'user': 'nopw', 'password': ''},
                     {'user': 'clear', 'password': 'pw', 'method': auth.CLEAR},
                     {'user': 'switcher', 'password': 'pw2', 'switch': True}],
        'databases': [{'name': 'db', 'tables': [
            {'name': 't', 'columns': ['`id` int NOT NULL', '`v` varchar(10)'],
             'rows': [[1, 'a'], [2, None], [3, '']]},
            {'name': 'big', 'columns': ['`b` longblob'],
             'rows': [[{'text': 'x', 'repeat': BIG}]]},
        ]}],
    }
    definition.update(extra)
    return C.Catalog(definition)


class ServerFixture:
    """A server running in this process on a free port."""

    def __init__(self, cat, **kw):
        self.tmp = tempfile.TemporaryDirectory()
        self.log_path = os.path.join(self.tmp.name, 'log.jsonl')
        self.server = S.Server(cat, log_path=self.log_path, idle_timeout=30, **kw)
        self.port = self.server.listen_tcp(0)
        self.sock_path = os.path.join(self.tmp.name, 'sock')
        self.server.listen_unix(self.sock_path)
        self.thread = self.server.start_background()

    def stop(self):
        self.server.stop()
        self.thread.join(timeout=5)
        self.tmp.cleanup()

    def log(self):
        with open(self.log_path) as f:
            return [json.loads(l) for l in f]

    def client(self, **kw):
        return Client(self.port, **kw)


class ProtocolTestBase(unittest.TestCase):
    catalog_extra = {}

    def setUp(self):
        self.fx = ServerFixture(small_catalog(**self.catalog_extra))

    def tearDown(self):
        self.fx.stop()


class LoginTest(ProtocolTestBase):
    def test_native_password(self):
        c = self.fx.client()
        c.login('root', 'secret')
        self.assertEqual(c.greeting['method'], auth.NATIVE)
        self.assertEqual(len(c.greeting['challenge']), 20)
        self.assertIsNone(c.switched_to)
        c.quit()

    def test_native_wrong_and_missing_password(self):
        for password, using in (('wrong', 'YES'), ('', 'NO')):
            c = self.fx.client()
            with self.assertRaises(ServerError) as cm:
                c.login('root', password)
            self.assertEqual((cm.exception.errno, cm.exception.sqlstate), (1045, '28000'))
            self.assertIn('(using password: %s)' % using, cm.exception.message)
            c.close()

    def test_empty_password_account_needs_empty_answer(self):
        c = self.fx.client()
        c.login('nopw', '')
        c.quit()
        c = self.fx.client()
        with self.assertRaises(ServerError):
            c.login('nopw', 'something')
        c.close()

    def test_unknown_user_is_denied(self):
        c = self.fx.client()
        with self.assertRaises(ServerError) as cm:
            c.login('nobody', 'x')
        self.assertEqual(cm.exception.errno, 1045)
        c.close()

    def test_clear_text_method_through_switch(self):
        c = self.fx.client()
        c.login('clear', 'pw')
        self.assertEqual(c.switched_to, auth.CLEAR)
        c.quit()
        c = self.fx.client()
        with self.assertRaises(ServerError):
            c.login('clear', 'bad')
        c.close()

    def test_switch_gives_a_new_native_challenge(self):
        c = self.fx.client()
        c.login('switcher', 'pw2')
        self.assertEqual(c.switched_to, auth.NATIVE)
        c.quit()

    def test_client_naming_another_method_gets_switched(self):
        # The client starts with the clear-text method; the account is native.
        c = self.fx.client()
        c.login('root', 'secret', method=auth.CLEAR)
        self.assertEqual(c.switched_to, auth.NATIVE)
        c.quit()

    def test_database_in_handshake(self):
        c = self.fx.client()
        c.login('root', 'secret', db='db')
        r = c.query('select @@collation_database')
        self.assertEqual(r.rows, [[b'utf8mb4_general_ci']])
        c.quit()
        c = self.fx.client()
        with self.assertRaises(ServerError) as cm:
            c.login('root', 'secret', db='nosuch')
        self.assertEqual(cm.exception.errno, 1049)
        c.close()

    def test_fields_the_server_did_not_offer_are_absent(self):
        # The client asks for CAP_CONNECT_WITH_DB, but leaves the name out
        # because this server does not offer it.
        fx = ServerFixture(small_catalog(), caps_off=['CAP_CONNECT_WITH_DB'])
        self.addCleanup(fx.stop)
        c = fx.client()
        c.login('root', 'secret', db='db')
        with self.assertRaises(ServerError) as cm:
            c.query('show tables')
        self.assertEqual(cm.exception.errno, 1046)     # no database selected
        c.quit()

    def test_login_is_logged_with_attributes(self):
        c = self.fx.client()
        c.login('root', 'secret', attrs={'program_name': 'nuvradump', '_pid': '42'})
        c.quit()
        time.sleep(0.1)
        logins = [e for e in self.fx.log() if e.get('event') == 'login']
        self.assertEqual(logins[-1]['attrs'], {'program_name': 'nuvradump', '_pid': '42'})
        self.assertEqual(logins[-1]['outcome'], 'ok')

    def test_unix_socket(self):
        c = Client(path=self.fx.sock_path)
        c.login('root', 'secret')
        self.assertEqual(c.query('SHOW DATABASES').rows, [[b'db']])
        c.quit()


class ResultTest(ProtocolTestBase):
    def run_both(self, fn):
        for compress in (False, True):
            with self.subTest(compress=compress):
                c = self.fx.client()
                c.login('root', 'secret', compress=compress)
                self.assertEqual(c.compress, compress)
                fn(c)
                c.quit()

    def test_rows_with_null_and_empty_values(self):
        def check(c):
            r = c.query('SELECT /*!40001 SQL_NO_CACHE */ * FROM `db`.`t`')
            self.assertEqual([f['name'] for f in r.fields], ['id', 'v'])
            self.assertEqual(r.rows, [[b'1', b'a'], [b'2', None], [b'3', b'']])
            self.assertEqual(r.fields[0]['type'], 3)
            self.assertTrue(r.fields[0]['flags'] & 1)    # NOT NULL
            self.assertEqual(r.fields[1]['charsetnr'], 45)
        self.run_both(check)

    def test_row_larger_than_16_mib(self):
        def check(c):
            r = c.query('SELECT * FROM db.big')
            self.assertEqual(len(r.rows[0][0]), BIG)
            self.assertEqual(c.query('SELECT * FROM db.t').rows[0], [b'1', b'a'])
        self.run_both(check)

    def test_end_packet_without_ok_instead_of_eof(self):
        c = self.fx.client()
        c.login('root', 'secret', caps=0x1BEA205 & ~wire.CAP_OK_INSTEAD_OF_EOF)
        r = c.query('SHOW TABLES FROM db')
        self.assertEqual(r.rows, [[b't'], [b'big']])
        c.quit()

    def test_long_statement_from_the_client(self):
        # A statement of more than 16 MiB arrives in several packets.
        def check(c):
            text = 'SELECT * FROM db.t WHERE v = \'' + 'z' * (16 << 20) + '\''
            r = c.query(text)
            self.assertEqual(r.rows, [])
        self.run_both(check)

    def test_other_commands(self):
        def check(c):
            c.command(wire.COM_PING)
            self.assertEqual(c.read_packet()[0], 0)
            c.command(wire.COM_REFRESH, b'\x02')
            self.assertEqual(c.read_packet()[0], 0)
            c.command(wire.COM_INIT_DB, 'db')
            self.assertEqual(c.read_packet()[0], 0)
            c.command(wire.COM_INIT_DB, 'nosuch')
            self.assertEqual(c.read_packet()[:3], b'\xff\x19\x04')   # 1049
            c.command(wire.COM_STATISTICS)
            self.assertTrue(c.read_packet().startswith(b'Uptime'))
            c.command(30)
            self.assertEqual(c.read_packet()[:3], b'\xff\x17\x04')   # 1047
        self.run_both(check)

    def test_commands_are_logged_in_order(self):
        c = self.fx.client()
        c.login('root', 'secret')
        c.query('SET NAMES utf8')
        c.command(wire.COM_INIT_DB, 'db')
        c.read_packet()
        with self.assertRaises(ServerError):
            c.query('nonsense')
        c.quit()
        time.sleep(0.1)
        cmds = [(e['command'], e['text'], e.get('reply')) for e in self.fx.log()
                if 'command' in e]
        self.assertEqual(cmds, [('COM_QUERY', 'SET NAMES utf8', 'ok'),
                                ('COM_INIT_DB', 'db', 'ok'),
                                ('COM_QUERY', 'nonsense', 'error 1064'),
                                ('COM_QUIT', '', None)])

    def test_concurrent_connections(self):
        results = []

        def worker():
            c = self.fx.client()
            c.login('root', 'secret')
            for _ in range(20):
                results.append(len(c.query('SELECT * FROM db.t').rows))
            c.quit()
        threads = [threading.Thread(target=worker) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(10)
        self.assertEqual(results, [3] * 80)


class FaultTest(unittest.TestCase):
    def fault_server(self, fault):
        fx = ServerFixture(small_catalog(faults=[fault]))
        self.addCleanup(fx.stop)
        return fx

    def logged_in(self, fx, **kw):
        c = fx.client(timeout=5)
        c.login('root', 'secret', **kw)
        self.addCleanup(c.close)
        return c

    def test_latency_leaves_the_answers_alone(self):
        # --latency-ms only delays: results, errors and the session stay the
        # same (how long it sleeps is the benchmark's business).
        fx = ServerFixture(small_catalog(errors=[{'match': '^SHOW CREATE TABLE',
                                                  'errno': 1146}]), latency_ms=1)
        self.addCleanup(fx.stop)
        c = self.logged_in(fx)
        self.assertEqual(c.query('SELECT * FROM `db`.`t`').rows,
                         [[b'1', b'a'], [b'2', None], [b'3', b'']])
        with self.assertRaises(ServerError):
            c.query('SHOW CREATE TABLE `t`')
        self.assertEqual(c.query('SHOW TABLES FROM db').rows, [[b't'], [b'big']])
        self.assertEqual(subprocess.run(
            [sys.executable, os.path.join(HERE, 'nuvra_server.py'), '--latency-ms', '-1'],
            capture_output=True).returncode, 2)

    def test_injected_error(self):
        fx = ServerFixture(small_catalog(errors=[{'match': '^SHOW CREATE TABLE',
                                                  'errno': 1146, 'sqlstate': '42S02',
                                                  'message': "Table 'db.t' doesn't exist"}]))
        self.addCleanup(fx.stop)
        c = self.logged_in(fx)
        with self.assertRaises(ServerError) as cm:
            c.query('SHOW CREATE TABLE `t`')
        self.assertEqual((cm.exception.errno, cm.exception.sqlstate), (1146, '42S02'))
        self.assertEqual(c.query('SHOW TABLES FROM db').rows, [[b't'], [b'big']])

    def test_injected_error_on_other_commands(self):
        fx = ServerFixture(small_catalog(errors=[{'match': r'^\[COM_REFRESH\]', 'errno': 1227,
                                                  'sqlstate': '42000', 'message': 'denied'}]))
        self.addCleanup(fx.stop)
        c = self.logged_in(fx)
        c.command(wire.COM_REFRESH, b'\x02')
        self.assertEqual(c.read_packet()[:3], b'\xff\xcb\x04')     # 1227
        c.command(wire.COM_PING)
        self.assertEqual(c.read_packet()[0], 0)

    def test_truncated_packet(self):
        c = self.logged_in(self.fault_server({'match': 'FROM db.t', 'kind': 'truncate',
                                              'packet': 2}))
        with self.assertRaises(EOFError):
            c.query('SELECT * FROM db.t')

    def test_wrong_sequence_number(self):
        c = self.logged_in(self.fault_server({'match': 'SHOW', 'kind': 'bad_sequence'}))
        with self.assertRaises(AssertionError) as cm:
            c.query('SHOW DATABASES')
        self.assertIn('sequence 2, expected 1', str(cm.exception))

    def test_close_in_the_middle_of_a_result(self):
        for compress in (False, True):
            c = self.logged_in(self.fault_server({'kind': 'close_mid_result',
                                                  'after_rows': 2}), compress=compress)
            c.command(wire.COM_QUERY, 'SELECT * FROM db.t')
            packets = []
            with self.assertRaises(EOFError):
                while True:
                    packets.append(c.read_packet())
            # header, 2 column definitions, 2 rows (no end packet)
            self.assertEqual(len(packets), 5)
            self.assertEqual(packets[-1], b'\x012\xfb')

    def test_oversize_packet(self):
        c = self.logged_in(self.fault_server({'kind': 'oversize'}), max_packet=4096)
        c.command(wire.COM_QUERY, 'SHOW DATABASES')
        header = c.recv_exact(4)
        self.assertEqual(int.from_bytes(header[:3], 'little'), 4096)

    def test_delay(self):
        c = self.logged_in(self.fault_server({'match': 'DATABASES', 'kind': 'delay',
                                              'seconds': 0.5}))
        start = time.monotonic()
        self.assertEqual(c.query('SHOW DATABASES').rows, [[b'db']])
        self.assertGreaterEqual(time.monotonic() - start, 0.45)

    def test_close_instead_of_reply_only_once(self):
        fx = self.fault_server({'match': 'DATABASES', 'kind': 'close', 'times': 1})
        c = self.logged_in(fx)
        with self.assertRaises(EOFError):
            c.query('SHOW DATABASES')
        c2 = self.logged_in(fx)
        self.assertEqual(c2.query('SHOW DATABASES').rows, [[b'db']])

    def test_greeting_faults(self):
        fx = self.fault_server({'on': 'greeting', 'kind': 'error', 'errno': 1040,
                                'message': 'Too many connections', 'times': 1})
        c = fx.client()
        with self.assertRaises(ServerError) as cm:
            c.read_greeting()
        self.assertEqual(cm.exception.errno, 1040)
        c.close()
        self.logged_in(fx)     # the next connection is served normally


class Sha2AndTlsTest(unittest.TestCase):
    """The SHA-256 methods and TLS (need the cryptography module)."""

    @classmethod
    def setUpClass(cls):
        cls.keydir = tempfile.TemporaryDirectory()
        cat = C.Catalog({'accounts': [
            {'user': 'sha', 'password': 'pw1', 'method': auth.SHA256},
            {'user': 'cache', 'password': 'pw2', 'method': auth.CACHING_SHA2},
            {'user': 'warm', 'password': 'pw3', 'method': auth.CACHING_SHA2, 'cached': True},
            {'user': 'empty', 'password': '', 'method': auth.SHA256},
            {'user': 'root', 'password': 'secret'}],
            'databases': [{'name': 'db'}]})
        cls.fx = ServerFixture(cat, tls=True, key_dir=cls.keydir.name)
        cls.ca = os.path.join(cls.keydir.name, 'ca.pem')
        cls.fx.server.keys.tls_files()

    @classmethod
    def tearDownClass(cls):
        cls.fx.stop()
        cls.keydir.cleanup()

    def login(self, user, password, path=None, **kw):
        c = Client(self.fx.port) if path is None else Client(path=path)
        c.login(user, password, **kw)
        self.assertEqual(c.query('SHOW DATABASES').rows, [[b'db']])
        c.quit()
        return c

    def test_native_inside_tls(self):
        c = self.login('root', 'secret', tls_ca=self.ca)
        self.assertTrue(c.tls)
        logins = [e for e in self.fx.log() if e.get('event') == 'login']
        self.assertTrue(logins[-1]['tls'])

    def test_sha256_over_tcp_asks_for_the_key(self):
        self.login('sha', 'pw1', method=auth.SHA256)
        c = Client(self.fx.port)
        with self.assertRaises(ServerError):
            c.login('sha', 'wrong', method=auth.SHA256)
        c.close()

    def test_sha256_inside_tls_and_empty_password(self):
        self.login('sha', 'pw1', method=auth.SHA256, tls_ca=self.ca)
        self.login('empty', '', method=auth.SHA256)

    def test_sha256_by_switch_with_the_key_file(self):
        with open(os.path.join(self.keydir.name, 'public_key.pem'), 'rb') as f:
            pem = f.read()
        c = self.login('sha', 'pw1', public_key=pem)
        self.assertEqual(c.switched_to, auth.SHA256)

    def test_caching_full_then_fast(self):
        c = Client(self.fx.port)
        with self.assertRaises(ServerError):
            c.login('cache', 'bad', method=auth.CACHING_SHA2)
        c.close()
        c = self.login('cache', 'pw2', method=auth.CACHING_SHA2)
        self.assertFalse(c.fast_path)
        c = self.login('cache', 'pw2', method=auth.CACHING_SHA2)
        self.assertTrue(c.fast_path)

    def test_caching_over_socket_and_tls(self):
        c = self.login('warm', 'pw3', method=auth.CACHING_SHA2)
        self.assertTrue(c.fast_path)
        self.fx.server.sha2_cache.clear()
        c = self.login('cache', 'pw2', path=self.fx.sock_path, method=auth.CACHING_SHA2)
        self.assertFalse(c.fast_path)
        self.fx.server.sha2_cache.clear()
        c = self.login('cache', 'pw2', method=auth.CACHING_SHA2, tls_ca=self.ca)
        self.assertFalse(c.fast_path)


class SessionTrackTest(unittest.TestCase):
    def test_changes_are_reported_in_ok_packets(self):
        fx = ServerFixture(small_catalog(), session_track=True)
        self.addCleanup(fx.stop)
        c = fx.client()
        c.login('root', 'secret')

        def state(ok):
            pos = 1
            for _ in range(2):
                _, pos = wire.read_lenenc_int(ok, pos)
            status = int.from_bytes(ok[pos:pos + 2], 'little')
            pos += 4
            _, pos = wire.read_lenenc_str(ok, pos)            # message
            if not status & wire.SRV_STATE_CHANGED:
                return None
            block, pos = wire.read_lenenc_str(ok, pos)
            self.assertEqual(pos, len(ok))
            entries, i = [], 0
            while i < len(block):
                kind, i = wire.read_lenenc_int(block, i)
                n, i = wire.read_lenenc_int(block, i)
                data, i = block[i:i + n], i + n
                vals, j = [], 0
                while j < len(data):
                    v, j = wire.read_lenenc_str(data, j)
                    vals.append(v)
                entries.append((kind, vals))
            return entries
        self.assertEqual(state(c.query('SET NAMES latin1')),
                         [(0, [b'character_set_client', b'latin1']),
                          (0, [b'character_set_connection', b'latin1']),
                          (0, [b'character_set_results', b'latin1'])])
        self.assertEqual(state(c.query("SET SESSION character_set_results = 'binary'")),
                         [(0, [b'character_set_results', b'binary'])])
        self.assertEqual(state(c.query('use db')), [(1, [b'db'])])
        self.assertIsNone(state(c.query('SET SQL_QUOTE_SHOW_CREATE=1')))
        c.quit()


class BulkTest(unittest.TestCase):
    def test_generated_rows_are_streamed_from_the_cache(self):
        from nuvra_testserver import bulk
        rows = bulk.generate_rows(1500, 5)
        self.assertEqual(rows, bulk.generate_rows(1500, 5))
        self.assertNotEqual(rows, bulk.generate_rows(1500, 6))
        nulls = sum(v is None for r in rows for v in r[1:])
        self.assertTrue(0.07 < nulls / (1500 * 7) < 0.13, nulls)
        fx = ServerFixture(C.Catalog({'databases': [bulk.bulk_database(1500, 5)]}))
        self.addCleanup(fx.stop)
        for compress in (False, True):
            c = fx.client()
            c.login(compress=compress)
            for _ in range(2):       # the second answer comes from the rendered cache
                r = c.query('SELECT /*!40001 SQL_NO_CACHE */ * FROM `bench`.`t`')
                self.assertEqual(r.rows, rows)
            c.quit()
        self.assertEqual(len(fx.server.catalog.databases[0].tables[0]._rendered), 1)


class GarbageTest(unittest.TestCase):
    def test_broken_clients_do_not_stop_the_server(self):
        fx = ServerFixture(small_catalog())
        self.addCleanup(fx.stop)
        for junk in (b'', b'\x01\x00\x00\x01', b'\x05\x00\x00\x01\x00\x00\x00\x00\x00',
                     b'\xff\xff\xff\x01' + b'x' * 100):
            c = fx.client()
            c.read_greeting()
            c.sock.sendall(junk)
            c.sock.shutdown(socket.SHUT_WR)
            try:
                while c.sock.recv(4096):
                    pass
            except OSError:
                pass
            c.close()
        c = fx.client()
        c.login('root', 'secret')
        self.assertEqual(c.query('SHOW DATABASES').rows, [[b'db']])
        c.quit()


class FramingTest(unittest.TestCase):
    def test_frame_sizes(self):
        cases = [(0, [0]), (10, [10]), (0xFFFFFF, [0xFFFFFF, 0]),
                 (0xFFFFFF + 1, [0xFFFFFF, 1]), (2 * 0xFFFFFF, [0xFFFFFF, 0xFFFFFF, 0])]
        for size, lengths in cases:
            with self.subTest(size=size):
                data, seq = wire.frame(b'a' * size, 5)
                got, pos, s = [], 0, 5
                while pos < len(data):
                    n = int.from_bytes(data[pos:pos + 3], 'little')
                    self.assertEqual(data[pos + 3], s & 0xFF)
                    got.append(n)
                    pos += 4 + n
                    s += 1
                self.assertEqual(got, lengths)
                self.assertEqual(seq, 5 + len(lengths))

    def test_lenenc(self):
        for n, enc in ((250, b'\xfa'), (251, b'\xfc\xfb\x00'), (65535, b'\xfc\xff\xff'),
                       (65536, b'\xfd\x00\x00\x01'), (1 << 24, b'\xfe' + (1 << 24).to_bytes(8, 'little'))):
            self.assertEqual(wire.lenenc_int(n), enc)
            self.assertEqual(wire.read_lenenc_int(enc, 0), (n, len(enc)))
        self.assertEqual(wire.read_lenenc_int(b'\xfb', 0), (None, 1))
        with self.assertRaises(wire.ProtocolError):
            wire.read_lenenc_int(b'\xfc\x01', 0)

    def test_compression_threshold(self):
        raw49 = wire.compress_frame(b'a' * 49, 0)[0]
        self.assertEqual(raw49[4:7], b'\0\0\0')
        deflated = wire.compress_frame(b'a' * 50, 0)[0]
        self.assertEqual(int.from_bytes(deflated[4:7], 'little'), 50)
        noisy = os.urandom(60)
        self.assertEqual(wire.compress_frame(noisy, 0)[0][7:], noisy)


class CommandLineTest(unittest.TestCase):
    """The server as a process: port file, Unix socket, SIGTERM, idle exit."""

    def start(self, *args):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        port_file = os.path.join(tmp.name, 'port')
        p = subprocess.Popen([sys.executable, os.path.join(HERE, 'nuvra_server.py'),
                              '--catalog', os.path.join(HERE, 'fixtures', 'minimal.json'),
                              '--port-file', port_file] + list(args),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        def cleanup():
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()
            p.stderr.close()
        self.addCleanup(cleanup)
        deadline = time.monotonic() + 10
        while not os.path.exists(port_file):
            self.assertIsNone(p.poll(), p.stderr.read() if p.poll() is not None else '')
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        with open(port_file) as f:
            return p, int(f.read()), tmp.name

    def test_sigterm_stops_it(self):
        p, port, _ = self.start()
        c = Client(port)
        c.login()
        self.assertEqual(c.query('SHOW TABLES FROM db').rows, [[b't1']])
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=10), 0)
        self.assertEqual(p.stdout.read(), b'port %d\n' % port)
        c.close()

    def test_idle_timeout(self):
        p, port, _ = self.start('--idle-timeout', '0.5')
        self.assertEqual(p.wait(timeout=10), 0)

    def test_bad_catalog_is_reported(self):
        r = subprocess.run([sys.executable, os.path.join(HERE, 'nuvra_server.py'),
                            '--catalog-json', '{"databases": [{"name": "d", "tables": '
                            '[{"name": "t", "columns": ["`a` int"], "rows": [[1, 2]]}]}]}'],
                           capture_output=True, timeout=10)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b'a row has 2 values for 1 columns', r.stderr)


if __name__ == '__main__':
    unittest.main()
