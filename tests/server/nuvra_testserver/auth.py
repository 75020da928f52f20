"""Server side of the password methods.

Each method is an object with a `name`, the `initial_data` a switch request
carries, and `converse(io, challenge, password, answer)`, which gets the
client's first answer and may talk further through `io` (`io.send(payload)`,
`io.recv()`), returning True when the password is proven.  Methods with more
round trips (the SHA-256 ones, which need a public key or TLS, see
`io.secure`) are added as further classes in METHODS without touching the
connection handler.
"""

import hashlib
import os


NATIVE = 'nuvra_native_password'
CLEAR = 'nuvra_clear_password'


def new_challenge():
    """A 20-byte challenge without NUL bytes (the greeting NUL-terminates it)."""
    out = bytearray()
    while len(out) < 20:
        b = os.urandom(1)[0] & 0x7F
        if b not in (0, ord('$')):
            out.append(b)
    return bytes(out)


def native_token(challenge, password):
    """The 20-byte token a client sends for `password` under `challenge`."""
    if isinstance(password, str):
        password = password.encode('utf-8')
    stage1 = hashlib.sha1(password).digest()
    stage2 = hashlib.sha1(stage1).digest()
    mix = hashlib.sha1(challenge[:20] + stage2).digest()
    return bytes(a ^ b for a, b in zip(mix, stage1))


class NativePassword:
    name = NATIVE

    def initial_data(self, challenge):
        """Data the switch request carries: challenge and its NUL."""
        return challenge + b'\0'

    def check(self, challenge, password, answer):
        if password == '':
            return answer == b''
        return answer == native_token(challenge, password)

    def converse(self, io, challenge, password, answer):
        return self.check(challenge, password, answer)


class ClearPassword:
    name = CLEAR

    def initial_data(self, challenge):
        return b''

    def check(self, challenge, password, answer):
        # The client sends the password followed by a NUL byte.
        return answer == password.encode('utf-8') + b'\0'

    def converse(self, io, challenge, password, answer):
        return self.check(challenge, password, answer)


METHODS = {m.name: m for m in (NativePassword(), ClearPassword())}


def method(name):
    """The method object for a name, or None when this server lacks it."""
    return METHODS.get(name)
