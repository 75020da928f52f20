"""The case runner, driven with a stand-in program instead of nuvradump.

The stand-in (written below into a temporary file) prints its arguments,
can exit with a given status, and can log in to the test server and send
statements, so every kind of expectation can be checked for passing and for
failing without the real program.  A second stand-in opens several
connections in a scripted interleaving, for the expectations about
connections, their lock and snapshot state and their order.
"""

import io
import os
import sys
import tempfile
import textwrap
import unittest
from contextlib import redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'server'))

import run_case  # noqa: E402

FAKE = textwrap.dedent('''\
    #!%s
    """Stand-in: [--exit N] [--err TEXT] [--port P --query SQL ...] [--write PATH TEXT]
    [--copy-stdin PATH] [--umask] words"""
    import os
    import sys
    sys.path.insert(0, %r)
    from testclient import Client
    args = sys.argv[1:]
    code, port, queries, out = 0, None, [], []
    while args:
        a = args.pop(0)
        if a == '--exit': code = int(args.pop(0))
        elif a == '--err': sys.stderr.write(args.pop(0) + '\\n')
        elif a == '--tty': sys.stderr.write('tty=%%s\\r\\n' %% os.isatty(2))
        elif a == '--port': port = int(args.pop(0))
        elif a == '--query': queries.append(args.pop(0))
        elif a == '--write':
            path = args.pop(0)
            open(path, 'w').write(args.pop(0))
        elif a == '--copy-stdin': open(args.pop(0), 'w').write(sys.stdin.read())
        elif a == '--umask':
            mask = os.umask(0)
            out.append('%%04o' %% mask)
        else: out.append(a)
    if port:
        c = Client(port)
        c.login()
        for q in queries:
            r = c.query(q)
            for row in getattr(r, 'rows', []):
                out.append(','.join('NULL' if v is None else v.decode() for v in row))
        c.quit()
    sys.stdout.write('\\n'.join(out) + ('\\n' if out else ''))
    sys.exit(code)
''') % (sys.executable, os.path.join(HERE, '..', 'server'))


class StandInTest(unittest.TestCase):
    """Runs case texts against the stand-in program `FAKE_SOURCE`."""
    FAKE_SOURCE = FAKE

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.fake = os.path.join(cls.tmp.name, 'fake')
        with open(cls.fake, 'w') as f:
            f.write(cls.FAKE_SOURCE)
        os.chmod(cls.fake, 0o755)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_text(self, text, programs=None):
        path = os.path.join(self.tmp.name, 'x.case')
        with open(path, 'w') as f:
            f.write(text)
        buf = io.StringIO()
        with redirect_stdout(buf):
            result = run_case.run_case(path, self.fake, programs=programs)
        return result, buf.getvalue()


