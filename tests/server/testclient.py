"""A scripted client for the test server's own tests.

It speaks the client side of the protocol just far enough to log in with
each password method, with or without compression, and to read replies
packet by packet, so that the tests can look at exactly what the server
sent.  It uses the server's own framing code for writing and its own
strict reader, so a framing fault on either side shows up.
"""

import socket
import struct
import zlib

from nuvra_testserver import auth, wire

CLIENT_CAPS = 0x1BEA205   # what nuvradump asks for by default


class ServerError(Exception):
    def __init__(self, errno, sqlstate, message):
        super().__init__('%d (%s): %s' % (errno, sqlstate, message))
        self.errno = errno
        self.sqlstate = sqlstate
        self.message = message


class Result:
    def __init__(self, fields, rows):
        self.fields = fields    # list of dicts
        self.rows = rows        # list of lists of bytes or None


class Client:
    def __init__(self, port=None, path=None, timeout=10):
        if path:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.settimeout(timeout)
            self.sock.connect(path)
        else:
            self.sock = socket.create_connection(('127.0.0.1', port), timeout=timeout)
        self.seq = 0
        self.compress = False
        self.cseq = 0
        self.inflated = bytearray()
        self.caps = 0
        self.greeting = None

    def close(self):
        self.sock.close()

    # -- raw I/O ----------------------------------------------------------

    def recv_exact(self, n):
        buf = bytearray()
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise EOFError('server closed the connection')
            buf += chunk
        return bytes(buf)

    def _stream(self, n):
        while len(self.inflated) < n:
            h = self.recv_exact(7)
            length = int.from_bytes(h[:3], 'little')
            if h[3] != self.cseq & 0xFF:
                raise AssertionError('compressed sequence %d, expected %d' % (h[3], self.cseq))
            self.cseq += 1
            raw = int.from_bytes(h[4:7], 'little')
            body = self.recv_exact(length)
            if raw:
                body = zlib.decompress(body)
                assert len(body) == raw
            self.inflated += body
        out = bytes(self.inflated[:n])
        del self.inflated[:n]
        return out

    def read_packet(self):
        """One logical packet, checking every sequence number."""
        parts = []
        while True:
            if self.compress:
                h = self._stream(4)
                length = int.from_bytes(h[:3], 'little')
                part = self._stream(length)
            else:
                h = self.recv_exact(4)
                length = int.from_bytes(h[:3], 'little')
                if h[3] != self.seq & 0xFF:
                    raise AssertionError('sequence %d, expected %d' % (h[3], self.seq & 0xFF))
                self.seq += 1
                part = self.recv_exact(length)
            parts.append(part)
            if length < wire.MAX_PACKET:
                return b''.join(parts)

    def write_packet(self, payload):
        data, self.seq = wire.frame(payload, self.seq)
        if self.compress:
            data, self.cseq = wire.compress_frame(data, self.cseq)
        self.sock.sendall(data)

    # -- login ------------------------------------------------------------

    def read_greeting(self):
        g = self.read_packet()
        if g[0] == 0xFF:
            raise ServerError(*parse_error(g, True))
        assert g[0] == 10, g[:1]
        v_end = g.index(b'\0', 1)
        version = g[1:v_end].decode()
        p = v_end + 1
        conn_id = struct.unpack_from('<I', g, p)[0]
        salt1 = g[p + 4:p + 12]
        caps = struct.unpack_from('<H', g, p + 13)[0]
        charset = g[p + 15]
        caps |= struct.unpack_from('<H', g, p + 18)[0] << 16
        salt_len = g[p + 20]
        rest = g[p + 31:]
        salt2 = rest[:max(13, salt_len - 8) - 1]
        method = rest[len(salt2) + 1:].rstrip(b'\0').decode()
        assert len(g) >= v_end + 45
        self.greeting = dict(version=version, conn_id=conn_id, caps=caps, charset=charset,
                             challenge=salt1 + salt2, method=method)
        return self.greeting

    def login(self, user='root', password='', method=None, db=None, compress=False,
              max_packet=1 << 30, attrs=None, caps=CLIENT_CAPS, allow_clear=True,
              tls_ca=None, public_key=None):
        """Log in; `tls_ca` (a CA file) upgrades to TLS first."""
        g = self.read_greeting()
        self.password = password
        self.public_key = public_key
        caps = caps | (wire.CAP_COMPRESS if compress else 0)
        if db:
            caps |= wire.CAP_CONNECT_WITH_DB
        caps &= g['caps'] | ~(wire.CAP_COMPRESS | wire.CAP_NEW_PROTOCOL)
        if not g['caps'] & wire.CAP_COMPRESS:
            caps &= ~wire.CAP_COMPRESS
        if tls_ca:
            import ssl
            assert g['caps'] & wire.CAP_TLS, 'server offers no TLS'
            caps |= wire.CAP_TLS
            self.write_packet(struct.pack('<IIB', caps, max_packet, 33) + b'\0' * 23)
            ctx = ssl.create_default_context(cafile=tls_ca)
            self.sock = ctx.wrap_socket(self.sock, server_hostname='localhost')
        self.tls = bool(tls_ca)
        self.caps = caps
        method = method or auth.NATIVE
        data = self.auth_data(method, g['challenge'] if method == g['method'] else None,
                              password)
        out = struct.pack('<IIB', caps, max_packet, 33) + b'\0' * 23
        out += user.encode() + b'\0'
        out += wire.lenenc_str(data)
        if db and g['caps'] & wire.CAP_CONNECT_WITH_DB:
            out += db.encode() + b'\0'
        out += method.encode() + b'\0'
        attrs = attrs if attrs is not None else {'_client_name': 'testclient'}
        blob = b''.join(wire.lenenc_str(k) + wire.lenenc_str(v) for k, v in attrs.items())
        out += wire.lenenc_str(blob)
        self.write_packet(out)
        reply = self.read_packet()
        self.switched_to = None
        if reply[0] == 0xFE:
            end = reply.index(b'\0', 1)
            new_method = reply[1:end].decode()
            challenge = reply[end + 1:]
            self.switched_to = new_method
            if new_method == auth.CLEAR and not allow_clear:
                raise AssertionError('clear-text method refused')
            if new_method in (auth.SHA256, auth.CACHING_SHA2):
                self.method, self.challenge = new_method, challenge[:20]
                self.write_packet(self.auth_data(new_method, challenge, password))
            else:
                self.write_packet(self.auth_data(new_method, challenge.rstrip(b'\0')
                                                 if new_method == auth.NATIVE else challenge,
                                                 password))
            reply = self.read_packet()
        else:
            self.method, self.challenge = method, g['challenge']
        self.fast_path = None
        while reply[:1] == b'\x01' and self.method in (auth.SHA256, auth.CACHING_SHA2):
            reply = self.sha2_continue(reply[1:])
        if reply[0] == 0xFF:
            raise ServerError(*parse_error(reply, True))
        assert reply[0] == 0, reply
        if caps & wire.CAP_COMPRESS:
            self.compress = True
        return reply

    def auth_data(self, method, challenge, password):
        if method in (auth.SHA256, auth.CACHING_SHA2):
            if challenge is None:
                return b''
            if not password:
                return b'\0'
            if method == auth.CACHING_SHA2:
                return auth.sha2_token(challenge[:20], password)
            if self.tls:
                return password.encode() + b'\0'
            return b'\x01'        # ask for the public key
        if method == auth.NATIVE:
            if challenge is None or not password:
                return b''
            return auth.native_token(challenge, password)
        if method == auth.CLEAR:
            return password.encode() + b'\0'
        raise AssertionError(method)

    def sha2_continue(self, data):
        """One server message of a SHA-256 method; returns the next packet."""
        if data == b'\x03':
            self.fast_path = True
            return self.read_packet()
        if data == b'\x04':
            self.fast_path = False
            if self.tls or self.sock.family == socket.AF_UNIX:
                self.write_packet(self.password.encode() + b'\0')
            elif self.public_key:
                self.write_packet(self.encrypt(self.public_key))
            else:
                self.write_packet(b'\x02')
            return self.read_packet()
        # A public key.
        self.write_packet(self.encrypt(data))
        return self.read_packet()

    def encrypt(self, pem):
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import padding
        key = serialization.load_pem_public_key(pem)
        plain = auth.xor_with(self.password.encode() + b'\0', self.challenge[:20])
        return key.encrypt(plain, padding.OAEP(mgf=padding.MGF1(hashes.SHA1()),
                                               algorithm=hashes.SHA1(), label=None))

    # -- commands ---------------------------------------------------------

    def command(self, code, arg=b''):
        self.seq = 0
        self.cseq = 0
        if isinstance(arg, str):
            arg = arg.encode('utf-8')
        self.write_packet(bytes((code,)) + arg)

    def query(self, text):
        """Send a statement; returns a Result, or the OK packet bytes."""
        self.command(wire.COM_QUERY, text)
        return self.read_reply()

    def read_reply(self):
        first = self.read_packet()
        if first[0] == 0xFF:
            raise ServerError(*parse_error(first, self.caps & wire.CAP_NEW_PROTOCOL))
        if first[0] == 0x00:
            return first
        count, _ = wire.read_lenenc_int(first, 0)
        fields = [parse_field(self.read_packet()) for _ in range(count)]
        if not self.caps & wire.CAP_OK_INSTEAD_OF_EOF:
            eof = self.read_packet()
            assert eof[0] == 0xFE and len(eof) < 9, eof
        rows = []
        while True:
            p = self.read_packet()
            if p[0] == 0xFE and len(p) < wire.MAX_PACKET and (
                    self.caps & wire.CAP_OK_INSTEAD_OF_EOF or len(p) < 8):
                return Result(fields, rows)
            if p[0] == 0xFF:
                raise ServerError(*parse_error(p, True))
            rows.append(parse_row(p, count))

    def quit(self):
        self.command(wire.COM_QUIT)
        self.close()


def parse_error(p, new_protocol):
    errno = struct.unpack_from('<H', p, 1)[0]
    if new_protocol and p[3:4] == b'#':
        return errno, p[4:9].decode(), p[9:].decode('utf-8', 'replace')
    return errno, 'HY000', p[3:].decode('utf-8', 'replace')


def parse_field(p):
    pos = 0
    vals = []
    for _ in range(6):
        v, pos = wire.read_lenenc_str(p, pos)
        vals.append(v)
    assert p[pos] == 0x0c
    cs, length, typ, flags, dec = struct.unpack_from('<HIBHB', p, pos + 1)
    return dict(catalog=vals[0], db=vals[1], table=vals[2], org_table=vals[3],
                name=vals[4].decode('utf-8'), org_name=vals[5], charsetnr=cs,
                length=length, type=typ, flags=flags, decimals=dec)


def parse_row(p, count):
    pos = 0
    row = []
    for _ in range(count):
        v, pos = wire.read_lenenc_str(p, pos)
        row.append(v)
    assert pos == len(p), 'row has trailing bytes'
    return row
