#!/usr/bin/env python3
"""Every cause of every exit status the manual page and the README list,
made to happen against the test server, ends with the status listed.

The table is read from doc/common/exit-status.page, the one source of both.
Each cause of a nuvradump row (the row's text split at "; ") must either be
driven below, with the status of its row, or be named in NOT_DRIVEN with the
reason the test server cannot bring it about: so a cause added to the table,
or moved to another status, fails here until a run shows it.

    python3 tests/cases/exit_statuses.py --binary build/nuvradump [-v]
"""

import argparse
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_case as rc  # noqa: E402

TABLE = os.path.join(HERE, '..', '..', 'doc', 'common', 'exit-status.page')
SERVER = os.path.join(HERE, '..', 'server', 'nuvra_server.py')
TCP = '--no-defaults --host=127.0.0.1 --port=%PORT% --user=root'

# (status, words of the cause in the table, case lines, inline catalog or
# None, a line the standard error must hold). The shop catalog is the
# base; "args:" without the connection options comes first on the line.
DRIVEN = [
    (0, 'the dump ran to its end', 'args: %s shop' % TCP, None, ''),
    (0, 'also after `--help`', 'args: --no-defaults --help', None, ''),
    (1, 'wrong positional arguments', 'args: --no-defaults', None, ''),
    (1, 'a rejected combination of options',
     'args: %s --single-transaction --lock-all-tables shop' % TCP, None,
     "You can't use --single-transaction and --lock-all-tables at the same time."),
    (1, 'a rejected combination of options', 'args: %s --jobs=2 --skip-lock-tables shop' % TCP,
     None, 'nuvradump: --jobs above 1 needs --single-transaction, --lock-all-tables or'),
    (1, 'a value the program refuses', 'args: %s --compatible=zz-no-such shop' % TCP, None,
     'Invalid mode to --compatible: zz-no-such'),
    (1, 'a value the program refuses', 'args: %s --progress=json:0 shop' % TCP, None,
     "Invalid value for --progress: 'json:0'"),
    (1, 'a `--result-file` that cannot be created',
     'args: %s --result-file=%%TMPDIR%%/no/such/dump.sql shop' % TCP, None,
     "Can't create/write to file '%TMPDIR%/no/such/dump.sql'"),
    (1, 'an option file that cannot be read or has a syntax error',
     'args: --defaults-file=%TMPDIR%/bad.cnf shop', None,
     'Wrong group definition in config file %TMPDIR%/bad.cnf at line 2!'),
    (1, 'an unknown character set', 'args: %s --default-character-set=no-such shop' % TCP,
     None, "Character set 'no-such' is not a compiled character set"),
    (1, 'a `--tab` file that cannot be created',
     'args: %s --tab=%%TMPDIR%%/no-such-dir shop orders' % TCP, None,
     "Can't create/write to file '%TMPDIR%/no-such-dir/orders.sql'"),
    (2, 'the server cannot be reached', 'args: --no-defaults --host=127.0.0.1 '
     '--port=%CLOSEDPORT% --user=root shop', None, 'Got error: 2003:'),
    (2, 'the login is refused', 'args: %s --password=wrong shop' % TCP,
     {'accounts': [{'user': 'root', 'password': 'secret'}]}, 'Got error: 1045:'),
    (2, 'a statement fails', 'args: %s shop orders' % TCP,
     {'errors': [{'match': '^show create table `orders`', 'errno': 1142,
                  'message': 'SELECT command denied'}]},
     "Couldn't execute 'show create table `orders`': SELECT command denied (1142)"),
    (2, 'the connection is lost between statements', 'args: %s shop orders' % TCP,
     {'faults': [{'match': '^show create table `orders`', 'kind': 'close'}]},
     'Lost connection to Nuvra server during query (2013)'),
    (2, 'another server operation fails', 'args: %s --databases shop' % TCP,
     {'errors': [{'match': r'^\[COM_INIT_DB\] shop', 'errno': 1044,
                  'message': 'Access denied'}]},
     'Got error: 1044: Access denied when selecting the database'),
    (2, 'the server lacks what an option needs', 'args: %s --master-data shop' % TCP,
     None, 'Error: Binlogging on server not active'),
    (2, 'the server lacks what an option needs',
     'args: %s --set-gtid-purged=ON shop' % TCP, None, 'Server has GTIDs disabled.'),
    (2, 'a reply the program cannot use', 'args: %s --master-data shop' % TCP,
     {'master_status': {'File': 'binlog.000001', 'Position': 'x12'}},
     "Invalid binary log position 'x12' in SHOW MASTER STATUS"),
    (2, 'a reply the program cannot use', 'args: %s --dump-slave shop' % TCP,
     {'slave_status': [{'Relay_Master_Log_File': 'binlog.000001',
                        'Exec_Master_Log_Pos': '7x', 'Slave_SQL_Running': 'No'}]},
     "Invalid binary log position '7x' in SHOW SLAVE STATUS"),
    (2, 'a `--log-error` file that cannot be opened',
     'args: %s --log-error=%%TMPDIR%%/no/such/err.log shop' % TCP, None,
     "Can't create/write to file '%TMPDIR%/no/such/err.log'"),
    (3, 'the connection is lost in the middle of them', 'args: %s shop orders' % TCP,
     {'faults': [{'match': 'FROM `orders`', 'kind': 'close_mid_result', 'after_rows': 2}]},
     'Error 2013: Lost connection to Nuvra server during query when dumping table '
     '`orders` at row: 2'),
    (3, 'the connection is lost in the middle of them',
     'args: %s --single-transaction --jobs=2 shop' % TCP,
     {'faults': [{'match': 'FROM `orders`', 'kind': 'close_mid_result', 'after_rows': 2}]},
     'when dumping table `orders` at row: 2'),
    (3, 'the server sends an error in place of a row', 'args: %s shop orders' % TCP,
     {'faults': [{'match': 'FROM `orders`', 'kind': 'error_mid_result', 'after_rows': 1}]},
     'Error 1317: Query execution was interrupted when dumping table `orders` at row: 1'),
    (3, 'a result with another number of columns than the table has',
     'args: %s db1 t' % TCP,
     {'databases': [{'name': 'db1', 'tables': [{
         'name': 't', 'create': 'CREATE TABLE `t` (\n  `a` int(11) DEFAULT NULL\n)',
         'fields': [None, {'name': 'extra', 'type': 3, 'flags': 32768, 'charsetnr': 63}],
         'rows': [[1, 2]]}]}]},
     'Error in field count for table: `t` !  Aborting.'),
    (3, 'a name argument longer than 192 bytes', 'args: %s shop %s' % (TCP, 'x' * 193),
     None, 'is too long, it cannot be name for any table or database.'),
    (5, 'a full disk, a file-size limit or an input/output error on the output',
     'args: %s --result-file=/dev/full shop' % TCP, None, 'Got errno 28 on write'),
    (5, 'a `--tab` schema file that cannot be written',
     'args: %s --tab=%%TMPDIR%%/tab shop orders\nmkdir: tab\n'
     'before: ln -s /dev/full %%TMPDIR%%/tab/orders.sql' % TCP, None,
     'Got errno 28 on write'),
    (5, 'a `--jobs` temporary file in `TMPDIR` that cannot be created or written',
     'args: %s --single-transaction --jobs=2 shop\n'
     'env: TMPDIR=%%TMPDIR%%/no-such-dir\nenv: NUVRADUMP_TEST_ROW_BUFFER=1' % TCP, None,
     "Can't create a temporary file in '%TMPDIR%/no-such-dir' for the rows of --jobs "
     '(Errcode: 2 - No such file or directory); TMPDIR chooses another directory'),
    (6, 'a table named on the command line does not exist',
     'args: %s shop no_such_table' % TCP, None, 'Couldn\'t find table: "no_such_table"'),
]

