#!/usr/bin/env python3
"""--jobs=4 writes the same dump as a serial run, over every case of the suite.

Each end-to-end case of the dump program (no help or version, no password
prompt) is run in up to two forms, each twice, serially and with --jobs=4
(with row buffers of 4 KiB, so that most rows go through temporary files),
over the case's own catalog, server arguments and program arguments:

- with --single-transaction added (unless the case asks for
  --lock-all-tables, which rules it out, or for --single-transaction
  itself);
- with the case's own options: --lock-tables (on by default),
  --lock-all-tables, --xml, --tab as the case has them. A case whose options
  --jobs refuses (no snapshot and no locks) is left out of this form.

Both runs of a form must end with the same status, write the same standard
output (the dump date filtered) and the same files (the --tab files);
without --verbose, standard error must be the same too. A catalog whose
server changes state during a run (refused connections, errors or faults
that fire a limited number of times, replica or binary log statements, the
caching method's account cache) gets a fresh server for each run.

    python3 tests/cases/jobs_same_output.py --binary build/nuvradump [-v] [CASE...]
"""

import argparse
import concurrent.futures
import glob
import json
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_case as rc  # noqa: E402

# Options that rule --jobs out, or whose output depends on timing
# (--progress), with their short letters.
EXCLUDED = ('--help', '-?', '--version', '-V', '-I', '--jobs', '--print-defaults',
            '--progress')
# Options that rule --single-transaction out.
LOCK_ALL = ('--lock-all-tables', '-x')
# What --jobs says when the options give neither a snapshot nor locks.
REFUSED = b'--jobs above 1 needs --single-transaction, --lock-all-tables or --lock-tables'

# Options after which the server is not the same for a second run.
STATEFUL_ARGS = ('--dump-slave', '--delete-master-logs', '--flush-logs', '-F',
                 '--apply-slave-statements')
LEADING = ('--no-defaults', '--defaults-file', '--defaults-extra-file',
           '--defaults-group-suffix', '--print-defaults', '--login-path')
DATE = re.compile(rb'^-- Dump completed on .*$', re.M)


def excluded(arg, options=EXCLUDED):
    for opt in options:
        if arg == opt or arg.startswith(opt + '='):
            return True
        if not opt.startswith('--') and arg.startswith(opt) and not arg.startswith('--'):
            return True
    return False


def stateful(case, definition):
    if any(a.split('=')[0] in STATEFUL_ARGS for a in case.args):
        return True
    if definition.get('refuse_connections') or definition.get('slave_status'):
        return True
    # The caching method's account cache: a second login takes the fast path.
    if 'caching_sha2' in json.dumps(definition) + ' '.join(case.server_args):
        return True
    for key in ('errors', 'faults'):
        if any('times' in e for e in definition.get(key, [])):
            return True
    return False


def applicable(case):
    if case.kind not in ('dump', 'roundtrip'):
        return False
    if getattr(case, 'program', 'nuvradump') != 'nuvradump':
        return False
    if {'skip', 'xfail', 'stdin'} & set(case.settings):
        return False
    return not any(excluded(a) for a in case.args)


def with_options(args, extra):
    i = 0
    while i < len(args) and args[i].split('=')[0] in LEADING:
        i += 1
    return args[:i] + extra + args[i:]


def written_files(tmp):
    """The files under tmp that a run may have written (not the servers'
    own, .serverNAME.*, nor the socket), with their contents."""
    files = {}
    for root, dirs, names in os.walk(tmp):
        for name in names:
            if name.startswith('.server') or name == '.sock':
                continue
            path = os.path.join(root, name)
            with open(path, 'rb') as f:
                files[os.path.relpath(path, tmp)] = f.read()
    return files


