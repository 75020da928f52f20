#!/usr/bin/env python3
"""A dump against a hostile server, once for every place a fault can hit.

    hostile_sweep.py --binary build/nuvradump [-v]

One dump of the small shop catalog is recorded through the test server's
fault plan (tests/server/nuvra_testserver/fault_plan.py), which counts the
packets and rows the server sends.  Then the same dump runs again and again,
each time with one fault from the table below at one place k, for every k
in turn.  Every such run must end with a non-zero status and a message on
standard error: never a crash (a signal), never a hang (the server closes a
connection after a few seconds of silence, and a run is stopped after
RUN_TIMEOUT seconds), never a dump that ends with "-- Dump completed" and
status 0 (unless the fault hit only a statement whose failure the dump
forgives by design, listed in FORGIVEN with what it writes instead).  Each
fault must also have fired, or the run proves nothing.
"""

import argparse
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, 'nuvra_server.py')
CATALOG = os.path.join(HERE, 'fixtures', 'shop.json')
RUN_TIMEOUT = 30
SILENCE = 3  # seconds of silence after which the server closes a connection
IDLE = 300  # seconds without a connection after which a server stops
WORKERS = max(2, min(4, os.cpu_count() or 2))  # each with a server of its own

# Fault kinds, with the places each one is tried at, given the recorded
# session's packet and row counts.  A cut after the last packet is left out:
# the session's last reply has arrived whole, so nothing is missing.
FAULT_KINDS = [
    ('cut', lambda packets, rows: range(packets - 1)),
    ('truncate', lambda packets, rows: range(packets)),
    ('error_row', lambda packets, rows: range(rows)),
]

# Statements whose failure the dump forgives by design, with what it writes
# instead: a fault that hits only such a statement ends in a complete dump.
FORGIVEN = [
    # Without the server's CREATE DATABASE text the dump writes a plain one.
    ('SHOW CREATE DATABASE IF NOT EXISTS `shop`',
     b'\nCREATE DATABASE /*!32312 IF NOT EXISTS*/ `shop`;\n'),
]


class Server:
    def __init__(self, tmp):
        self.tmp = tmp
        self.plan = os.path.join(tmp, 'plan.json')
        self.log = os.path.join(tmp, 'server.jsonl')
        self.log_offset = 0
        self.proc = None
        self.start()

    def start(self):
        port_file = os.path.join(self.tmp, 'port-%d' % time.monotonic_ns())
        self.stderr = open(os.path.join(self.tmp, 'server.err'), 'ab')
        self.proc = subprocess.Popen(
            [sys.executable, SERVER, '--catalog', CATALOG, '--port', '0', '--port-file',
             port_file, '--log', self.log, '--idle-timeout', str(IDLE), '--fault-plan',
             self.plan], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=self.stderr)
        deadline = time.monotonic() + 60
        while not os.path.exists(port_file):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise SystemExit('test server did not start')
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())

    def set_plan(self, **fields):
        tmp = self.plan + '.tmp'
        with open(tmp, 'w', encoding='utf-8') as f:
            json.dump(dict(fields, silence=SILENCE), f)
        os.replace(tmp, self.plan)

    def new_events(self):
        """Log entries written since the last call."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding='utf-8') as f:
            f.seek(self.log_offset)
            lines = f.readlines()
            self.log_offset = f.tell()
        return [json.loads(line) for line in lines if line.endswith('\n')]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr.close()


def run_dump(binary, server, tmp):
    """One dump; returns (status or None after a time-out, stdout, stderr)."""
    args = [binary, '--no-defaults', '--host=127.0.0.1', '--port=%d' % server.port,
            '--user=root', '--databases', 'shop']
    env = dict(os.environ, HOME=tmp)
    try:
        p = subprocess.run(args, cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired as e:
        return None, e.stdout or b'', e.stderr or b''
    return p.returncode, p.stdout, p.stderr


def completed(out):
    lines = out.rstrip().splitlines()
    return bool(lines) and lines[-1].startswith(b'-- Dump completed')


def problem(status, out, err, statement):
    """What is wrong with a run whose fault hit `statement`, or None."""
    if status is None:
        return 'no end after %d s' % RUN_TIMEOUT
    if status < 0:
        return 'killed by signal %d' % -status
    # In a sanitizer build a memory fault ends the run with a report instead.
    for report in (b'AddressSanitizer', b'LeakSanitizer', b'runtime error:'):
        if report in err:
            return 'sanitizer report'
    for forgiven, instead in FORGIVEN:
        if statement == forgiven and status == 0 and instead in out and completed(out):
            return None
    if status == 0:
        return 'status 0' + (' and "-- Dump completed"' if completed(out) else '')
    if not err.strip():
        return 'status %d without a message on standard error' % status
    return None


def sweep(binary, servers, runs, verbose):
    """Runs every (kind, k) of `runs`, WORKERS at a time; returns the failures."""
    todo = queue.Queue()
    for n, run in enumerate(runs):
        todo.put((n, run))
    failures = []
    lock = threading.Lock()

    def work(server):
        while True:
            try:
                n, (kind, k) = todo.get_nowait()
            except queue.Empty:
                return
            server.set_plan(kind=kind, k=k, run=n)
            begun = time.monotonic()
            status, out, err = run_dump(binary, server, server.tmp)
            took = time.monotonic() - begun
            events = server.new_events()
            fired = [i for i, e in enumerate(events)
                     if e.get('event') == 'fault-applied' and e.get('run') == n]
            # The statement the fault hit: the last one logged before it.
            statement = None
            for e in events[:fired[0]] if fired else []:
                if 'command' in e:
                    statement = e.get('text')
            what = problem(status, out, err, statement) if fired else 'the fault never fired'
            text = err.decode('utf-8', 'replace').strip()
            with lock:
                if verbose:
                    print('%-9s %3d: %.2f s, status %s %s' % (kind, k, took, status, text[:100]))
                if what:
                    failures.append('%s at %d (statement %r): %s\n    stderr: %s'
                                    % (kind, k, statement, what, text))

    threads = [threading.Thread(target=work, args=(s,)) for s in servers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--binary', required=True)
    ap.add_argument('-v', '--verbose', action='store_true')
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    tmp = tempfile.mkdtemp(prefix='nuvra-sweep-')
    started = time.monotonic()
    servers = []
    runs = []
    try:
        for i in range(WORKERS):
            os.mkdir(os.path.join(tmp, str(i)))
            servers.append(Server(os.path.join(tmp, str(i))))
        server = servers[0]
        server.set_plan(kind='record', run='record')
        status, out, err = run_dump(binary, server, server.tmp)
        if status != 0 or not completed(out):
            raise SystemExit('the recorded dump failed (status %s):\n%s'
                             % (status, err.decode('utf-8', 'replace')))
        recorded = [e for e in server.new_events() if e.get('event') == 'fault-plan-recorded']
        packets, rows = recorded[-1]['packets'], recorded[-1]['rows']
        runs = [(kind, k) for kind, places in FAULT_KINDS for k in places(packets, rows)]
        print('recorded session: %d packets, %d rows; %d faulted runs, %d at a time'
              % (packets, rows, len(runs), WORKERS))
        failures = sweep(binary, servers, runs, args.verbose)
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    print('%d runs in %.1f s' % (len(runs) + 1, time.monotonic() - started))
    for f in failures:
        print('FAIL', f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
