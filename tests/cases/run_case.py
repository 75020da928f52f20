#!/usr/bin/env python3
"""Run end-to-end cases: nuvradump against the protocol test server.

Usage: run_case.py --binary PATH [--program NAME=PATH]... [-v] [--keep] CASE...

The case format is described in README.md next to this file.  Exit status:
0 every case passed (or failed as expected), 1 a case failed, 77 every case
was skipped (ctest's skip code).
"""

import argparse
import base64
import difflib
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys

# Keep the source tree free of byte-code caches.
sys.dont_write_bytecode = True
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, '..', 'server', 'nuvra_server.py')
FIXTURES = os.path.join(HERE, '..', 'server', 'fixtures')
SKIP = 77

# Variables that would let the caller's settings leak into a case.
LEAKY_ENV = ('NUVRA_HOME', 'NUVRA_GROUP_SUFFIX', 'NUVRA_TEST_LOGIN_FILE', 'NUVRA_PWD',
             'NUVRA_TCP_PORT', 'NUVRA_UNIX_PORT', 'LIBNUVRA_PLUGINS',
             'LIBNUVRA_PLUGIN_DIR', 'LIBNUVRA_ENABLE_CLEARTEXT_PLUGIN')


class CaseError(Exception):
    """The case file itself is wrong."""


# ---------------------------------------------------------------------------
# Reading case files.

_TAG_RE = re.compile(r'<([a-z][a-z0-9-]*)((?:\s+[a-z-]+="[^"]*")*)\s*(/?)>$')
_ATTR_RE = re.compile(r'([a-z-]+)="([^"]*)"')


class Section:
    def __init__(self, name, attrs, text):
        self.name = name
        self.attrs = attrs
        self.text = text


def parse_case(path):
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    sections = []
    i = 0
    while i < len(lines):
        m = _TAG_RE.match(lines[i])
        if not m:
            i += 1
            continue
        name, attr_text, selfclose = m.group(1), m.group(2), m.group(3)
        attrs = dict(_ATTR_RE.findall(attr_text))
        if selfclose:
            sections.append(Section(name, attrs, None))
            i += 1
            continue
        end = '</%s>' % name
        j = i + 1
        while j < len(lines) and lines[j] != end:
            j += 1
        if j >= len(lines):
            raise CaseError('%s: <%s> at line %d is never closed' % (path, name, i + 1))
        body = lines[i + 1:j]
        text = ''.join(l + '\n' for l in body)
        if attrs.get('nonewline') == 'yes' and text.endswith('\n'):
            text = text[:-1]
        sections.append(Section(name, attrs, text))
        i = j + 1
    return sections


class Case:
    KEYS = {'description', 'catalog', 'args', 'kind', 'exit', 'isolate-home', 'env',
            'server-args', 'socket', 'stdin', 'timeout', 'skip', 'xfail', 'load-db', 'mkdir',
            'reload-server-args', 'program', 'before', 'umask', 'pty'}

    def __init__(self, path):
        self.path = path
        self.dir = os.path.dirname(os.path.abspath(path))
        self.sections = parse_case(path)
        heads = [s for s in self.sections if s.name == 'case']
        if len(heads) != 1 or heads[0].text is None:
            raise CaseError('%s: needs exactly one <case> section' % path)
        self.settings = {}
        self.args = []
        self.env = []
        self.server_args = []
        self.mkdirs = []
        self.before = []
        self.reload_server_args = None
        for raw in heads[0].text.split('\n'):
            line = raw.strip()
            if not line or line.startswith('#'):
                continue
            key, sep, value = line.partition(':')
            key = key.strip()
            value = value.strip()
            if not sep or key not in self.KEYS:
                raise CaseError('%s: unknown <case> line %r' % (path, raw))
            if key == 'args':
                self.args += shlex.split(value)
            elif key == 'server-args':
                self.server_args += shlex.split(value)
            elif key == 'reload-server-args':
                if self.reload_server_args is None:
                    self.reload_server_args = []
                self.reload_server_args += shlex.split(value)
            elif key == 'env':
                self.env.append(value)
            elif key == 'mkdir':
                self.mkdirs.append(value)
            elif key == 'before':
                words = shlex.split(value)
                if not words:
                    raise CaseError('%s: before needs a program and its arguments' % path)
                self.before.append(words)
            else:
                self.settings[key] = value
        self.kind = self.settings.get('kind', 'dump')
        if self.kind not in ('dump', 'roundtrip'):
            raise CaseError('%s: unknown kind %r' % (path, self.kind))
        self.exit = int(self.settings.get('exit', '0'))
        self.program = self.settings.get('program', 'nuvradump')
        self.umask = int(self.settings['umask'], 8) if 'umask' in self.settings else None
        self.timeout = float(self.settings.get('timeout', '60'))
        self.pty = self.settings.get('pty', 'no') == 'yes'
        known = {'case', 'catalog', 'stdout', 'stdout-contains', 'stderr', 'stderr-contains',
                 'queries', 'logins', 'file', 'no-file', 'filter', 'input', 'order'}
        for s in self.sections:
            if s.name not in known:
                raise CaseError('%s: unknown section <%s>' % (path, s.name))

    def all(self, name):
        return [s for s in self.sections if s.name == name]

    def catalog_definition(self):
        definition = {}
        name = self.settings.get('catalog')
        if name:
            for base in (self.dir, FIXTURES):
                p = os.path.join(base, name)
                if os.path.exists(p):
                    with open(p, encoding='utf-8') as f:
                        definition = json.load(f)
                    break
            else:
                raise CaseError('%s: catalog %s not found' % (self.path, name))
        for s in self.all('catalog'):
            sys.path.insert(0, os.path.join(HERE, '..', 'server'))
            from nuvra_testserver.catalog import merge
            try:
                definition = merge(definition, json.loads(s.text))
            except ValueError as e:
                raise CaseError('%s: inline catalog: %s' % (self.path, e))
        return definition