class RunnerTest(StandInTest):

    def test_stdout_stderr_exit(self):
        ok = textwrap.dedent('''\
            <case>
            args: hello --err oops --exit 3
            exit: 3
            </case>
            <stdout>
            hello
            </stdout>
            <stderr-contains>
            oops
            </stderr-contains>
            ''')
        self.assertEqual(self.run_text(ok)[0], 'pass')
        result, out = self.run_text(ok.replace('hello\n</stdout>', 'bye\n</stdout>'))
        self.assertEqual(result, 'fail')
        self.assertIn('-bye\n+hello', out)
        result, out = self.run_text(ok.replace('exit: 3', 'exit: 0'))
        self.assertIn('exit status 3, expected 0', out)

    def test_queries_modes_and_placeholders(self):
        case = textwrap.dedent('''\
            <case>
            catalog: minimal.json
            args: --port %%PORT%% --query "SHOW TABLES FROM db" --query "SELECT * FROM db.t1"
            </case>
            <queries mode="%s">
            %s
            </queries>
            <stdout>
            t1
            1,one
            2,NULL
            </stdout>
            ''')
        cases = [('exact', 'SHOW TABLES FROM db\nSELECT * FROM db.t1', 'pass'),
                 ('exact', 'SELECT * FROM db.t1', 'fail'),
                 ('subsequence', 'SELECT * FROM db.t1', 'pass'),
                 ('subsequence', 'SELECT * FROM db.t1\nSHOW TABLES FROM db', 'fail'),
                 ('contains', 'SHOW TABLES FROM db', 'pass'),
                 ('absent', 'SHOW DATABASES', 'pass'),
                 ('absent', 'SHOW TABLES FROM db', 'fail')]
        for mode, lines, want in cases:
            with self.subTest(mode=mode, lines=lines):
                self.assertEqual(self.run_text(case % (mode, lines))[0], want)

    def test_filters_files_and_xfail(self):
        case = textwrap.dedent('''\
            <case>
            args: "run at 12:34:56" --write %%TMPDIR%%/f.txt content
            %s
            </case>
            <filter>
            s/\\d\\d:\\d\\d:\\d\\d/TIME/
            </filter>
            <stdout>
            run at TIME
            </stdout>
            <file name="f.txt" nonewline="yes">
            content
            </file>
            <no-file name="g.txt"/>
            ''')
        self.assertEqual(self.run_text(case % '')[0], 'pass')
        self.assertEqual(self.run_text(case % 'xfail: not yet')[0], 'xpass')
        broken = case.replace('<no-file name="g.txt"/>', '<no-file name="f.txt"/>')
        self.assertEqual(self.run_text(broken % 'xfail: not yet')[0], 'xfail')
        self.assertEqual(self.run_text(case % 'skip: no reason')[0], 'skip')

    def test_pty_gives_standard_error_a_terminal_in_raw_mode(self):
        case = textwrap.dedent('''\
            <case>
            args: --tty out
            %s
            </case>
            <stdout>
            out
            </stdout>
            <filter stream="stderr">
            s/\\r/<CR>/
            </filter>
            <stderr>
            tty=%s<CR>
            </stderr>
            ''')
        self.assertEqual(self.run_text(case % ('pty: yes', 'True'))[0], 'pass')
        self.assertEqual(self.run_text(case % ('', 'False'))[0], 'pass')
        self.assertEqual(self.run_text(case % ('pty: yes', 'False'))[0], 'fail')

    def test_before_steps_program_and_umask(self):
        # A before step of another program reads an input file as its
        # standard input and leaves a file the program under test then reads.
        case = textwrap.dedent('''\
            <case>
            before: other --copy-stdin %%TMPDIR%%/copy.txt <in.txt
            before: nuvradump --write %%TMPDIR%%/second.txt two
            program: %s
            args: --umask shown
            umask: 0027
            </case>
            <input name="in.txt">
            given on stdin
            </input>
            <stdout>
            0027
            shown
            </stdout>
            <file name="copy.txt">
            given on stdin
            </file>
            <file name="second.txt" nonewline="yes">
            two
            </file>
            ''')
        programs = {'other': self.fake}
        self.assertEqual(self.run_text(case % 'other', programs)[0], 'pass')
        self.assertEqual(self.run_text(case % 'nuvradump', programs)[0], 'pass')
        result, out = self.run_text(case % 'missing', programs)
        self.assertEqual(result, 'fail')
        self.assertIn("unknown program 'missing'", out)
        failing = case.replace('--write %%TMPDIR%%/second.txt two', '--err broke --exit 3')
        result, out = self.run_text(failing % 'other', programs)
        self.assertEqual(result, 'fail')
        self.assertIn('ended with status 3', out)
        self.assertIn('broke', out)

    def test_xml_documents_are_read_by_a_parser(self):
        # The stand-in writes its words one per line, so a first word that is
        # the declaration makes its output an XML document.
        decl = "'<?xml version=\"1.0\"?>' "
        file_doc = "--write %TMPDIR%/out.xml '<?xml version=\"1.0\"?><nuvradump>BODY</nuvradump>' "
        cases = [
            (decl + '"<nuvradump>" "<f>a &amp; b</f>" "</nuvradump>"', 0, 'pass', None),
            (decl + '"<nuvradump>" "<f>a & b</f>" "</nuvradump>"', 0, 'fail',
             'xmllint rejects the XML document on standard output'),
            (decl + '"<nuvradump>" "<f>\x01</f>" "</nuvradump>"', 0, 'fail', None),
            # cut short by an error: not a whole document, not parsed
            (decl + '"<nuvradump>" "<f>" --exit 2', 2, 'pass', None),
            # a run that failed but still closed its document is parsed
            (decl + '"<nuvradump>" "<f>" "</nuvradump>" --exit 2', 2, 'fail', None),
            (decl + '"<nuvradump>" "<f>"', 0, 'fail', None),
            (file_doc.replace('BODY', '<f>ok</f>'), 0, 'pass', None),
            (file_doc.replace('BODY', '<f>'), 0, 'fail',
             'xmllint rejects the XML document on file out.xml'),
            # no declaration: not an XML output
            ('"<nuvradump>" "<f>"', 0, 'pass', None),
        ]
        for args, code, want, message in cases:
            with self.subTest(args=args):
                result, out = self.run_text('<case>\nargs: %s\nexit: %d\n</case>\n'
                                            % (args, code))
                self.assertEqual(result, want, out)
                if message:
                    self.assertIn(message, out)

    def test_bad_case_files(self):
        for text in ('no case section at all\n', '<case>\nbogus: 1\n</case>\n',
                     '<case>\nargs: x\n</case>\n<stdout>\nunclosed\n'):
            with self.subTest(text=text):
                path = os.path.join(self.tmp.name, 'bad.case')
                with open(path, 'w') as f:
                    f.write(text)
                with self.assertRaises(run_case.CaseError):
                    run_case.Case(path)

    def test_filter_parsing(self):
        rx, repl = run_case.parse_filter('s|a/b|c\\|d|')
        self.assertEqual(rx.sub(repl, 'xa/by'), 'xc|dy')
        with self.assertRaises(run_case.CaseError):
            run_case.parse_filter('s/only-one/')


