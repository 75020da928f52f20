"""Packets of the client/server protocol, seen from the server.

A logical packet (a payload) travels as physical packets with a 4-byte
header (3-byte length, 1-byte sequence number); payloads of 0xffffff bytes
or more are cut into full packets followed by a shorter (possibly empty)
one.  With compression the physical packet stream is itself cut into
chunks, each carried in a compressed packet with a 7-byte header.

`PacketChannel` owns one connection's socket and both sequence counters.
It renders outgoing packets into bytes first (so a whole result set can be
written with one send, and so faults can be injected into the bytes), and
it can read payloads with or without compression.
"""

import struct
import zlib

MAX_PACKET = 0xFFFFFF
COMPRESS_MIN = 50

# Capability bits.
CAP_LONG_PASSWORD = 0x1
CAP_FOUND_ROWS = 0x2
CAP_LONG_COLUMN_FLAGS = 0x4
CAP_CONNECT_WITH_DB = 0x8
CAP_NO_SCHEMA = 0x10
CAP_COMPRESS = 0x20
CAP_ODBC = 0x40
CAP_LOCAL_FILES = 0x80
CAP_IGNORE_SPACE = 0x100
CAP_NEW_PROTOCOL = 0x200
CAP_INTERACTIVE = 0x400
CAP_TLS = 0x800
CAP_IGNORE_SIGPIPE = 0x1000
CAP_TRANSACTIONS = 0x2000
CAP_RESERVED = 0x4000
CAP_SECURE_CONNECTION = 0x8000
CAP_MULTI_STATEMENTS = 0x10000
CAP_MULTI_RESULTS = 0x20000
CAP_PS_MULTI_RESULTS = 0x40000
CAP_PLUGIN_AUTH = 0x80000
CAP_CONNECT_ATTRS = 0x100000
CAP_LENENC_AUTH_DATA = 0x200000
CAP_EXPIRED_PASSWORDS = 0x400000
CAP_SESSION_TRACK = 0x800000
CAP_OK_INSTEAD_OF_EOF = 0x1000000

CAPABILITY_NAMES = {name: value for name, value in globals().items()
                    if name.startswith('CAP_')}

# What this server offers unless the catalog or the command line says
# otherwise.  TLS is not offered yet: it needs the upgrade step in the
# connection handler (see `Connection.handshake`).
DEFAULT_SERVER_CAPABILITIES = (
    CAP_LONG_PASSWORD | CAP_FOUND_ROWS | CAP_LONG_COLUMN_FLAGS
    | CAP_CONNECT_WITH_DB | CAP_NO_SCHEMA | CAP_COMPRESS | CAP_ODBC
    | CAP_LOCAL_FILES | CAP_IGNORE_SPACE | CAP_NEW_PROTOCOL
    | CAP_INTERACTIVE | CAP_IGNORE_SIGPIPE | CAP_TRANSACTIONS
    | CAP_RESERVED | CAP_SECURE_CONNECTION | CAP_MULTI_STATEMENTS
    | CAP_MULTI_RESULTS | CAP_PS_MULTI_RESULTS | CAP_PLUGIN_AUTH
    | CAP_CONNECT_ATTRS | CAP_LENENC_AUTH_DATA | CAP_EXPIRED_PASSWORDS
    | CAP_SESSION_TRACK | CAP_OK_INSTEAD_OF_EOF)

# Server status bits.
SRV_IN_TRANS = 0x1
SRV_AUTOCOMMIT = 0x2
SRV_MORE_RESULTS = 0x8
SRV_NO_BACKSLASH_ESCAPES = 0x200
SRV_STATE_CHANGED = 0x4000