# Causes the test server cannot bring about, with the reason.
NOT_DRIVEN = {
    'output that cannot be synced at the end': 'needs a file system that fails fsync',
    'a text buffer that cannot grow': 'needs the memory to run out',
    'out of memory (also while storing `--ignore-table`, `--ignore-error` or the password)':
        'needs the memory to run out',
}

# The shop catalog's other inputs.
INPUTS = '<input name="bad.cnf">\n[nuvradump]\n[broken\n</input>\n'


def table_causes():
    """status -> its causes, for the rows of nuvradump."""
    causes = {}
    with open(TABLE, encoding='utf-8') as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip('|').split('|')]
            if len(cells) != 3 or cells[1] != 'nuvradump':
                continue
            meaning = cells[2]
            head, sep, rest = meaning.partition(': ')
            # "bad usage or settings: a; b" lists its causes after the colon.
            items = rest.split('; ') if sep and ';' in rest else meaning.split('; ')
            causes[int(cells[0])] = items
    return causes


def case_text(status, lines, catalog, stderr):
    text = '<case>\ncatalog: shop.json\n%s\nexit: %d\n</case>\n' % (lines, status)
    if catalog:
        text += '<catalog>\n%s\n</catalog>\n' % json.dumps(catalog)
    if stderr:
        text += '<stderr-contains>\n%s\n</stderr-contains>\n' % stderr
    return text + INPUTS


