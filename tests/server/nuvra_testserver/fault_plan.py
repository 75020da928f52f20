"""Fault plan: one dump session recorded, then replayed with one fault.

With `--fault-plan FILE` the server reads FILE (JSON) each time a client
connects and serves that connection by what it says:

    {"kind": "record", "run": ID}
        serve as usual, counting the physical packets sent (the greeting
        is packet 0) and the rows of the result sets; after every send the
        counts so far are logged as {"event": "fault-plan-recorded",
        "packets": N, "rows": R, "run": ID}
    {"kind": "cut", "k": K, "run": ID}
        send packets 0 to K, then close the connection
    {"kind": "truncate", "k": K, "run": ID}
        send packets 0 to K - 1 and the first half of packet K's payload
        (of an empty packet, half its header), then close
    {"kind": "error_row", "k": K, "run": ID}
        send an error packet (1105, "Fault plan: error in place of row K")
        in place of row K, counting the rows of all result sets of the
        connection from 0; the result set ends there, the connection goes on

Every kind also takes "silence": S, the seconds of silence from the client
after which the server closes that connection (instead of the idle
time-out), so that a client left waiting by a fault is not waited for long.

A fault that fires is logged as {"event": "fault-applied", "kind", "k",
"run"}, so a test can tell a run whose session never reached packet or row
K.  A missing or unreadable FILE leaves the connection alone.  The plan
sees the packets as the packet layer sends them, before compression; the
results of 1000 rows or more, which are streamed pre-rendered, have their
packets counted but not their rows.
"""

import json

from . import wire

KINDS = ('record', 'cut', 'truncate', 'error_row')


def packet_ends(stream):
    """Offsets just past each whole physical packet at the start of `stream`."""
    ends, pos = [], 0
    while pos + 4 <= len(stream):
        pos += 4 + int.from_bytes(stream[pos:pos + 3], 'little')
        if pos > len(stream):
            break
        ends.append(pos)
    return ends


class FaultPlan:
    """The plan file, read anew for every connection."""

    def __init__(self, path):
        self.path = path

    def read(self):
        try:
            with open(self.path, encoding='utf-8') as f:
                entry = json.load(f)
        except (OSError, ValueError):
            return None
        if not isinstance(entry, dict) or entry.get('kind') not in KINDS:
            return None
        return entry

    def attach(self, conn):
        """Put the plan's fault for this connection in place."""
        entry = self.read()
        if entry is not None:
            PlannedConnection(conn, entry)


class PlannedConnection:
    """Watches one connection's output and applies its fault."""

    def __init__(self, conn, entry):
        self.conn = conn
        self.kind = entry['kind']
        self.k = int(entry.get('k', 0))
        self.run = entry.get('run')
        self.packets = 0
        self.rows = 0
        if entry.get('silence'):
            conn.sock.settimeout(float(entry['silence']))
        conn.ch.stream_hook = self.on_stream
        payloads = conn.payloads
        conn.payloads = lambda reply: self.on_payloads(reply, payloads(reply))
        conn.log(event='fault-plan', kind=self.kind, k=self.k, run=self.run)

    def applied(self):
        self.conn.log(event='fault-applied', kind=self.kind, k=self.k, run=self.run)

    def on_payloads(self, reply, payloads):
        if reply.kind != 'result':
            return payloads
        first = self.rows
        self.rows += len(reply.rows)
        if self.kind == 'error_row' and first <= self.k < self.rows:
            self.applied()
            head = 1 + len(reply.fields)
            if not self.conn.caps & wire.CAP_OK_INSTEAD_OF_EOF:
                head += 1
            error = wire.err_packet(self.conn.caps, 1105, 'HY000',
                                    'Fault plan: error in place of row %d' % self.k)
            return payloads[:head + self.k - first] + [error]
        return payloads

    def on_stream(self, stream):
        ends = packet_ends(stream)
        first = self.packets
        self.packets += len(ends)
        if self.kind == 'record':
            self.conn.log(event='fault-plan-recorded', packets=self.packets, rows=self.rows,
                          run=self.run)
            return stream
        if self.kind in ('cut', 'truncate') and first <= self.k < self.packets:
            i = self.k - first
            start = ends[i - 1] if i else 0
            if self.kind == 'cut':
                prefix = stream[:ends[i]]
            else:
                length = ends[i] - start - 4
                prefix = stream[:start + 4 + length // 2] if length else stream[:start + 2]
            self.applied()
            self.send(prefix)
            raise wire.ProtocolError('fault plan: %s at packet %d' % (self.kind, self.k))
        return stream

    def send(self, data):
        ch = self.conn.ch
        if ch.compress:
            data, ch.compress_seq = wire.compress_frame(data, ch.compress_seq)
        ch.sock.sendall(data)