def run_pair(case, path, binary, tmp, subst, definition, extra, tag):
    """Runs the case serially and with --jobs=4, extra added to both;
    returns a description of what differs, or None."""
    fresh = stateful(case, definition)
    base_args, base_env = case.args, case.env
    servers = []
    results = []
    before = written_files(tmp)
    try:
        for n, jobs in enumerate(([], ['--jobs=4'])):
            # Small row buffers: the rows of all but the smallest tables go
            # through temporary files.
            case.env = base_env + (['NUVRADUMP_TEST_ROW_BUFFER=4096'] if n else [])
            if fresh or not servers:
                srv = rc.ServerProcess(tmp, 'server%s%d' % (tag, n), definition, case, subst)
                servers.append(srv)
                subst['%PORT%'] = str(srv.port)
            # Each run starts from the files that were there before the first.
            for name in set(written_files(tmp)) - set(before):
                os.unlink(os.path.join(tmp, name))
            rc.write_inputs(case, subst, tmp)
            case.args = with_options(base_args, extra + jobs)
            cmd, code, out, err, timed_out = rc.run_program({'nuvradump': binary}, case, subst, tmp)
            if timed_out:
                return '%s: timed out: %s' % (os.path.basename(path), ' '.join(cmd))
            results.append((cmd, code, DATE.sub(b'-- DATE', out), err,
                            {k: DATE.sub(b'-- DATE', v) for k, v in written_files(tmp).items()}))
    finally:
        for s in servers:
            s.stop()
        case.args, case.env = base_args, base_env
    (cmd1, code1, out1, err1, files1), (cmd4, code4, out4, err4, files4) = results
    if not extra and REFUSED in err4:
        return None  # neither a snapshot nor locks: --jobs is refused
    problems = []
    if code1 != code4:
        problems.append('exit status %s, serial %s' % (code4, code1))
    if out1 != out4:
        problems.append('standard output differs:\n' + rc.diff(rc.dec(out1), rc.dec(out4), 'stdout'))
    verbose = any(a in ('-v', '--verbose') or re.fullmatch(r'-[^-]*v[^-]*', a) for a in base_args)
    if not verbose and err1 != err4:
        problems.append('standard error differs:\n' + rc.diff(rc.dec(err1), rc.dec(err4), 'stderr'))
    for name in sorted(set(files1) | set(files4)):
        if files1.get(name) != files4.get(name):
            problems.append('file %s differs:\n%s' % (name, rc.diff(
                rc.dec(files1.get(name, b'')), rc.dec(files4.get(name, b'')), name)))
    if problems:
        return '%s: %s\n  serial: %s\n%s' % (os.path.basename(path), ' '.join(cmd4), ' '.join(cmd1),
                                            '\n'.join(problems))
    return None


def run_one(path, binary):
    """Returns None when the runs of every form agree, else a description."""
    case = rc.Case(path)
    forms = [([], 'own')]
    # (A case that asks for --single-transaction itself has one form.)
    if not any(excluded(a, LOCK_ALL + ('--single-transaction',)) for a in case.args):
        forms.insert(0, (['--single-transaction'], 'st'))
    problems = []
    for extra, tag in forms:
        tmp = tempfile.mkdtemp(prefix='nuvrajobs.')
        subst = {'%TMPDIR%': tmp, '%SOCKET%': os.path.join(tmp, '.sock'),
                 '%CLOSEDPORT%': str(rc.free_port()), '%SRCDIR%': HERE, '%PERCENT%': '%'}
        try:
            for d in case.mkdirs:
                os.makedirs(os.path.join(tmp, d), exist_ok=True)
            problem = run_pair(case, path, binary, tmp, subst, case.catalog_definition(), extra, tag)
        except rc.CaseError as e:
            problem = '%s: %s' % (os.path.basename(path), e)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        if problem:
            problems.append(problem)
    return '\n'.join(problems) if problems else None


def sweep_main(applicable, run_one):
    """The command line of a sweep over the cases: runs run_one(path,
    binary) on every case that applicable(case) takes, a few at a time, and
    prints what differs; status 1 when anything does."""
    ap = argparse.ArgumentParser()
    ap.add_argument('--binary', required=True)
    ap.add_argument('-v', action='store_true')
    ap.add_argument('--threads', type=int, default=min(4, os.cpu_count() or 1))
    ap.add_argument('cases', nargs='*')
    a = ap.parse_args()
    a.binary = os.path.abspath(a.binary)
    paths = a.cases or sorted(glob.glob(os.path.join(HERE, '*.case')))
    paths = [p for p in paths if applicable(rc.Case(p))]
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.threads) as pool:
        for path, problem in zip(paths, pool.map(lambda p: run_one(p, a.binary), paths)):
            if problem:
                failures.append(problem)
            if a.v:
                print('%s: %s' % (os.path.basename(path), 'FAIL' if problem else 'same'))
    for f in failures:
        print(f)
    print('%d cases, %d differ' % (len(paths), len(failures)))
    return 1 if failures else 0



def main():
    return sweep_main(applicable, run_one)

if __name__ == '__main__':
    sys.exit(main())