# ---------------------------------------------------------------------------
# Running.

def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


class ServerProcess:
    def __init__(self, tmp, tag, definition, case, subst, load=None):
        self.tmp = tmp
        self.log = os.path.join(tmp, '.%s.log.jsonl' % tag)
        cat = os.path.join(tmp, '.%s.catalog.json' % tag)
        with open(cat, 'w', encoding='utf-8') as f:
            json.dump(definition, f)
        port_file = os.path.join(tmp, '.%s.port' % tag)
        cmd = [sys.executable, SERVER, '--catalog', cat, '--port', '0',
               '--port-file', port_file, '--log', self.log, '--idle-timeout', '120',
               '--file-dir', tmp]
        if case.settings.get('socket') == 'yes':
            cmd += ['--socket', subst['%SOCKET%']]
        if load:
            cmd += ['--load', load]
            db = case.settings.get('load-db') or guess_load_db(case, defined_databases(case))
            if db:
                cmd += ['--load-db', db]
        extra = case.server_args
        if load and case.reload_server_args is not None:
            extra = case.reload_server_args
        cmd += [subst_text(a, subst) for a in extra]
        self.cmd = cmd
        self.stderr_path = os.path.join(tmp, '.%s.server.err' % tag)
        self.err = open(self.stderr_path, 'wb')
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=self.err,
                                     stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not os.path.exists(port_file):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                with open(self.stderr_path, 'rb') as f:
                    raise CaseError('test server did not start:\n'
                                    + f.read().decode('utf-8', 'replace'))
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.err.close()

    def logins(self):
        out = []
        if os.path.exists(self.log):
            with open(self.log, encoding='utf-8') as f:
                for line in f:
                    e = json.loads(line)
                    if e.get('event') == 'login':
                        out.append(e)
        return out

    def commands(self):
        out = []
        if not os.path.exists(self.log):
            return out
        with open(self.log, encoding='utf-8') as f:
            for line in f:
                e = json.loads(line)
                if 'command' in e:
                    out.append(e)
        return out

    def server_stderr(self):
        try:
            with open(self.stderr_path, 'rb') as f:
                return f.read().decode('utf-8', 'replace')
        except OSError:
            return ''



def defined_databases(case):
    return [d.get('name') for d in case.catalog_definition().get('databases', [])]


def guess_load_db(case, names):
    """The database a dump without USE lines belongs to: the first argument
    that names a database of the catalog."""
    for a in case.args:
        if not a.startswith('-') and a in names:
            return a
    return None


def render_login(e):
    line = 'user=%s db=%s method=%s switched=%s compress=%s via=%s outcome=%s' % (
        e.get('user'), e.get('db') or '-', e.get('method'),
        'yes' if e.get('switched') else 'no', 'yes' if e.get('compress') else 'no',
        e.get('via'), e.get('outcome'))
    if e.get('tls'):
        line += ' tls=yes'
    return line


