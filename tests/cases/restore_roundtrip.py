#!/usr/bin/env python3
"""A restore gives back what was dumped, over every case of the suite.

For each end-to-end case that dumps SQL text with status 0 (no --tab, --xml,
help or version, no password prompt), the case's catalog is dumped with the
case's arguments, the dump is restored with nuvrarestore over the wire into
a fresh writable server (the catalog's settings without its databases, as
the round trips of load mode do), and that server is dumped again: both
dumps must be the same bytes (the dump date and the case's own filters
aside). With --jobs N the restore runs with --jobs=N.

    python3 tests/cases/restore_roundtrip.py --dump build/nuvradump \
        --restore build/nuvrarestore [--program nuvralogin=build/nuvralogin] \
        [--jobs 4] [-v] [CASE...]
"""

import argparse
import concurrent.futures
import glob
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_case as rc  # noqa: E402
from jobs_same_output import EXCLUDED, STATEFUL_ARGS, excluded, stateful  # noqa: E402

# Options whose dumps are not SQL text to restore (--tab, --xml), or that
# the comparison leaves out, with their short letters.
NOT_RESTORED = ('--tab', '-T', '--xml', '-X', '--lock-all-tables', '-x') + EXCLUDED

DATE = re.compile(r'^-- Dump completed on .*$', re.M)
# The options of a dump that say how to reach and log in to the server.
CONNECTION = ('--host', '-h', '--port', '-P', '--user', '-u', '--password', '-p', '--socket',
              '-S', '--protocol', '--ssl-mode', '--ssl-ca', '--ssl-capath', '--ssl-cert',
              '--ssl-key', '--ssl-cipher', '--tls-version', '--compress', '-C',
              '--default-auth', '--default_auth', '--enable-cleartext-plugin',
              '--enable_cleartext_plugin', '--get-server-public-key', '--server-public-key-path',
              '--plugin-dir', '--plugin_dir', '--no-defaults', '--defaults-file',
              '--defaults-extra-file', '--defaults-group-suffix', '--login-path')
# Cases whose catalogs hold what no dump can carry, so that no restore can
# give it back.
NOT_RESTORABLE = {
    'routines-events.case': 'an event of an old server and one without a definition',
    'routines-compact.case': 'an event of an old server',
    'objects-trigger-old-server.case': 'triggers of a server too old to show their CREATE text',
}


def connection_args(args):
    out = []
    for a in args:
        name = a.split('=', 1)[0]
        if name in CONNECTION or (len(a) > 2 and a[:2] in ('-h', '-P', '-u', '-p', '-S')
                                  and not a.startswith('--')):
            out.append(a)
    return out


def no_create_info(args):
    return any(a in ('--no-create-info', '-t') or re.fullmatch(r'-[a-zA-Z]*t[a-zA-Z]*', a)
               for a in args)


def applicable(case):
    if case.kind not in ('dump', 'roundtrip') or case.exit != 0:
        return False
    if getattr(case, 'program', 'nuvradump') != 'nuvradump':
        return False
    if os.path.basename(case.path) in NOT_RESTORABLE:
        return False
    if {'skip', 'xfail', 'stdin'} & set(case.settings):
        return False
    if any(a.split('=')[0] in STATEFUL_ARGS for a in case.args):
        return False
    return not any(excluded(a, NOT_RESTORED) and not a.startswith('--jobs') for a in case.args)