# Stand-in: --port P, then "K:SQL" words; connection K (numbered by first
# use, as the server numbers them) is opened when first named.
FAKE_CONNECTIONS = textwrap.dedent('''\
    #!%s
    import sys
    sys.path.insert(0, %r)
    from testclient import Client
    args = sys.argv[1:]
    port = int(args[1])
    conns = {}
    for word in args[2:]:
        k, _, sql = word.partition(':')
        if k not in conns:
            conns[k] = Client(port)
            conns[k].login()
        conns[k].query(sql)
    for k in sorted(conns):
        conns[k].quit()
''') % (sys.executable, os.path.join(HERE, '..', 'server'))

LOCK = 'FLUSH TABLES WITH READ LOCK'
SNAP = 'START TRANSACTION WITH CONSISTENT SNAPSHOT'
ROWS = 'SELECT * FROM `db1`.`t1`'

CATALOG = ('{"databases": [{"name": "db1", "tables": ['
           '{"name": "t1", "columns": ["`a` int"], "rows": [[1]]}, '
           '{"name": "t2", "columns": ["`b` int"], "rows": [[2]]}]}]}')

# Main connection 1 locks; 2 and 3 take their snapshots; 1 unlocks; rows.
GOOD = ['1:' + LOCK, '2:' + SNAP, '3:' + SNAP, '1:SHOW MASTER STATUS', '1:UNLOCK TABLES',
        '3:' + ROWS, '2:SELECT * FROM `db1`.`t2`']
# The same with connection 3's snapshot after the unlock.
LATE = ['1:' + LOCK, '2:' + SNAP, '1:SHOW MASTER STATUS', '1:UNLOCK TABLES', '3:' + SNAP,
        '3:' + ROWS, '2:SELECT * FROM `db1`.`t2`']



