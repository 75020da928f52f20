"""The case runner, driven with a stand-in program instead of nuvradump.

The stand-in (written below into a temporary file) prints its arguments,
can exit with a given status, and can log in to the test server and send
statements, so every kind of expectation can be checked for passing and for
failing without the real program.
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


class RunnerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.fake = os.path.join(cls.tmp.name, 'fake')
        with open(cls.fake, 'w') as f:
            f.write(FAKE)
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


if __name__ == '__main__':
    unittest.main()