def render_command(e, with_state=False):
    text = e.get('text', '')
    if e['command'] == 'COM_QUERY':
        line = text
    else:
        line = '[%s] %s' % (e['command'], text) if text else '[%s]' % e['command']
    line = line.replace('\\', '\\\\').replace('\n', '\\n')
    if with_state:
        line += render_state(e)
    return line


def render_state(e):
    """The lock and snapshot state the server logged with a command (see
    tests/server/nuvra_testserver/consistency.py): ' [lock=1 snapshot
    snapshots=4]', or nothing when none applies."""
    parts = []
    if e.get('read_lock'):
        parts.append('lock=' + ','.join(str(c) for c in e['read_lock']))
    if e.get('snapshot'):
        parts.append('snapshot')
    if 'snapshots' in e:
        parts.append('snapshots=%d' % e['snapshots'])
    return ' [%s]' % ' '.join(parts) if parts else ''


def parse_connections(conn_set):
    """A connection set such as '1', '2-', '2-4' or '1,3' as a predicate on
    the server's connection numbers (1 is the first connection accepted)."""
    ranges = []
    for item in conn_set.split(','):
        m = re.fullmatch(r'\s*(\d+)\s*(?:(-)\s*(\d*)\s*)?', item)
        if not m:
            raise CaseError('bad connection set %r (use 1, 2-, 2-4 or 1,3)' % conn_set)
        low = int(m.group(1))
        high = low if not m.group(2) else int(m.group(3)) if m.group(3) else None
        ranges.append((low, high))
    return lambda c: any(low <= c and (high is None or c <= high) for low, high in ranges)


def subst_text(text, subst):
    for k, v in subst.items():
        text = text.replace(k, v)
    return text


def program_env(case, subst, tmp):
    env = dict(os.environ)
    if case.settings.get('isolate-home', 'yes') == 'yes':
        home = os.path.join(tmp, '.home')
        os.makedirs(home, exist_ok=True)
        env['HOME'] = home
        for k in LEAKY_ENV:
            env.pop(k, None)
    for item in case.env:
        k, _, v = subst_text(item, subst).partition('=')
        if v == '' and not item.endswith('='):
            raise CaseError('env needs NAME=value: %r' % item)
        if v == '':
            env.pop(k, None)
        else:
            env[k] = v
    return env


# The window of the pseudo-terminal of `pty: yes` (rows, columns).
PTY_WINDOW = (24, 160)