def run_one(path, dump, restore, jobs, others):
    """Returns None when the restored server dumps the same, 'skip' when the
    case does not dump with status 0, else a description."""
    case = rc.Case(path)
    name = os.path.basename(path)
    tmp = tempfile.mkdtemp(prefix='nuvrarestore.')
    subst = {'%TMPDIR%': tmp, '%SOCKET%': os.path.join(tmp, '.sock'),
             '%CLOSEDPORT%': str(rc.free_port()), '%SRCDIR%': HERE, '%PERCENT%': '%'}
    servers = []
    programs = dict(others, nuvradump=dump, nuvrarestore=restore)
    try:
        for d in case.mkdirs:
            os.makedirs(os.path.join(tmp, d), exist_ok=True)
        definition = case.catalog_definition()
        if stateful(case, definition):
            return 'skip'
        checker = rc.Checker(case, subst)
        srv = rc.ServerProcess(tmp, 'first', definition, case, subst)
        servers.append(srv)
        subst['%PORT%'] = str(srv.port)
        rc.write_inputs(case, subst, tmp)
        rc.run_before_steps(programs, case, subst, tmp, False)
        cmd, code, out, err, timed_out = rc.run_program(programs, case, subst, tmp)
        if timed_out or code != 0 or out.lstrip().startswith(b'<?xml'):
            return 'skip'
        dump_path = os.path.join(tmp, '.first-dump.sql')
        with open(dump_path, 'wb') as f:
            f.write(out)

        definition2 = {k: v for k, v in definition.items() if k != 'databases'}
        db = case.settings.get('load-db') or rc.guess_load_db(case, rc.defined_databases(case))
        use_db = db and not re.search(rb'^USE ', out, re.M)
        if no_create_info(case.args):
            # The dump holds the rows only: restore into the tables, emptied
            # (and without their triggers, which the dump carries).
            definition2['databases'] = [
                dict(d, tables=[dict(t, rows=[]) for t in d.get('tables', [])], triggers=[])
                for d in definition.get('databases', [])]
        elif use_db:
            # A dump of one database without --databases creates none: the
            # operator creates it and names it, as here.
            original = [d for d in definition.get('databases', []) if d.get('name') == db]
            definition2['databases'] = [{k: v for k, v in (original or [{'name': db}])[0].items()
                                         if k in ('name', 'collation', 'create')}]
        server_args = case.server_args
        if case.reload_server_args is not None:
            server_args = case.reload_server_args
        case.server_args = list(server_args) + ['--writable']
        srv2 = rc.ServerProcess(tmp, 'restored', definition2, case, subst)
        servers.append(srv2)
        subst['%PORT%'] = str(srv2.port)
        restore_cmd = [restore] + [rc.subst_text(a, subst) for a in connection_args(case.args)]
        if use_db:
            restore_cmd.append('--database=' + db)
        if jobs:
            restore_cmd.append('--jobs=%d' % jobs)
        restore_cmd.append(dump_path)
        rcode, rout, rerr, rtimed = rc.run_command(restore_cmd, b'', case, subst, tmp)
        if rtimed or rcode != 0:
            return '%s: %s ended with status %s:\n%s' % (name, ' '.join(restore_cmd), rcode,
                                                         rc.dec(rerr))
        cmd2, code2, out2, err2, timed_out2 = rc.run_program(programs, case, subst, tmp)
        if timed_out2 or code2 != 0:
            return '%s: the dump of the restored server ended with status %s:\n%s' % (
                name, code2, rc.dec(err2))
        first = DATE.sub('-- DATE', rc.apply_filters(rc.dec(out), checker.filters['stdout']))
        second = DATE.sub('-- DATE', rc.apply_filters(rc.dec(out2), checker.filters['stdout']))
        if first != second:
            return '%s: the restored server dumps differently:\n%s' % (
                name, rc.diff(first, second, 'first dump'))
        return None
    except rc.CaseError as e:
        return '%s: %s' % (name, e)
    finally:
        for s in servers:
            s.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--dump', required=True)
    ap.add_argument('--restore', required=True)
    ap.add_argument('--jobs', type=int, default=0)
    ap.add_argument('--program', action='append', default=[], metavar='NAME=PATH',
                    help='another program the cases run in their before steps')
    ap.add_argument('-v', action='store_true')
    ap.add_argument('--threads', type=int, default=min(4, os.cpu_count() or 1))
    ap.add_argument('cases', nargs='*')
    a = ap.parse_args()
    dump, restore = os.path.abspath(a.dump), os.path.abspath(a.restore)
    others = {}
    for p in a.program:
        name, _, where = p.partition('=')
        others[name] = os.path.abspath(where)
    paths = a.cases or sorted(glob.glob(os.path.join(HERE, '*.case')))
    paths = [p for p in paths if applicable(rc.Case(p))]
    failures = []
    done = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.threads) as pool:
        for path, problem in zip(paths, pool.map(
                lambda p: run_one(p, dump, restore, a.jobs, others), paths)):
            if problem == 'skip':
                if a.v:
                    print('%s: not a dump with status 0' % os.path.basename(path))
                continue
            done += 1
            if problem:
                failures.append(problem)
            if a.v:
                print('%s: %s' % (os.path.basename(path), 'FAIL' if problem else 'same'))
    for f in failures:
        print(f)
    print('%d dumps restored, %d differ' % (done, len(failures)))
    return 1 if failures or not done else 0


if __name__ == '__main__':
    sys.exit(main())