class ConnectionsTest(StandInTest):
    """The runner's view of several connections: <queries conn=...>, each,
    sort, state, and <order>."""
    FAKE_SOURCE = FAKE_CONNECTIONS

    def run_case(self, script, body):
        args = ' '.join("'%s'" % w for w in script)
        return self.run_text('<case>\nargs: --port %%PORT%% %s\n</case>\n<catalog>\n%s\n'
                             '</catalog>\n%s' % (args, CATALOG, textwrap.dedent(body)))

    def assertPasses(self, script, body):
        result, out = self.run_case(script, body)
        self.assertEqual(result, 'pass', out)

    def assertFails(self, script, body, message):
        result, out = self.run_case(script, body)
        self.assertEqual(result, 'fail', out)
        self.assertIn(message, out)

    def test_default_view_is_every_command_in_log_order(self):
        self.assertPasses(GOOD, '<queries>\n%s\n</queries>\n'
                          % '\n'.join(w.split(':', 1)[1] for w in GOOD))

    def test_one_connection_and_each_connection(self):
        self.assertPasses(GOOD, '''\
            <queries conn="1">
            FLUSH TABLES WITH READ LOCK
            SHOW MASTER STATUS
            UNLOCK TABLES
            </queries>
            <queries conn="2-" each="yes" mode="subsequence">
            START TRANSACTION WITH CONSISTENT SNAPSHOT
            </queries>
            <queries conn="2,3" sort="yes" filter="^SELECT">
            SELECT * FROM `db1`.`t1`
            SELECT * FROM `db1`.`t2`
            </queries>
            <queries conn="2-3" mode="absent">
            UNLOCK TABLES
            </queries>
            ''')
        self.assertFails(GOOD, '''\
            <queries conn="2-" each="yes" filter="^SELECT">
            SELECT * FROM `db1`.`t1`
            </queries>
            ''', 'connection 2: statements differ')
        self.assertFails(GOOD, '<queries conn="4-" each="yes">\n</queries>\n',
                         'no connection of the set 4- logged in')
        self.assertFails(GOOD, '<queries conn="two">\n</queries>\n', 'bad connection set')

    def test_state_of_each_command(self):
        self.assertPasses(GOOD, '''\
            <queries state="yes">
            FLUSH TABLES WITH READ LOCK [lock=1 snapshots=0]
            START TRANSACTION WITH CONSISTENT SNAPSHOT [lock=1 snapshot]
            START TRANSACTION WITH CONSISTENT SNAPSHOT [lock=1 snapshot]
            SHOW MASTER STATUS [lock=1]
            UNLOCK TABLES [lock=1 snapshots=2]
            SELECT * FROM `db1`.`t1` [snapshot]
            SELECT * FROM `db1`.`t2` [snapshot]
            </queries>
            ''')
        self.assertFails(LATE, '''\
            <queries conn="2-" each="yes" state="yes" filter="^START">
            START TRANSACTION WITH CONSISTENT SNAPSHOT [lock=1 snapshot]
            </queries>
            ''', 'connection 3: statements differ')

    def test_order_across_connections(self):
        order = '''\
            <order>
            1: FLUSH TABLES WITH READ LOCK
            2-: START TRANSACTION WITH CONSISTENT SNAPSHOT
            1: UNLOCK TABLES
            </order>
            '''
        self.assertPasses(GOOD, order)
        self.assertFails(LATE, order, "order: '1: UNLOCK TABLES' came before "
                                      "'2-: START TRANSACTION WITH CONSISTENT SNAPSHOT'")
        self.assertFails(GOOD[:2] + GOOD[3:], '''\
            <order>
            1,3: SELECT * FROM `db1`.`t1`
            </order>
            ''', "order: connection 1 did not send 'SELECT * FROM `db1`.`t1`'")
        self.assertFails(GOOD, '<order>\nSELECT 1\n</order>\n', '<order> lines look like')

    def test_order_with_any_connection_of_a_set(self):
        # Only connection 3 reads t1: senders="any" asks for some sender.
        anyof = '<order senders="any">\n%s\n</order>\n'
        self.assertPasses(GOOD, anyof % ('1: UNLOCK TABLES\n2-: ' + ROWS))
        self.assertFails(GOOD, '<order>\n2-: %s\n</order>\n' % ROWS,
                         'order: connection 2 did not send')
        self.assertFails(GOOD, anyof % '2-: SELECT 2', "order: no connection of 2- sent 'SELECT 2'")
        self.assertFails(GOOD, anyof % ('2-: %s\n1: UNLOCK TABLES' % ROWS), 'came before')


if __name__ == '__main__':
    unittest.main()