def run_on_pty(cmd, stdin, case, subst, tmp):
    """Runs cmd with its standard error on a new pseudo-terminal, in raw mode
    (the bytes arrive as written, no line-feed translation) of PTY_WINDOW;
    standard input and output stay pipes.  Returns what run_command does."""
    import fcntl
    import pty
    import struct
    import termios
    import threading
    import tty
    master, slave = pty.openpty()
    try:
        tty.setraw(slave)
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', PTY_WINDOW[0],
                                                           PTY_WINDOW[1], 0, 0))
        p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=slave,
                             cwd=tmp, env=program_env(case, subst, tmp), start_new_session=True,
                             umask=case.umask if case.umask is not None else -1)
    except OSError as e:
        os.close(master)
        raise CaseError('cannot run %s: %s' % (cmd[0], e))
    finally:
        os.close(slave)
    chunks = {'out': [], 'err': []}

    def drain_out():
        chunks['out'].append(p.stdout.read())

    def drain_err():
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:  # EIO: every writer of the terminal is gone
                break
            if not data:
                break
            chunks['err'].append(data)

    readers = [threading.Thread(target=drain_out), threading.Thread(target=drain_err)]
    for t in readers:
        t.start()
    try:
        p.stdin.write(stdin)
        p.stdin.close()
    except BrokenPipeError:
        pass
    timed_out = False
    try:
        p.wait(timeout=case.timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        timed_out = True
    for t in readers:
        t.join()
    os.close(master)
    return (None if timed_out else p.returncode, b''.join(chunks['out']),
            b''.join(chunks['err']), timed_out)


def run_command(cmd, stdin, case, subst, tmp, on_pty=False):
    """Runs one program of the case; returns (code, stdout, stderr, timed out)."""
    if on_pty:
        return run_on_pty(cmd, stdin, case, subst, tmp)
    try:
        # A session of its own: no controlling terminal, so a password
        # prompt reads the case's standard input instead of /dev/tty.
        p = subprocess.run(cmd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           cwd=tmp, env=program_env(case, subst, tmp), timeout=case.timeout,
                           start_new_session=True,
                           umask=case.umask if case.umask is not None else -1)
        return p.returncode, p.stdout, p.stderr, False
    except subprocess.TimeoutExpired as e:
        return None, e.stdout or b'', e.stderr or b'', True
    except OSError as e:
        raise CaseError('cannot run %s: %s' % (cmd[0], e))


def program_path(name, programs):
    if name not in programs:
        raise CaseError('unknown program %r (the runner knows %s)'
                        % (name, ', '.join(sorted(programs))))
    return programs[name]


def run_program(programs, case, subst, tmp):
    args = [subst_text(a, subst) for a in case.args]
    stdin = subst_text(case.settings.get('stdin', ''), subst).encode()
    cmd = [program_path(case.program, programs)] + args
    code, out, err, timed_out = run_command(cmd, stdin, case, subst, tmp, on_pty=case.pty)
    return cmd, code, out, err, timed_out


def run_before_steps(programs, case, subst, tmp, verbose):
    """Runs the case's before steps in order; each must end with status 0."""
    for words in case.before:
        words = [subst_text(w, subst) for w in words]
        stdin = b''
        if len(words) > 1 and words[-1].startswith('<'):
            with open(os.path.join(tmp, words[-1][1:]), 'rb') as f:
                stdin = f.read()
            words = words[:-1]
        cmd = [program_path(words[0], programs)] + words[1:]
        code, out, err, timed_out = run_command(cmd, stdin, case, subst, tmp)
        if verbose:
            print('$ ' + ' '.join(shlex.quote(c) for c in cmd))
            print('--- exit %s\n--- stdout\n%s--- stderr\n%s' % (code, dec(out), dec(err)))
        if timed_out or code != 0:
            raise CaseError('before step %s ended with status %s:\n%s'
                            % (' '.join(words), code, dec(err)))


def parse_filter(line):
    if len(line) < 4 or line[0] != 's':
        raise CaseError('filter lines look like s/REGEX/REPLACEMENT/: %r' % line)
    d = line[1]
    parts = []
    cur = ''
    i = 2
    while i < len(line):
        c = line[i]
        if c == '\\' and i + 1 < len(line) and line[i + 1] == d:
            cur += d
            i += 2
            continue
        if c == d:
            parts.append(cur)
            cur = ''
        else:
            cur += c
        i += 1
    if len(parts) != 2:
        raise CaseError('bad filter %r' % line)
    return re.compile(parts[0], re.M), parts[1]


def apply_filters(text, filters):
    for rx, repl in filters:
        text = rx.sub(repl, text)
    return text


def diff(expected, actual, what):
    lines = difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                 'expected ' + what, 'actual ' + what)
    out = ''.join(l if l.endswith('\n') else l + '\n\\ No newline at end of file\n'
                  for l in lines)
    return out


def dec(b):
    return b.decode('utf-8', 'surrogateescape')


