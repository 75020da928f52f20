"""The test server: listening, logging in, serving commands, injecting faults.

One `Server` listens on TCP 127.0.0.1 and optionally on a Unix socket and
serves every connection in its own thread with a `Connection`.  It stops on
SIGTERM/SIGINT, or by itself once no connection has been active for the
idle time-out, so a test that forgets it cannot leave it running.
"""

import json
import os
import select
import signal
import socket
import struct
import threading
import time
import re

from . import admission
from . import auth
from . import streamed
from . import wire
from .consistency import Consistency
from .answers import (Session, Reply, error as error_reply, session_state_block,
                      SESSION_TRACK_SYSTEM_VARIABLES)
from .sqltext import from_bytes
from .keys import KeyMaterial

CACHE_MIN_ROWS = 1000


class CommandLog:
    """Every command and connection event, one JSON object per line."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.f = open(path, 'a', encoding='utf-8') if path else None

    def write(self, **entry):
        if self.f is None:
            return
        entry['time'] = round(time.time(), 3)
        line = json.dumps(entry, ensure_ascii=True)
        with self.lock:
            if self.f is not None:
                self.f.write(line + '\n')
                self.f.flush()

    def close(self):
        with self.lock:
            if self.f:
                self.f.close()
                self.f = None


class Faults:
    """The catalog's faults, with how often each one may still fire."""

    def __init__(self, definitions):
        self.definitions = list(definitions)
        self.left = [s.get('times') for s in self.definitions]
        self.lock = threading.Lock()

    def take(self, where, text=''):
        with self.lock:
            for i, s in enumerate(self.definitions):
                if s.get('on', 'query') != where:
                    continue
                if 'match' in s and not re.search(s['match'], text, re.S):
                    continue
                if self.left[i] is not None:
                    if self.left[i] <= 0:
                        continue
                    self.left[i] -= 1
                return s
        return None


class ConnectionClosed(Exception):
    pass


