#!/usr/bin/env python3
"""Runs a fuzz target once over every input in the given directories.

    replay.py TARGET DIR...

This is the suite's regression check for the fuzz targets: each committed
seed and reproducer is run once (no fuzzing, no new inputs written), with
the target's sanitizers on; the exit status is the target's.
"""

import os
import subprocess
import sys


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    target, dirs = sys.argv[1], sys.argv[2:]
    inputs = sorted(os.path.join(d, name) for d in dirs if os.path.isdir(d)
                    for name in os.listdir(d) if not name.startswith('.'))
    if not inputs:
        print('no inputs in', ' '.join(dirs))
        return 0
    # Standard output is closed (the targets print help texts and dumps);
    # standard error keeps the reports of a failing input.
    return subprocess.run([target, '-close_fd_mask=1', '-timeout=60'] + inputs).returncode


if __name__ == '__main__':
    sys.exit(main())