# Command codes.
COMMAND_NAMES = [
    'COM_SLEEP', 'COM_QUIT', 'COM_INIT_DB', 'COM_QUERY', 'COM_FIELD_LIST',
    'COM_CREATE_DB', 'COM_DROP_DB', 'COM_REFRESH', 'COM_SHUTDOWN',
    'COM_STATISTICS', 'COM_PROCESS_INFO', 'COM_CONNECT', 'COM_PROCESS_KILL',
    'COM_DEBUG', 'COM_PING', 'COM_TIME', 'COM_DELAYED_INSERT',
    'COM_CHANGE_USER', 'COM_BINLOG_DUMP', 'COM_TABLE_DUMP',
    'COM_CONNECT_OUT', 'COM_REGISTER_SLAVE', 'COM_STMT_PREPARE',
    'COM_STMT_EXECUTE', 'COM_STMT_SEND_LONG_DATA', 'COM_STMT_CLOSE',
    'COM_STMT_RESET', 'COM_SET_OPTION', 'COM_STMT_FETCH', 'COM_DAEMON',
    'COM_BINLOG_DUMP_GTID', 'COM_RESET_CONNECTION']
COM_QUIT = 1
COM_INIT_DB = 2
COM_QUERY = 3
COM_FIELD_LIST = 4
COM_REFRESH = 7
COM_STATISTICS = 9
COM_PING = 14


def command_name(code):
    if 0 <= code < len(COMMAND_NAMES):
        return COMMAND_NAMES[code]
    return 'COM_%d' % code


class ProtocolError(Exception):
    """The peer broke the protocol or went away."""


# ---------------------------------------------------------------------------
# Length-encoded integers and strings.

def lenenc_int(n):
    if n < 251:
        return bytes((n,))
    if n < 0x10000:
        return b'\xfc' + struct.pack('<H', n)
    if n < 0x1000000:
        return b'\xfd' + struct.pack('<I', n)[:3]
    return b'\xfe' + struct.pack('<Q', n)


def lenenc_str(b):
    if isinstance(b, str):
        b = b.encode('utf-8')
    return lenenc_int(len(b)) + b


NULL_VALUE = b'\xfb'


def read_lenenc_int(buf, pos):
    """Decode a length-encoded integer at `pos`.

    Returns (value, new position); value is None for the NULL marker.
    Raises ProtocolError when the encoding runs past the end of `buf`.
    """
    if pos >= len(buf):
        raise ProtocolError('length-encoded integer past the end')
    first = buf[pos]
    if first < 251:
        return first, pos + 1
    if first == 251:
        return None, pos + 1
    size = {252: 2, 253: 3}.get(first, 8)
    if pos + 1 + size > len(buf):
        raise ProtocolError('length-encoded integer past the end')
    return int.from_bytes(buf[pos + 1:pos + 1 + size], 'little'), pos + 1 + size


def read_lenenc_str(buf, pos):
    n, pos = read_lenenc_int(buf, pos)
    if n is None:
        return None, pos
    if pos + n > len(buf):
        raise ProtocolError('length-encoded string past the end')
    return bytes(buf[pos:pos + n]), pos + n


def read_nul_str(buf, pos):
    end = buf.find(b'\0', pos)
    if end < 0:
        return bytes(buf[pos:]), len(buf)
    return bytes(buf[pos:end]), end + 1


# ---------------------------------------------------------------------------
# Framing.

def frame(payload, seq):
    """Render one payload as physical packets starting at sequence `seq`.

    Returns (bytes, next sequence number).
    """
    out = bytearray()
    pos = 0
    n = len(payload)
    while n - pos >= MAX_PACKET:
        out += b'\xff\xff\xff' + bytes((seq & 0xFF,))
        out += payload[pos:pos + MAX_PACKET]
        pos += MAX_PACKET
        seq += 1
    out += struct.pack('<I', n - pos)[:3] + bytes((seq & 0xFF,))
    out += payload[pos:]
    return bytes(out), seq + 1


def compress_frame(stream, seq):
    """Wrap a piece of the ordinary packet stream in compressed packets.

    Returns (bytes, next compressed sequence number).  Chunks below 50
    bytes, and chunks that deflating does not make strictly shorter, go out
    raw with an uncompressed length of 0.
    """
    out = bytearray()
    pos = 0
    while True:
        chunk = stream[pos:pos + MAX_PACKET]
        pos += len(chunk)
        body, raw_len = chunk, 0
        if len(chunk) >= COMPRESS_MIN:
            deflated = zlib.compress(chunk)
            if len(deflated) < len(chunk):
                body, raw_len = deflated, len(chunk)
        out += struct.pack('<I', len(body))[:3] + bytes((seq & 0xFF,))
        out += struct.pack('<I', raw_len)[:3] + body
        seq += 1
        if pos >= len(stream):
            break
    return bytes(out), seq