class Checker:
    def __init__(self, case, subst):
        self.case = case
        self.subst = subst
        self.failures = []
        self.filters = {'stdout': [], 'stderr': []}
        for s in case.all('filter'):
            stream = s.attrs.get('stream', 'stdout')
            for line in s.text.split('\n'):
                if line.strip():
                    self.filters[stream].append(parse_filter(line))

    def expected(self, s):
        return s.text if s.attrs.get('raw') == 'yes' else subst_text(s.text, self.subst)

    def fail(self, msg):
        self.failures.append(msg)

    def check_output(self, name, actual_bytes):
        actual = apply_filters(dec(actual_bytes), self.filters[name])
        for s in self.case.all(name):
            if s.text is None:
                golden = os.path.join(self.case.dir, s.attrs['file'])
                with open(golden, 'rb') as f:
                    exp = dec(f.read())
            else:
                exp = self.expected(s)
            exp = apply_filters(exp, self.filters[name])
            if exp != actual:
                self.fail('%s differs:\n%s' % (name, diff(exp, actual, name)))
        for s in self.case.all(name + '-contains'):
            for line in self.expected(s).split('\n'):
                if line and line not in actual:
                    self.fail('%s lacks the line %r' % (name, line))

    def check_queries(self, commands, logins=()):
        for s in self.case.all('queries'):
            mode = s.attrs.get('mode', 'exact')
            if mode not in ('exact', 'subsequence', 'contains', 'absent'):
                raise CaseError('unknown queries mode %r' % mode)
            with_state = s.attrs.get('state') == 'yes'
            rx = re.compile(s.attrs['filter']) if 'filter' in s.attrs else None
            picked = [e for e in commands
                      if (e['command'] != 'COM_QUIT' or s.attrs.get('quit') == 'yes')
                      and (rx is None or rx.search(render_command(e)))]
            want = [l for l in self.expected(s).split('\n')]
            if want and want[-1] == '':
                want.pop()
            for label, group in self.connection_groups(s, picked, logins):
                got = [render_command(e, with_state) for e in group]
                if s.attrs.get('sort') == 'yes':
                    got.sort()
                self.compare_statements(mode, want, got, label)

    def connection_groups(self, s, commands, logins):
        """The commands a <queries> section looks at: all of them, those of
        the connections in its `conn` set, or with each="yes" those of every
        connection of the set that logged in, one group each."""
        if 'conn' not in s.attrs:
            return [('', commands)]
        chosen = parse_connections(s.attrs['conn'])
        if s.attrs.get('each') != 'yes':
            return [('connections %s: ' % s.attrs['conn'],
                     [e for e in commands if chosen(e.get('conn', 0))])]
        conns = sorted({e['conn'] for e in logins
                        if e.get('outcome') == 'ok' and chosen(e.get('conn', 0))})
        if not conns:
            self.fail('no connection of the set %s logged in' % s.attrs['conn'])
        return [('connection %d: ' % c, [e for e in commands if e.get('conn') == c])
                for c in conns]

    def compare_statements(self, mode, want, got, label=''):
        if mode == 'exact':
            if got != want:
                self.fail(label + 'statements differ:\n' + diff(
                    '\n'.join(want) + '\n', '\n'.join(got) + '\n', 'statements'))
        elif mode == 'subsequence':
            it = iter(got)
            missing = [w for w in want if not any(g == w for g in it)]
            if missing:
                self.fail(label + 'statements not sent in this order (first missing: %r); '
                          'sent:\n%s' % (missing[0], '\n'.join(got)))
        elif mode == 'contains':
            for w in want:
                if w not in got:
                    self.fail(label + 'statement not sent: %r' % w)
        else:
            for w in want:
                if w in got:
                    self.fail(label + 'statement sent but must not be: %r' % w)

    def check_order(self, commands, logins):
        """<order>: lines "CONNECTIONS: statement"; every command matching a
        line comes after every command matching the line before it, and each
        connection of a line's set that logged in sent its statement."""
        ok_conns = sorted({e['conn'] for e in logins if e.get('outcome') == 'ok'})
        for s in self.case.all('order'):
            # senders="any": one connection of a line's set sending its
            # statement is enough (work that goes to whichever is free).
            any_sender = s.attrs.get('senders') == 'any'
            steps = []
            for line in self.expected(s).split('\n'):
                if not line.strip():
                    continue
                conn_set, sep, statement = line.partition(': ')
                if not sep:
                    raise CaseError('<order> lines look like "2-: statement": %r' % line)
                chosen = parse_connections(conn_set)
                at = [i for i, e in enumerate(commands)
                      if chosen(e.get('conn', 0)) and render_command(e) == statement]
                senders = {commands[i]['conn'] for i in at}
                missing = [c for c in ok_conns if chosen(c) and c not in senders]
                if not [c for c in ok_conns if chosen(c)]:
                    self.fail('order: no connection of the set %s logged in' % conn_set)
                elif any_sender:
                    if not senders:
                        self.fail('order: no connection of %s sent %r' % (conn_set, statement))
                elif missing:
                    self.fail('order: connection %d did not send %r' % (missing[0], statement))
                steps.append((line, at))
            for (before, b_at), (after, a_at) in zip(steps, steps[1:]):
                if b_at and a_at and max(b_at) > min(a_at):
                    self.fail('order: %r came before %r; log:\n%s' % (
                        after, before, '\n'.join('%d: %s' % (e.get('conn', 0),
                                                              render_command(e, True))
                                                  for e in commands)))

    def check_logins(self, logins):
        for s in self.case.all('logins'):
            got = [render_login(e) for e in logins]
            if s.attrs.get('local-files') == 'yes':
                # Whether the client offered to send local files (LOAD DATA LOCAL).
                got = [g + ' local-files=%s' % ('yes' if e.get('client_flags', 0) & 0x80 else 'no')
                       for g, e in zip(got, logins)]
            want = self.expected(s).split('\n')
            if want and want[-1] == '':
                want.pop()
            if got != want:
                self.fail('logins differ:\n' + diff('\n'.join(want) + '\n',
                                                    '\n'.join(got) + '\n', 'logins'))

    def check_files(self, tmp):
        for s in self.case.all('file'):
            path = os.path.join(tmp, s.attrs['name'])
            if not os.path.exists(path):
                self.fail('file %s was not written' % s.attrs['name'])
                continue
            with open(path, 'rb') as f:
                actual = dec(f.read())
            if s.text is None:
                with open(os.path.join(self.case.dir, s.attrs['golden']), 'rb') as f:
                    exp = dec(f.read())
            else:
                exp = self.expected(s)
            if exp != actual:
                self.fail('file %s differs:\n%s' % (s.attrs['name'],
                                                     diff(exp, actual, s.attrs['name'])))
        for s in self.case.all('no-file'):
            if os.path.exists(os.path.join(tmp, s.attrs['name'])):
                self.fail('file %s must not exist' % s.attrs['name'])


