"""Turning connections away: the catalog's `refuse_connections`.

`[{"connection": 3}]` refuses the third connection the server accepts (the
`conn` number of the command log) with the error a full server sends in
place of its greeting, 1040 "Too many connections"; `errno`, `sqlstate` and
`message` change it, and `"kind": "close"` closes the socket instead,
without a word.  Tests of a program that opens several connections use it
to make one of them fail.
"""

from . import wire

REFUSAL_KEYS = {'comment', 'connection', 'kind', 'errno', 'sqlstate', 'message'}
REFUSAL_KINDS = ('error', 'close')


class RefusalError(ValueError):
    pass


def read_refusals(definitions):
    """The refusals by connection number; raises RefusalError when one is wrong."""
    out = {}
    if not isinstance(definitions, list):
        raise RefusalError('refuse_connections must be a list')
    for d in definitions:
        if not isinstance(d, dict):
            raise RefusalError('refuse_connections: %r is not an object' % (d,))
        unknown = sorted(set(d) - REFUSAL_KEYS)
        if unknown:
            raise RefusalError('refuse_connections: unknown key %s' % ', '.join(unknown))
        n = d.get('connection')
        if not isinstance(n, int) or isinstance(n, bool) or n < 1:
            raise RefusalError('refuse_connections: "connection" must be a number from 1')
        if d.get('kind', 'error') not in REFUSAL_KINDS:
            raise RefusalError('refuse_connections: "kind" must be one of %s'
                               % ', '.join(REFUSAL_KINDS))
        out[n] = d
    return out


def turn_away(conn):
    """Refuse `conn` if the catalog says so; True when it was refused."""
    refusal = conn.cat.refusals.get(conn.id)
    if refusal is None:
        return False
    kind = refusal.get('kind', 'error')
    # Logged first, so the entry is there once the client sees the refusal.
    conn.log(event='refused', kind=kind)
    if kind == 'error':
        conn.ch.send(wire.err_packet(wire.CAP_NEW_PROTOCOL, int(refusal.get('errno', 1040)),
                                     refusal.get('sqlstate', '08004'),
                                     refusal.get('message', 'Too many connections')))
    return True