class Connection:
    def __init__(self, server, sock, conn_id, via):
        self.server = server
        self.cat = server.catalog
        self.sock = sock
        self.id = conn_id
        self.via = via                      # 'tcp' or 'socket'
        self.ch = wire.PacketChannel(sock)
        self.caps = 0                       # agreed capabilities
        self.client_max_packet = 0
        self.session = Session(self.cat, server.file_dir)
        if server.writer is not None:
            self.session.writer = server.writer.session()
        self.commands = 0
        self.first_state_sent = False       # the catalog's session_track_first
        self.tls = False
        if server.fault_plan is not None:
            server.fault_plan.attach(self)

    # -- helpers ----------------------------------------------------------

    def log(self, **entry):
        self.server.log.write(conn=self.id, **entry)

    def touch(self):
        self.server.touch()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except (OSError, ValueError):
            pass
        try:
            self.sock.close()
        except OSError:
            pass

    # -- login ------------------------------------------------------------

    def server_capabilities(self):
        caps = wire.DEFAULT_SERVER_CAPABILITIES
        for name in self.cat.capabilities_off + self.server.caps_off:
            caps &= ~wire.CAPABILITY_NAMES[name]
        for name in self.cat.capabilities_on:
            caps |= wire.CAPABILITY_NAMES[name]
        if self.server.tls:
            caps |= wire.CAP_TLS
        return caps

    def greeting(self, challenge, method_name, caps):
        out = bytearray(b'\x0a')
        out += self.cat.version.encode('utf-8') + b'\0'
        out += struct.pack('<I', self.cat.connection_id + self.id)
        out += challenge[:8] + b'\0'
        out += struct.pack('<H', caps & 0xFFFF)
        out += bytes((self.cat.server_charset & 0xFF,))
        out += struct.pack('<H', wire.SRV_AUTOCOMMIT)
        out += struct.pack('<H', (caps >> 16) & 0xFFFF)
        out += bytes((len(challenge) + 1,))
        out += b'\0' * 10
        out += challenge[8:] + b'\0'
        if caps & wire.CAP_PLUGIN_AUTH:
            out += method_name.encode() + b'\0'
        return bytes(out)

    def parse_response(self, p, server_caps):
        """The handshake response's fields.

        Which optional fields are present depends on the negotiated bits: a
        client may ask for a capability the server lacks and then leaves
        the field out.  The short (old-protocol) head carries only the low
        16 client bits; the fields behind the higher ones then follow the
        server's offer alone.
        """
        r = {}
        if len(p) < 5:
            raise wire.ProtocolError('handshake response too short')
        flags = struct.unpack_from('<H', p, 0)[0]
        if flags & wire.CAP_NEW_PROTOCOL:
            if len(p) < 32:
                raise wire.ProtocolError('handshake response too short')
            flags, r['max_packet'], r['charset'] = struct.unpack_from('<IIB', p, 0)
            pos = 32
            agreed = flags & server_caps
        else:
            r['max_packet'] = int.from_bytes(p[2:5], 'little')
            r['charset'] = 0
            pos = 5
            agreed = (flags | 0xFFFF0000) & server_caps
        r['flags'] = flags
        r['agreed'] = agreed
        r['user'], pos = wire.read_nul_str(p, pos)
        if server_caps & wire.CAP_LENENC_AUTH_DATA:
            r['auth'], pos = wire.read_lenenc_str(p, pos)
        else:
            n = p[pos] if pos < len(p) else 0
            r['auth'] = p[pos + 1:pos + 1 + n]
            pos += 1 + n
        r['db'] = None
        if agreed & wire.CAP_CONNECT_WITH_DB and pos < len(p):
            r['db'], pos = wire.read_nul_str(p, pos)
        r['method'] = None
        if agreed & wire.CAP_PLUGIN_AUTH and pos < len(p):
            r['method'], pos = wire.read_nul_str(p, pos)
            r['method'] = r['method'].decode('utf-8', 'replace')
        attrs = {}
        if agreed & wire.CAP_CONNECT_ATTRS and pos < len(p):
            total, pos = wire.read_lenenc_int(p, pos)
            end = pos + (total or 0)
            while pos < end:
                k, pos = wire.read_lenenc_str(p, pos)
                v, pos = wire.read_lenenc_str(p, pos)
                attrs[from_bytes(k)] = from_bytes(v)
        r['attrs'] = attrs
        return r

    def login(self):
        caps = self.server_capabilities()
        fault = self.server.faults.take('greeting')
        if fault and self.apply_simple_fault(fault):
            return False
        challenge = auth.new_challenge()
        greeting_method = self.server.auth_method or self.cat.auth_method
        self.ch.send(self.greeting(challenge, greeting_method, caps))
        first = self.ch.read_payload()
        if len(first) == 32 and struct.unpack_from('<I', first)[0] & wire.CAP_TLS:
            # A TLS request: the handshake response follows inside TLS,
            # with the packet numbering continued.
            if not caps & wire.CAP_TLS:
                raise wire.ProtocolError('TLS requested but not offered')
            self.sock = self.server.keys.tls_context().wrap_socket(self.sock, server_side=True)
            self.ch.sock = self.sock
            self.tls = True
            first = self.ch.read_payload()
        resp = self.parse_response(first, caps)
        self.caps = resp['agreed']
        self.client_max_packet = resp['max_packet']
        user = from_bytes(resp['user'])
        account = self.cat.account(user)
        client_method = resp['method'] or auth.NATIVE
        entry = dict(event='login', user=user, db=None if resp['db'] is None
                     else from_bytes(resp['db']), method=client_method,
                     client_flags=resp['flags'], charset=resp['charset'],
                     max_packet=resp['max_packet'], attrs=resp['attrs'], via=self.via,
                     tls=self.tls,
                     compress=bool(self.caps & wire.CAP_COMPRESS))
        if account is None and not self.cat.any_user:
            self.log(outcome='denied', **entry)
            return self.deny(user, bool(resp['auth']))
        account = account or {'user': user, 'password': ''}
        password = account.get('password', '')
        want = account.get('method', greeting_method)
        method = auth.method(want)
        if method is None:
            self.log(outcome='no-method', **entry)
            self.ch.send(wire.err_packet(self.caps, 1524, 'HY000',
                                         "Plugin '%s' is not loaded" % want))
            return False
        answer = resp['auth']
        io = AuthIO(self, user, account)
        switched = False
        if client_method != want or greeting_method != want or account.get('switch'):
            # Ask the client to use the account's method, with a new challenge.
            challenge = auth.new_challenge()
            self.ch.send(b'\xfe' + want.encode() + b'\0' + method.initial_data(challenge))
            answer = self.ch.read_payload()
            switched = True
        entry['switched'] = switched
        entry['method'] = want
        if not method.converse(io, challenge, password, answer):
            self.log(outcome='denied', **entry)
            return self.deny(user, answer not in (b'', b'\0'))
        db = entry['db']
        if db:
            if self.cat.database(db) is None:
                self.log(outcome='bad-db', **entry)
                self.ch.send(wire.err_packet(self.caps, 1049, '42000',
                                             "Unknown database '%s'" % db))
                return False
            self.session.db = db
        fault = self.server.faults.take('login')
        if fault and self.apply_simple_fault(fault):
            return False
        self.log(outcome='ok', **entry)
        self.ch.send(wire.ok_packet(self.caps, status=self.session.status()))
        if self.caps & wire.CAP_COMPRESS:
            self.ch.compress = True
        return True

    def deny(self, user, used_password):
        self.ch.send(wire.err_packet(
            self.caps or wire.CAP_NEW_PROTOCOL, 1045, '28000',
            "Access denied for user '%s'@'localhost' (using password: %s)"
            % (user, 'YES' if used_password else 'NO')))
        return False

    def apply_simple_fault(self, fault):
        """Faults of the greeting and login steps; True ends the connection."""
        kind = fault.get('kind')
        if kind == 'delay':
            time.sleep(float(fault.get('seconds', 1)))
            return False
        if kind == 'close':
            return True
        if kind == 'error':
            self.ch.send(wire.err_packet(wire.CAP_NEW_PROTOCOL, int(fault.get('errno', 1040)),
                                         fault.get('sqlstate', '08004'),
                                         fault.get('message', 'Too many connections')))
            return True
        if kind == 'bad_protocol':
            self.ch.send(b'\x09' + self.cat.version.encode() + b'\0' + b'\0' * 50)
            return True
        if kind == 'truncate':
            self.ch.put_raw(b'\x50\x00\x00\x00\x0a\x35')
            self.ch.flush()
            return True
        raise ValueError('fault %r cannot apply here' % kind)

    # -- commands ---------------------------------------------------------

    def serve(self):
        try:
            if admission.turn_away(self):
                return
            if not self.login():
                return
            while True:
                self.ch.new_command()
                try:
                    payload = self.ch.read_payload()
                except wire.ProtocolError:
                    self.log(event='close', reason='peer')
                    return
                self.touch()
                if not payload:
                    continue
                if not self.command(payload):
                    return
        except (wire.ProtocolError, OSError, ConnectionClosed) as e:
            self.log(event='close', reason=str(e))
        except Exception as e:
            # A fault of this server: keep serving other connections, but
            # make it visible in the log and on standard error.
            import traceback
            traceback.print_exc()
            self.log(event='close', reason='internal error: %r' % (e,))
        finally:
            self.server.consistency.forget(self)
            self.close()
            self.touch()

    def command(self, payload):
        code = payload[0]
        arg = payload[1:]
        name = wire.command_name(code)
        self.commands += 1
        if code == wire.COM_QUERY:
            text = from_bytes(arg)
            match_text = text
        elif code == wire.COM_REFRESH:
            text = str(arg[0]) if arg else ''
            match_text = '[%s] %s' % (name, text)
        else:
            text = from_bytes(arg)
            match_text = '[%s] %s' % (name, text) if text else '[%s]' % name
        if code == wire.COM_QUIT:
            self.log(n=self.commands, command=name, text='')
            return False
        injected = None
        if code != wire.COM_QUERY:
            injected = self.cat.take_error(match_text)
        if injected is not None:
            reply = error_reply(int(injected.get('errno', 1064)),
                                injected.get('sqlstate', 'HY000'),
                                injected.get('message', 'injected error'))
        elif code == wire.COM_QUERY:
            reply = self.session.query(arg)
        elif code == wire.COM_INIT_DB:
            reply = self.session.select_db(text)
        elif code == wire.COM_PING:
            reply = Reply('ok')
        elif code == wire.COM_REFRESH:
            if arg and arg[0] & 0x2:          # the logs
                self.session.rotate_binary_log()
            reply = Reply('ok')
        elif code == wire.COM_STATISTICS:
            reply = Reply('raw', rows=[b'Uptime: 1  Connections: %d  Commands: %d'
                                       % (self.id, self.commands)])
        else:
            reply = error_reply(1047, '08S01', 'Unknown command')
        self.server.consistency.record(
            self, dict(n=self.commands, command=name, text=text, reply=reply.describe()),
            text if code == wire.COM_QUERY else None, reply)
        fault = self.server.faults.take('query', match_text)
        if self.server.latency:
            time.sleep(self.server.latency)
        return self.send_reply(reply, fault)

    def payloads(self, reply):
        status = self.session.status()
        changes = self.session.take_changes()
        if reply.kind == 'ok':
            state = None
            if self.server.session_track and not self.first_state_sent:
                self.first_state_sent = True
                changes = [(SESSION_TRACK_SYSTEM_VARIABLES, (name, value)) for name, value
                           in sorted(self.cat.session_track_first.items())] + changes
            if changes and self.server.session_track:
                state = session_state_block(changes)
            return [wire.ok_packet(self.caps, affected=reply.affected, status=status,
                                   session_state=state)]
        if reply.kind == 'error':
            return [wire.err_packet(self.caps, reply.errno, reply.sqlstate, reply.message)]
        if reply.kind == 'raw':
            return list(reply.rows)
        out = [wire.lenenc_int(len(reply.fields))]
        out += [wire.column_definition(self.caps, f) for f in reply.fields]
        if not self.caps & wire.CAP_OK_INSTEAD_OF_EOF:
            out.append(wire.old_eof_packet(status=status))
        out += [wire.row_packet(r) for r in reply.rows]
        out.append(wire.eof_packet(self.caps, status=status))
        return out

    def send_reply(self, reply, fault):
        """Send a reply, through a fault when one applies; False ends the connection."""
        kind = fault.get('kind') if fault else None
        if kind == 'delay':
            time.sleep(float(fault.get('seconds', 1)))
            kind = None
        if kind == 'close':
            return False
        if kind == 'oversize':
            self.send_oversize(fault)
            return False
        if kind is None and streamed.is_streamed(reply):
            streamed.send(self, reply)
            return True
        if kind is None and reply.kind == 'result' and reply.table is not None \
                and len(reply.rows) >= CACHE_MIN_ROWS:
            self.send_cached(reply)
            return True
        payloads = self.payloads(reply)
        if kind == 'bad_sequence':
            self.ch.seq += 1
            kind = None
        if kind is None:
            for p in payloads:
                self.ch.put(p)
            self.ch.flush()
            return True
        if kind == 'close_mid_result':
            for p in payloads[:self.rows_cut(reply, payloads, fault)]:
                self.ch.put(p)
            self.ch.flush()
            return False
        if kind == 'error_mid_result':
            # The statement fails while its rows are sent, as when a server
            # kills the query: an error packet in place of the next row, and
            # the connection goes on.
            for p in payloads[:self.rows_cut(reply, payloads, fault)]:
                self.ch.put(p)
            self.ch.put(wire.err_packet(self.caps, int(fault.get('errno', 1317)),
                                        fault.get('sqlstate', '70100'),
                                        fault.get('message', 'Query execution was interrupted')))
            self.ch.flush()
            return True
        if kind == 'truncate':
            at = min(int(fault.get('packet', 0)), len(payloads) - 1)
            for p in payloads[:at]:
                self.ch.put(p)
            data, _ = wire.frame(payloads[at], self.ch.seq)
            cut = 4 + max(1, (len(data) - 4) // 2) if len(data) > 5 else 4
            self.ch.put_raw(data[:cut])
            self.ch.flush()
            return False
        raise ValueError('unknown fault kind %r' % kind)

    def rows_cut(self, reply, payloads, fault):
        """How many of a reply's packets go out before a fault in its rows:
        the head and `after_rows` rows of a result (at most all but the
        last packet)."""
        cut = len(payloads) - 1
        if reply.kind == 'result':
            head = 1 + len(reply.fields) + (0 if self.caps & wire.CAP_OK_INSTEAD_OF_EOF else 1)
            cut = min(cut, head + int(fault.get('after_rows', 1)))
        return cut

    def send_cached(self, reply):
        """Big tables: render the whole result once, then stream the bytes."""
        status = self.session.status()
        mask = wire.CAP_NEW_PROTOCOL | wire.CAP_OK_INSTEAD_OF_EOF | wire.CAP_LONG_COLUMN_FLAGS
        key = (self.caps & mask, self.ch.seq & 0xFF, status)
        data, seq = reply.table.rendered(key, lambda: wire.render_result(
            self.caps, reply.fields, reply.rows, self.ch.seq & 0xFF, status))
        self.ch.put_raw(data)
        self.ch.seq = seq
        self.ch.flush()

    def send_oversize(self, fault):
        """Announce (and send) a packet longer than the client accepts."""
        length = int(fault.get('length') or self.client_max_packet or 0x1000000)
        length = min(length, 256 << 20)
        seq = self.ch.seq
        zeros = b'\0' * min(length, 1 << 20)
        sent = 0
        while True:
            part = min(length - sent, wire.MAX_PACKET)
            self.ch.put_raw(struct.pack('<I', part)[:3] + bytes((seq & 0xFF,)))
            seq += 1
            left = part
            while left:
                piece = min(left, len(zeros))
                self.ch.put_raw(zeros[:piece])
                left -= piece
            self.ch.flush()
            sent += part
            if part < wire.MAX_PACKET:
                break


class AuthIO:
    """What a password method may use to talk further during login."""

    def __init__(self, conn, user, account):
        self.conn = conn
        self.user = user
        self.account = account
        self.tls = conn.tls
        self.local = conn.via == 'socket'
        self.keys = conn.server.keys

    def cached(self):
        """Whether the caching method's fast path knows this account."""
        return self.account.get('cached', False) or self.user in self.conn.server.sha2_cache

    def remember(self):
        self.conn.server.sha2_cache.add(self.user)

    def send(self, payload):
        self.conn.ch.send(payload)

    def recv(self):
        return self.conn.ch.read_payload()


class Server:
    def __init__(self, catalog, log_path=None, idle_timeout=60.0, file_dir=None,
                 auth_method=None, caps_off=(), tls=False, key_dir=None,
                 session_track=False, fault_plan=None, writable=False, latency_ms=0.0,
                 row_cost_us=0.0):
        self.catalog = catalog
        # Slept before every reply to a command, as a network's round trip
        # would add (0: none).
        self.latency = max(0.0, float(latency_ms)) / 1000.0
        # Writable mode: the statements of a dump change the catalog; each
        # row an INSERT adds costs its session row_cost_us microseconds.
        self.writer = None
        if writable:
            from .writer import CatalogWriter
            self.writer = CatalogWriter(catalog, row_cost_us)
        self.log = CommandLog(log_path)
        self.consistency = Consistency(catalog, self.log)
        self.faults = Faults(catalog.faults)
        self.idle_timeout = idle_timeout
        self.file_dir = file_dir if file_dir is not None else catalog.file_dir
        self.auth_method = auth_method
        self.caps_off = list(caps_off)
        self.tls = tls or catalog.tls
        self.session_track = session_track or catalog.session_track
        self.keys = KeyMaterial(key_dir)
        self.fault_plan = fault_plan    # a fault_plan.FaultPlan, or None
        self.sha2_cache = set()
        self.listeners = []
        self.active = 0
        self.lock = threading.Lock()
        self.last_activity = time.monotonic()
        self.stopping = threading.Event()
        self.next_id = 0
        self.threads = []
        self.socket_path = None
        self.port = None
        self.open_conns = set()

    def touch(self):
        self.last_activity = time.monotonic()

    def listen_tcp(self, port=0, host='127.0.0.1'):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host, port))
        s.listen(128)
        self.listeners.append((s, 'tcp'))
        self.port = s.getsockname()[1]
        return self.port

    def listen_unix(self, path):
        if os.path.exists(path):
            os.unlink(path)
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(path)
        s.listen(128)
        self.listeners.append((s, 'socket'))
        self.socket_path = path

    def handle(self, sock, via):
        with self.lock:
            self.next_id += 1
            conn_id = self.next_id
            self.active += 1
        self.touch()
        sock.settimeout(max(self.idle_timeout, 1.0))
        if via == 'tcp':
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.log.write(conn=conn_id, event='connect', via=via)
        conn = Connection(self, sock, conn_id, via)
        with self.lock:
            self.open_conns.add(conn)
        try:
            conn.serve()
        finally:
            with self.lock:
                self.active -= 1
                self.open_conns.discard(conn)
            self.touch()

    def serve_forever(self):
        """Accept until stopped or idle; returns the exit status."""
        try:
            while not self.stopping.is_set():
                ready, _, _ = select.select([s for s, _ in self.listeners], [], [], 0.05)
                for s, via in self.listeners:
                    if s in ready:
                        try:
                            c, _ = s.accept()
                        except OSError:
                            continue
                        t = threading.Thread(target=self.handle, args=(c, via), daemon=True)
                        t.start()
                        self.threads.append(t)
                if self.idle_timeout and self.active == 0 and \
                        time.monotonic() - self.last_activity > self.idle_timeout:
                    self.log.write(event='idle-exit')
                    break
        finally:
            self.shutdown()
        return 0

    def stop(self, *_):
        self.stopping.set()

    def shutdown(self):
        for s, _ in self.listeners:
            s.close()
        self.listeners = []
        with self.lock:
            for c in list(self.open_conns):
                try:
                    c.sock.shutdown(socket.SHUT_RDWR)
                except (OSError, ValueError):
                    pass
        for t in self.threads:
            t.join(timeout=2.0)
        if self.socket_path and os.path.exists(self.socket_path):
            os.unlink(self.socket_path)
        self.log.close()

    def start_background(self):
        """Run in a daemon thread (for the server's own tests)."""
        t = threading.Thread(target=self.serve_forever, daemon=True)
        t.start()
        return t


def install_signal_handlers(server):
    signal.signal(signal.SIGTERM, server.stop)
    signal.signal(signal.SIGINT, server.stop)