class PacketChannel:
    """One connection's packet layer.

    Outgoing payloads are collected with `put` and sent by `flush`; the
    `stream_hook` (set by fault injection) may rewrite the bytes just
    before they are sent.
    """

    def __init__(self, sock):
        self.sock = sock
        self.seq = 0
        self.compress = False
        self.compress_seq = 0
        self.pending = []        # rendered physical packets not yet sent
        self._inflated = bytearray()   # compressed reading: unread stream
        self.stream_hook = None

    # -- reading ----------------------------------------------------------

    def _recv_exact(self, n):
        buf = bytearray()
        while len(buf) < n:
            chunk = self.sock.recv(min(n - len(buf), 1 << 20))
            if not chunk:
                raise ProtocolError('connection closed by peer')
            buf += chunk
        return bytes(buf)

    def _read_physical_plain(self):
        header = self._recv_exact(4)
        length = int.from_bytes(header[:3], 'little')
        seq = header[3]
        if seq != self.seq & 0xFF:
            raise ProtocolError('packet sequence %d, expected %d'
                                % (seq, self.seq & 0xFF))
        self.seq += 1
        return self._recv_exact(length) if length else b''

    def _stream_bytes(self, n):
        """Compressed reading: the next n bytes of the inflated stream."""
        while len(self._inflated) < n:
            header = self._recv_exact(7)
            length = int.from_bytes(header[:3], 'little')
            seq = header[3]
            raw_len = int.from_bytes(header[4:7], 'little')
            if seq != self.compress_seq & 0xFF:
                raise ProtocolError('compressed packet sequence %d, expected %d'
                                    % (seq, self.compress_seq & 0xFF))
            self.compress_seq += 1
            body = self._recv_exact(length)
            if raw_len:
                try:
                    body = zlib.decompress(body)
                except zlib.error as e:
                    raise ProtocolError('bad compressed packet: %s' % e)
            self._inflated += body
        out = bytes(self._inflated[:n])
        del self._inflated[:n]
        return out

    def _read_physical_compressed(self):
        header = self._stream_bytes(4)
        length = int.from_bytes(header[:3], 'little')
        # The sequence numbers inside compressed packets are not checked,
        # but the replies' inner numbers still follow them.
        self.seq += 1
        return self._stream_bytes(length) if length else b''

    def read_payload(self):
        """Read one logical packet; raises ProtocolError on failure."""
        reader = (self._read_physical_compressed if self.compress
                  else self._read_physical_plain)
        parts = []
        while True:
            part = reader()
            parts.append(part)
            if len(part) < MAX_PACKET:
                break
        return b''.join(parts)

    # -- writing ----------------------------------------------------------

    def put(self, payload):
        """Queue one payload with the next sequence number(s)."""
        data, self.seq = frame(payload, self.seq)
        self.pending.append(data)

    def put_raw(self, data):
        """Queue bytes exactly as given (pre-rendered packets, faults)."""
        self.pending.append(data)

    def flush(self):
        if not self.pending:
            return
        stream = b''.join(self.pending)
        self.pending = []
        if self.stream_hook is not None:
            stream = self.stream_hook(stream)
            if stream is None:
                return
        if self.compress:
            wire, self.compress_seq = compress_frame(stream, self.compress_seq)
        else:
            wire = stream
        self.sock.sendall(wire)

    def send(self, payload):
        self.put(payload)
        self.flush()

    def new_command(self):
        """Every command starts both sequence counters at 0."""
        self.seq = 0
        self.compress_seq = 0


# ---------------------------------------------------------------------------
# Reply packets.

