"""The case runner's view of several connections: <queries conn=...>, each,
sort, state, and <order>, driven by a stand-in that opens connections in a
scripted interleaving."""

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

# Stand-in: --port P, then "K:SQL" words; connection K (numbered by first
# use, as the server numbers them) is opened when first named.
FAKE = textwrap.dedent('''\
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


class ConnectionsTest(unittest.TestCase):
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

    def run_case(self, script, body):
        args = ' '.join("'%s'" % w for w in script)
        text = ('<case>\nargs: --port %%PORT%% %s\n</case>\n<catalog>\n%s\n</catalog>\n%s'
                % (args, CATALOG, textwrap.dedent(body)))
        path = os.path.join(self.tmp.name, 'x.case')
        with open(path, 'w') as f:
            f.write(text)
        buf = io.StringIO()
        with redirect_stdout(buf):
            result = run_case.run_case(path, self.fake)
        return result, buf.getvalue()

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


if __name__ == '__main__':
    unittest.main()