XML_DECLARATION = b'<?xml'
XML_DOCUMENT_END = b'</nuvradump>\n'


def files_under(tmp):
    """The case's files, as paths relative to tmp, without the runner's own
    (names starting with a dot)."""
    found = set()
    for root, dirs, files in os.walk(tmp):
        dirs[:] = [d for d in dirs if not d.startswith('.')]
        for f in files:
            if not f.startswith('.'):
                found.add(os.path.relpath(os.path.join(root, f), tmp))
    return found


def xml_outputs(out, tmp, before):
    """(what, bytes) of every XML document the run wrote: standard output
    and the files it created (a --result-file), recognised by the
    declaration they start with."""
    docs = []
    if out.startswith(XML_DECLARATION):
        docs.append(('standard output', out))
    for rel in sorted(files_under(tmp) - before):
        path = os.path.join(tmp, rel)
        if os.path.isfile(path):
            with open(path, 'rb') as f:
                data = f.read()
            if data.startswith(XML_DECLARATION):
                docs.append(('file ' + rel, data))
    return docs


def check_xml_documents(checker, docs, code):
    """Every XML document must be accepted by a real parser. A run that
    ended early (non-zero status) may leave a document cut short; it is
    checked only when it still reached the root element's end."""
    for what, data in docs:
        if code != 0 and not data.endswith(XML_DOCUMENT_END):
            continue
        try:
            p = subprocess.run(['xmllint', '--noout', '--nonet', '-'], input=data,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        except FileNotFoundError:
            checker.fail('xmllint is not installed (scripts/setup installs libxml2-utils)')
            return
        if p.returncode != 0:
            checker.fail('xmllint rejects the XML document on %s:\n%s'
                         % (what, dec(p.stdout + p.stderr)))


def write_inputs(case, subst, tmp):
    """Creates the <input> files under the case directory before the run."""
    for sec in case.all('input'):
        data = sec.text if sec.attrs.get('raw') == 'yes' else subst_text(sec.text, subst)
        if sec.attrs.get('encoding') == 'base64':
            data = base64.b64decode(''.join(data.split()))
        else:
            data = data.encode()
        path = os.path.join(tmp, sec.attrs['name'])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)
        os.chmod(path, int(sec.attrs.get('mode', '0644'), 8))