def ok_packet(capabilities, affected=0, insert_id=0, status=SRV_AUTOCOMMIT,
              warnings=0, info=b'', header=b'\x00', session_state=None):
    """An OK packet (or, with header 0xFE, the end-of-rows OK).

    `session_state` is the already encoded block of session-state changes;
    it is sent (and SRV_STATE_CHANGED set) only to a client that agreed to
    CAP_SESSION_TRACK.
    """
    if session_state is not None and capabilities & CAP_SESSION_TRACK:
        status |= SRV_STATE_CHANGED
    else:
        session_state = None
    out = bytearray(header)
    out += lenenc_int(affected) + lenenc_int(insert_id)
    out += struct.pack('<H', status)
    if capabilities & CAP_NEW_PROTOCOL:
        out += struct.pack('<H', warnings)
    if isinstance(info, str):
        info = info.encode('utf-8')
    if capabilities & CAP_SESSION_TRACK:
        out += lenenc_str(info)
        if session_state is not None:
            out += lenenc_str(session_state)     # block length, then the entries
    elif info:
        out += lenenc_str(info)
    return bytes(out)


def err_packet(capabilities, errno, sqlstate, message):
    if isinstance(message, str):
        message = message.encode('utf-8')
    out = b'\xff' + struct.pack('<H', errno)
    if capabilities & CAP_NEW_PROTOCOL:
        out += b'#' + sqlstate.encode('ascii')[:5].ljust(5, b'0')
    return out + message


def eof_packet(capabilities, warnings=0, status=SRV_AUTOCOMMIT):
    """The end-of-rows (or end-of-metadata) marker for this client."""
    if capabilities & CAP_OK_INSTEAD_OF_EOF:
        return ok_packet(capabilities, status=status, warnings=warnings,
                         header=b'\xfe')
    return b'\xfe' + struct.pack('<HH', warnings, status)


def old_eof_packet(warnings=0, status=SRV_AUTOCOMMIT):
    return b'\xfe' + struct.pack('<HH', warnings, status)


def column_definition(capabilities, col, with_default=False):
    """One column definition packet for a `catalog.FieldDef`."""
    if capabilities & CAP_NEW_PROTOCOL:
        out = (lenenc_str(b'def') + lenenc_str(col.db) + lenenc_str(col.table)
               + lenenc_str(col.org_table) + lenenc_str(col.name)
               + lenenc_str(col.org_name)
               + b'\x0c' + struct.pack('<HIBHB', col.charsetnr, col.length,
                                        col.type, col.flags & 0xFFFF,
                                        col.decimals)
               + b'\x00\x00')
    else:
        if capabilities & CAP_LONG_COLUMN_FLAGS:
            flags = lenenc_str(struct.pack('<HB', col.flags & 0xFFFF, col.decimals))
        else:
            flags = lenenc_str(struct.pack('<BB', col.flags & 0xFF, col.decimals))
        out = (lenenc_str(col.table) + lenenc_str(col.name)
               + lenenc_str(struct.pack('<I', col.length)[:3])
               + lenenc_str(bytes((col.type,))) + flags)
    if with_default:
        out += NULL_VALUE if col.default is None else lenenc_str(col.default)
    return out


def row_packet(values):
    """A text row: each value bytes (a length-encoded string) or None."""
    out = bytearray()
    for v in values:
        if v is None:
            out += NULL_VALUE
        else:
            out += lenenc_int(len(v))
            out += v
    return bytes(out)


def render_result(capabilities, fields, rows, seq=1, status=SRV_AUTOCOMMIT):
    """Render a whole text result set (header to end packet) as bytes.

    `seq` is the sequence number of the first packet (1 after a command).
    Returns (bytes, next sequence number).
    """
    parts = []
    data, seq = frame(lenenc_int(len(fields)), seq)
    parts.append(data)
    for f in fields:
        data, seq = frame(column_definition(capabilities, f), seq)
        parts.append(data)
    if not capabilities & CAP_OK_INSTEAD_OF_EOF:
        data, seq = frame(old_eof_packet(status=status), seq)
        parts.append(data)
    for r in rows:
        data, seq = frame(row_packet(r), seq)
        parts.append(data)
    data, seq = frame(eof_packet(capabilities, status=status), seq)
    parts.append(data)
    return b''.join(parts), seq