def start_server(tmp, *args):
    """(process, port) of a test server, or (None, reason)."""
    port_file = os.path.join(tmp, 'port')
    server = subprocess.Popen(
        [sys.executable, SERVER, '--port', '0', '--port-file', port_file,
         '--idle-timeout', '60'] + list(args),
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not os.path.exists(port_file):
        if server.poll() is not None or time.monotonic() > deadline:
            server.kill()
            server.wait()
            return None, 'the test server did not start'
        time.sleep(0.02)
    with open(port_file) as f:
        return server, f.read().strip()


def full_tmpdir(binary, verbose):
    """A --jobs temporary file that cannot grow (a file-size limit stands in
    for a full TMPDIR): status 5, and the message names the directory."""
    tmp = tempfile.mkdtemp(prefix='nuvrastatus.')
    try:
        server, port = start_server(tmp, '--catalog', os.path.join(
            HERE, '..', 'server', 'fixtures', 'shop.json'))
        if server is None:
            return port

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))
        try:
            out = subprocess.run(
                [binary, '--no-defaults', '--host=127.0.0.1', '--port=' + port, '--user=root',
                 '--single-transaction', '--jobs=2', 'shop'],
                capture_output=True, text=True, preexec_fn=limit, timeout=60,
                env=dict(os.environ, TMPDIR=tmp, NUVRADUMP_TEST_ROW_BUFFER='1'))
        finally:
            server.kill()
            server.wait()
        if verbose:
            print('full TMPDIR: exit %s\n%s' % (out.returncode, out.stderr))
        expected = ("nuvradump: Can't write a temporary file in '%s' for the rows of --jobs "
                    "(Errcode: 27 - File too large); TMPDIR chooses another directory\n" % tmp)
        if out.returncode != 5 or out.stderr != expected:
            return 'exit status %s, expected 5, and standard error\n%s' % (
                out.returncode, out.stderr)
        return None
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def killed_server(binary, verbose):
    """The server process killed while a table's rows stream: status 3."""
    tmp = tempfile.mkdtemp(prefix='nuvrastatus.')
    try:
        # The rendered rows (about 1 GB) in tmp: a killed server cannot
        # remove a directory of its own.
        server, port = start_server(tmp, '--stream-tables', '1', '--stream-rows', '3000000',
                                    '--stream-dir', os.path.join(tmp, 'stream'))
        if server is None:
            return port
        try:
            dump = subprocess.Popen(
                [binary, '--no-defaults', '--host=127.0.0.1', '--port=' + port,
                 '--user=root', 'bench'], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            got = 0
            while got < 1 << 20:
                chunk = dump.stdout.read1(65536)
                if not chunk:
                    break
                got += len(chunk)
            server.send_signal(signal.SIGKILL)
            server.wait()
            while dump.stdout.read1(65536):
                pass
            err = dump.stderr.read().decode('utf-8', 'replace')
            code = dump.wait(timeout=60)
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()
        if verbose:
            print('killed server: exit %s after %d bytes\n%s' % (code, got, err))
        if got < 1 << 20:
            return 'the dump ended before the server was killed'
        if code != 3 or 'Lost connection' not in err or 'at row:' not in err:
            return 'exit status %s, expected 3:\n%s' % (code, err)
        return None
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('--binary', required=True)
    p.add_argument('-v', '--verbose', action='store_true')
    a = p.parse_args(argv)
    binary = os.path.abspath(a.binary)
    failures = []
    causes = table_causes()
    listed = {(s, c) for s, items in causes.items() for c in items}
    covered = set()
    for status, words, _, _, _ in DRIVEN:
        found = [c for c in causes.get(status, []) if c.startswith(words)]
        if not found:
            failures.append('status %d lists no cause %r' % (status, words))
        covered.update((status, c) for c in found)
    for status, cause in sorted(listed - covered):
        if cause not in NOT_DRIVEN:
            failures.append('status %d: no run shows the cause %r' % (status, cause))
    for cause in NOT_DRIVEN:
        if not any(c == cause for _, c in listed):
            failures.append('NOT_DRIVEN names %r, which the table does not list' % cause)

    tmp = tempfile.mkdtemp(prefix='nuvrastatus.')
    try:
        programs = {'ln': shutil.which('ln') or '/bin/ln'}
        for n, (status, words, lines, catalog, stderr) in enumerate(DRIVEN):
            path = os.path.join(tmp, 'status%d-%02d.case' % (status, n))
            with open(path, 'w', encoding='utf-8') as f:
                f.write(case_text(status, lines, catalog, stderr))
            result = rc.run_case(path, binary, a.verbose, programs=programs)
            if result != 'pass':
                failures.append('status %d, %s: %s' % (status, words, result))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    why = killed_server(binary, a.verbose)
    if why:
        failures.append('status 3, the server killed in the middle of the rows: ' + why)
    why = full_tmpdir(binary, a.verbose)
    if why:
        failures.append('status 5, a full TMPDIR: ' + why)
    for f in failures:
        print('FAIL: ' + f)
    print('%d runs, %d failures' % (len(DRIVEN) + 2, len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
