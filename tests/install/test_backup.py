"""nuvra-backup from a staged install, run as cron runs it (env -i
PATH=/usr/bin:/bin): a good run writes a complete mode 0600 backup and
rotates; a wrong password, a server killed in the middle of the dump, a full
disk and a signal each end with the dump's status (or the signal's), leave
the old backups as they were and no temporary file behind."""

import glob
import os
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from install_support import ENV, run

SOURCE = ENV['NUVRA_SOURCE_DIR']
BUILD = ENV['NUVRA_BUILD_DIR']
PREFIX = ENV['NUVRA_INSTALL_PREFIX'].rstrip('/')
SERVER = os.path.join(SOURCE, 'tests', 'server', 'nuvra_server.py')
SHOP = os.path.join(SOURCE, 'tests', 'server', 'fixtures', 'shop.json')
CRON_ENV = {'PATH': '/usr/bin:/bin'}
BIG_ROWS = '3000000'  # long enough to be stopped in the middle


class Server:
    def __init__(self, tmp, *args):
        self.port_file = os.path.join(tmp, 'port-%d' % time.monotonic_ns())
        self.proc = subprocess.Popen(
            [sys.executable, SERVER, '--port', '0', '--port-file', self.port_file,
             '--idle-timeout', '120'] + list(args),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not os.path.exists(self.port_file):
            assert self.proc.poll() is None and time.monotonic() < deadline, 'no server'
            time.sleep(0.02)
        with open(self.port_file) as f:
            self.port = f.read().strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def snapshot(directory):
    """name -> (mode, content) of every entry, hidden ones included."""
    out = {}
    for name in os.listdir(directory):
        path = os.path.join(directory, name)
        with open(path, 'rb') as f:
            out[name] = (stat.S_IMODE(os.stat(path).st_mode), f.read())
    return out


class BackupScript(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='nuvra-backup-')
        stage = os.path.join(cls.tmp.name, 'stage')
        out = run([ENV['NUVRA_CMAKE'], '--install', BUILD],
                  env=dict(os.environ, DESTDIR=stage))
        assert out.returncode == 0, out.stdout + out.stderr
        cls.script = stage + PREFIX + '/bin/nuvra-backup'
        cls.shop = Server(cls.tmp.name, '--catalog', SHOP, '--catalog-json',
                          '{"accounts": [{"user": "root", "password": "secret"}]}')
        cls.big = cls.big_server()

    @classmethod
    def big_server(cls):
        # The rendered rows (about 1 GB) stay in the test's directory: a
        # killed server cannot remove them itself.
        return Server(cls.tmp.name, '--stream-tables', '1', '--stream-rows', BIG_ROWS,
                      '--stream-dir', os.path.join(cls.tmp.name, 'stream'))

    @classmethod
    def tearDownClass(cls):
        cls.shop.stop()
        cls.big.stop()
        cls.tmp.cleanup()

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.tmp.name, prefix='backups-')
        os.rmdir(self.dir)  # the script makes it

    def dump_args(self, server, *more, password='secret'):
        args = ['--no-defaults', '--host=127.0.0.1', '--port=' + server.port, '--user=root']
        if password:
            args.append('--password=' + password)
        return args + list(more)

    def backup(self, *args, dump=(), shell_prefix=''):
        cmd = [self.script, '--dir=' + self.dir] + list(args) + ['--'] + list(dump)
        if shell_prefix:
            cmd = ['/bin/bash', '-c', shell_prefix + ' exec "$@"', 'bash'] + cmd
        return subprocess.run(['env', '-i', 'PATH=/usr/bin:/bin'] + cmd,
                              capture_output=True, text=True, env=CRON_ENV, timeout=300)

    def good_backup(self, *args):
        out = self.backup(*args, dump=self.dump_args(self.shop, '--databases', 'shop'))
        self.assertEqual(out.returncode, 0, out.stderr)
        return out

    def assert_backups(self, before):
        """The directory holds exactly what it held before: no temporary file."""
        self.assertEqual(snapshot(self.dir), before)

    def decompress(self, name):
        tool = 'zstd' if name.endswith('.zst') else 'gzip'
        out = subprocess.run([tool, '-dc', os.path.join(self.dir, name)], capture_output=True)
        self.assertEqual(out.returncode, 0)
        return out.stdout

    def test_good_run_is_complete_and_private(self):
        self.good_backup()
        self.assertEqual(stat.S_IMODE(os.stat(self.dir).st_mode), 0o700)
        names = os.listdir(self.dir)
        self.assertEqual(len(names), 1, names)
        self.assertRegex(names[0], r'^all-\d{8}-\d{6}\.sql\.zst$')
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.dir, names[0])).st_mode), 0o600)
        text = self.decompress(names[0])
        self.assertIn(b'CREATE TABLE `orders`', text)
        self.assertRegex(text.rstrip(b'\n').split(b'\n')[-1], rb'^-- Dump completed')

    def test_gzip_when_asked(self):
        self.good_backup('--compress=gzip', '--name=shop')
        [name] = os.listdir(self.dir)
        self.assertRegex(name, r'^shop-\d{8}-\d{6}\.sql\.gz$')
        self.assertIn(b'-- Dump completed', self.decompress(name))

    def test_failures_keep_the_old_backups(self):
        self.good_backup()
        before = snapshot(self.dir)
        cases = [
            ('wrong password', {}, self.dump_args(self.shop, '--databases', 'shop',
                                                  password='wrong'), 2, 'Access denied'),
            ('server unreachable', {}, ['--no-defaults', '--host=127.0.0.1', '--port=1',
                                        '--user=root', 'shop'], 2, "Can't connect"),
            ('unknown option', {}, ['--no-defaults', '--no-such-option', 'shop'], 2,
             'unknown option'),
            ('file-size limit', {'shell_prefix': 'ulimit -f 64;'},
             self.dump_args(self.big, password=None) + ['bench'], 5, 'Got errno'),
        ]
        for what, kw, dump, status, message in cases:
            with self.subTest(what):
                out = self.backup(dump=dump, **kw)
                self.assertEqual(out.returncode, status, out.stderr)
                self.assertIn(message, out.stderr)
                self.assertIn('no backup was written', out.stderr)
                self.assert_backups(before)

    def stop_in_the_middle(self, stop, status):
        """Runs a dump of the big table, calls stop(process) once the
        compressor has written some of it, and checks the outcome."""
        self.good_backup()
        before = snapshot(self.dir)
        cmd = ['env', '-i', 'PATH=/usr/bin:/bin', self.script, '--dir=' + self.dir, '--',
               ] + self.dump_args(self.big, password=None) + ['bench']
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True, env=CRON_ENV)
        deadline = time.monotonic() + 120
        while True:
            parts = glob.glob(os.path.join(self.dir, '.nuvra-backup.*', '*.sql.zst'))
            if parts and os.path.getsize(parts[0]) > 4096:
                break
            self.assertIsNone(proc.poll(), 'the dump ended before it was stopped')
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        stop(proc)
        err = proc.communicate(timeout=120)[1]
        self.assertEqual(proc.returncode, status, err)
        self.assertIn('no backup was written', err)
        self.assert_backups(before)
        return err

    def test_server_killed_mid_dump(self):
        big = self.big
        try:
            err = self.stop_in_the_middle(lambda p: big.proc.kill(), 3)
            self.assertIn('Lost connection', err)
        finally:
            big.stop()
            type(self).big = self.big_server()

    def test_signal_stops_the_run(self):
        # "env" has exec'd the script: the signal reaches the script.
        self.stop_in_the_middle(lambda p: p.send_signal(signal.SIGTERM), 143)

    def test_full_disk(self):
        disk = os.path.join(self.tmp.name, 'disk')
        os.makedirs(disk, exist_ok=True)
        mounted = run(['mount', '-t', 'tmpfs', '-o', 'size=256k,mode=0700', 'tmpfs', disk])
        if mounted.returncode != 0:
            self.skipTest('no tmpfs can be mounted here (the file-size limit stands in)')
        self.dir = os.path.join(disk, 'backups')
        try:
            self.good_backup()
            before = snapshot(self.dir)
            out = self.backup(dump=self.dump_args(self.big, password=None) + ['bench'])
            self.assertEqual(out.returncode, 5, out.stderr)
            self.assertIn('Got errno', out.stderr)
            self.assert_backups(before)
        finally:
            run(['umount', disk])

    def test_rotation_keeps_the_newest(self):
        os.makedirs(self.dir, mode=0o700)
        old = ['all-20200101-000000.sql.zst', 'all-20200102-000000.sql.gz',
               'all-20200103-000000.sql.zst']
        others = ['shop-20190101-000000.sql.zst', 'notes.txt']
        for name in old + others:
            with open(os.path.join(self.dir, name), 'w') as f:
                f.write('x')
        # What a run killed with SIGKILL leaves.
        os.makedirs(os.path.join(self.dir, '.nuvra-backup.dead'))
        self.good_backup('--keep=3')
        names = sorted(os.listdir(self.dir))
        new = sorted(set(names) - set(old + others))
        self.assertEqual(len(new), 1, names)
        self.assertEqual(names, sorted(old[1:] + others + new))
        # By age: all but the newest go; other names stay.
        for name in old[1:]:
            os.utime(os.path.join(self.dir, name), (0, 0))
        self.good_backup('--max-age=1', '--keep=99')
        names = sorted(os.listdir(self.dir))
        self.assertEqual(len([n for n in names if n.startswith('all-')]), 2, names)
        self.assertTrue(set(others) <= set(names))
        # --keep=1 never leaves the directory without the newest.
        self.assertEqual(self.backup('--keep=0').returncode, 1)
        time.sleep(1)
        self.good_backup('--keep=1')
        self.assertEqual(len([n for n in os.listdir(self.dir) if n.startswith('all-')]), 1)

    def test_refuses_what_breaks_the_check(self):
        for dump in (['--result-file=x.sql'], ['--tab=/tmp'], ['--compact']):
            with self.subTest(dump=dump):
                out = self.backup(dump=dump)
                self.assertEqual(out.returncode, 1)
                self.assertIn('cannot be used here', out.stderr)
        self.assertFalse(os.path.exists(self.dir) and os.listdir(self.dir))


if __name__ == '__main__':
    unittest.main()
