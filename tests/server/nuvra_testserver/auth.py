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
SHA256 = 'sha256_password'
CACHING_SHA2 = 'caching_sha2_password'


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


def sha2_token(challenge, password):
    """The 32-byte fast-path token of the caching SHA-256 method."""
    if isinstance(password, str):
        password = password.encode('utf-8')
    d1 = hashlib.sha256(password).digest()
    d2 = hashlib.sha256(d1).digest()
    d3 = hashlib.sha256(d2 + challenge[:20]).digest()
    return bytes(a ^ b for a, b in zip(d3, d1))


def xor_with(data, pattern):
    return bytes(b ^ pattern[i % len(pattern)] for i, b in enumerate(data))


def _receive_password(io, challenge, answer, key_request, secure):
    """The full-authentication step both SHA-256 methods share.

    On a secure channel the password arrives as it is, with a NUL after it;
    otherwise it is XOR-ed with the challenge and RSA-encrypted with the
    server's public key, which the client may first ask for.
    Returns the password bytes with their NUL, or None.
    """
    if secure:
        return answer
    if answer == key_request:
        io.send(b'\x01' + io.keys.rsa()[1])
        answer = io.recv()
    plain = io.keys.decrypt(answer)
    if plain is None:
        return None
    return xor_with(plain, challenge[:20])


class Sha256Password:
    name = SHA256

    def initial_data(self, challenge):
        return challenge + b'\0'

    def converse(self, io, challenge, password, answer):
        if answer in (b'', b'\0'):
            return password == ''
        got = _receive_password(io, challenge, answer, b'\x01', io.tls)
        return got == password.encode('utf-8') + b'\0'


class CachingSha2Password:
    """Fast path when the server has seen the account log in before."""
    name = CACHING_SHA2

    def initial_data(self, challenge):
        return challenge + b'\0'

    def converse(self, io, challenge, password, answer):
        if answer in (b'', b'\0'):
            return password == ''
        if io.cached():
            if answer != sha2_token(challenge, password):
                return False
            io.send(b'\x01\x03')
            return True
        io.send(b'\x01\x04')
        answer = io.recv()
        got = _receive_password(io, challenge, answer, b'\x02', io.tls or io.local)
        if got != password.encode('utf-8') + b'\0':
            return False
        io.remember()
        return True


METHODS = {m.name: m for m in (NativePassword(), ClearPassword(), Sha256Password(),
                               CachingSha2Password())}


def method(name):
    """The method object for a name, or None when this server lacks it."""
    return METHODS.get(name)