def run_case(path, binary, verbose=False, keep=False, programs=None):
    """Returns 'pass', 'fail', 'xfail', 'xpass' or 'skip'."""
    case = Case(path)
    programs = dict(programs or {}, nuvradump=binary)
    name = os.path.basename(path)
    if 'skip' in case.settings:
        print('%s: SKIP (%s)' % (name, case.settings['skip']))
        return 'skip'
    tmp = tempfile.mkdtemp(prefix='nuvracase.')
    subst = {'%TMPDIR%': tmp, '%SOCKET%': os.path.join(tmp, '.sock'),
             '%CLOSEDPORT%': str(free_port()), '%SRCDIR%': HERE}
    servers = []
    checker = Checker(case, subst)
    try:
        for d in case.mkdirs:
            os.makedirs(os.path.join(tmp, d), exist_ok=True)
        definition = case.catalog_definition()
        srv = ServerProcess(tmp, 'server', definition, case, subst)
        servers.append(srv)
        subst['%PORT%'] = str(srv.port)
        subst['%PERCENT%'] = '%'
        write_inputs(case, subst, tmp)
        run_before_steps(programs, case, subst, tmp, verbose)
        before = files_under(tmp)
        cmd, code, out, err, timed_out = run_program(programs, case, subst, tmp)
        srv.stop()
        if verbose:
            print('$ ' + ' '.join(shlex.quote(c) for c in cmd))
            print('--- exit %s\n--- stdout\n%s--- stderr\n%s--- statements' %
                  (code, dec(out), dec(err)))
            for e in srv.commands():
                print(render_command(e))
        if timed_out:
            checker.fail('%s did not finish within %ss' % (case.program, case.timeout))
        elif code != case.exit:
            checker.fail('exit status %s, expected %d' % (code, case.exit))
        checker.check_output('stdout', out)
        checker.check_output('stderr', err)
        checker.check_queries(srv.commands(), srv.logins())
        checker.check_order(srv.commands(), srv.logins())
        checker.check_logins(srv.logins())
        checker.check_files(tmp)
        if not timed_out:
            check_xml_documents(checker, xml_outputs(out, tmp, before), code)
        if case.kind == 'roundtrip' and not checker.failures:
            dump_path = os.path.join(tmp, '.first-dump.sql')
            with open(dump_path, 'wb') as f:
                f.write(out)
            definition2 = {k: v for k, v in definition.items() if k != 'databases'}
            srv2 = ServerProcess(tmp, 'reloaded', definition2, case, subst, load=dump_path)
            servers.append(srv2)
            subst['%PORT%'] = str(srv2.port)
            cmd2, code2, out2, err2, timed_out2 = run_program(programs, case, subst, tmp)
            srv2.stop()
            if timed_out2 or code2 != case.exit:
                checker.fail('second run: exit status %s, expected %d\n%s'
                             % (code2, case.exit, dec(err2)))
            first = apply_filters(dec(out), checker.filters['stdout'])
            second = apply_filters(dec(out2), checker.filters['stdout'])
            if first != second:
                checker.fail('the reloaded server dumps differently:\n'
                             + diff(first, second, 'first dump'))
    except CaseError as e:
        checker.fail(str(e))
    finally:
        for s in servers:
            s.stop()
        server_errors = [s.server_stderr() for s in servers]
        if not keep:
            shutil.rmtree(tmp, ignore_errors=True)
        elif verbose:
            print('kept %s' % tmp)
    if 'xfail' in case.settings:
        if checker.failures:
            print('%s: expected failure (%s)' % (name, case.settings['xfail']))
            if verbose:
                print('\n'.join(checker.failures))
            return 'xfail'
        print('%s: UNEXPECTED PASS: remove the xfail mark (%s)' % (name, case.settings['xfail']))
        return 'xpass'
    if checker.failures:
        print('%s: FAIL' % name)
        for f in checker.failures:
            print(f.rstrip('\n'))
        for text in server_errors:
            if text.strip():
                print('--- test server stderr\n' + text)
        return 'fail'
    print('%s: ok' % name)
    return 'pass'


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('--binary', required=True, help='the nuvradump program')
    p.add_argument('--program', action='append', default=[], metavar='NAME=PATH',
                   help='another program a case may run (program:, before:)')
    p.add_argument('-v', '--verbose', action='store_true')
    p.add_argument('--keep', action='store_true', help='keep the temporary directory')
    p.add_argument('cases', nargs='+')
    a = p.parse_args(argv)
    binary = os.path.abspath(a.binary)
    programs = {}
    for item in a.program:
        name, sep, prog = item.partition('=')
        if not sep or not name or not prog:
            p.error('--program needs NAME=PATH: %r' % item)
        programs[name] = os.path.abspath(prog)
    results = []
    for c in a.cases:
        try:
            results.append(run_case(c, binary, a.verbose, a.keep, programs))
        except CaseError as e:
            print('%s: BAD CASE: %s' % (c, e))
            results.append('fail')
    if any(r in ('fail', 'xpass') for r in results):
        return 1
    if results and all(r == 'skip' for r in results):
        return SKIP
    return 0


if __name__ == '__main__':
    sys.exit(main())
