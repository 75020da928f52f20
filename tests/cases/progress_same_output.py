#!/usr/bin/env python3
"""--progress changes nothing but standard error, over every case of the suite.

For each end-to-end case of nuvradump (no help, version or password
prompt), the case's own catalog, server arguments and program arguments are
run twice: as they are, and with --progress in front of them (standard error
is a pipe, so the plain form). Both runs must end with the same status and
write the same standard output (the dump date filtered) and, once the
progress lines (the plain lines and the summary) are taken out, the same
standard error. A catalog whose server changes state during a run gets a
fresh server for each run (as for jobs_same_output.py).

    python3 tests/cases/progress_same_output.py --binary build/nuvradump [-v] [CASE...]
"""

import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_case as rc  # noqa: E402
from jobs_same_output import LEADING, stateful, sweep_main  # noqa: E402

# Options that end the run before a dump, or choose the progress themselves.
EXCLUDED = ('--help', '-?', '--version', '-V', '-I', '--print-defaults', '--progress',
            '--skip-progress')
DATE = re.compile(rb'^-- Dump completed on .*$', re.M)
PROGRESS = re.compile(rb'^nuvradump: (progress: |dump complete: |dump incomplete: ).*\n', re.M)


def applicable(case):
    if case.kind not in ('dump', 'roundtrip') or case.program != 'nuvradump':
        return False
    if {'skip', 'xfail', 'stdin'} & set(case.settings):
        return False
    for a in case.args:
        name = a.split('=')[0]
        if name in EXCLUDED or (not a.startswith('--') and a[:2] in EXCLUDED):
            return False
    return True


def with_progress(args):
    i = 0
    while i < len(args) and args[i].split('=')[0] in LEADING:
        i += 1
    return args[:i] + ['--progress'] + args[i:]


def run_one(path, binary):
    """Returns None when both runs agree, else a description."""
    case = rc.Case(path)
    tmp = tempfile.mkdtemp(prefix='nuvraprogress.')
    subst = {'%TMPDIR%': tmp, '%SOCKET%': os.path.join(tmp, '.sock'),
             '%CLOSEDPORT%': str(rc.free_port()), '%SRCDIR%': HERE, '%PERCENT%': '%'}
    servers = []
    results = []
    try:
        for d in case.mkdirs:
            os.makedirs(os.path.join(tmp, d), exist_ok=True)
        definition = case.catalog_definition()
        fresh = stateful(case, definition)
        base_args = case.args
        for n in range(2):
            if fresh or not servers:
                srv = rc.ServerProcess(tmp, 'server%d' % n, definition, case, subst)
                servers.append(srv)
                subst['%PORT%'] = str(srv.port)
            rc.write_inputs(case, subst, tmp)
            case.args = with_progress(base_args) if n else base_args
            cmd, code, out, err, timed_out = rc.run_program({'nuvradump': binary}, case, subst, tmp)
            if timed_out:
                return '%s: timed out: %s' % (os.path.basename(path), ' '.join(cmd))
            results.append((cmd, code, DATE.sub(b'-- DATE', out), err))
    except rc.CaseError as e:
        return '%s: %s' % (os.path.basename(path), e)
    finally:
        for s in servers:
            s.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    (cmd0, code0, out0, err0), (cmd1, code1, out1, err1) = results
    problems = []
    if code0 != code1:
        problems.append('exit status %s, without --progress %s' % (code1, code0))
    if out0 != out1:
        problems.append('standard output differs:\n' + rc.diff(rc.dec(out0), rc.dec(out1), 'stdout'))
    stripped = PROGRESS.sub(b'', err1)
    if err0 != stripped:
        problems.append('standard error differs:\n' + rc.diff(rc.dec(err0), rc.dec(stripped), 'stderr'))
    if problems:
        return '%s: %s\n%s' % (os.path.basename(path), ' '.join(cmd1), '\n'.join(problems))
    return None


def main():
    return sweep_main(applicable, run_one)

if __name__ == '__main__':
    sys.exit(main())
