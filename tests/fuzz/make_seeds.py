#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/.

Each target's input format is described at the top of its source file;
the seeds here are small, well-formed examples of each, so that the fuzzer
starts from inputs that reach deep into the code instead of having to find
the framing itself.  The server's side of the client conversations is built
with the protocol test server's own packet functions.

    python3 tests/fuzz/make_seeds.py

Rewrites every seed (the RSA key of the SHA-256 seed is new each time).
"""

import os
import shutil
import struct
import sys
import zlib
from types import SimpleNamespace

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'server'))
sys.dont_write_bytecode = True

from nuvra_testserver import wire  # noqa: E402


def write(target, name, data):
    d = os.path.join(HERE, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


def le16(n):
    return struct.pack('<H', n)


# ---------------------------------------------------------------------------
# fuzz_escape: collation number, walk/form, capacity, text.

def escape_seeds():
    text = ("It's a \"test\" \\ with\nlines\r\x1a\x00 and caf\u00e9 \u65e5\u672c "
            "\U0001F600").encode('utf-8')
    cases = {
        'utf8-backslash': (33, 0x03, 0, text),
        'utf8mb4-quotes': (45, 0x13, 0, text),
        # The prefix before an overflow must not end inside E8 8B 8B.
        'utf8-overflow-across-block': (33, 0x02, 65,
                                       b'\xe8' * 31 + b'\xe8\x8b\x8b' + b'b' * 40),
        'utf8mb4-overflow-across-block': (45, 0x02, 65,
                                          b'\xe8' * 31 + b'\xe8\x8b\x8b' + b'b' * 40),
        'gbk-trail-backslash': (28, 0x01, 0, b"\xbf\x5c\xbf'\x81\x27" * 8),
        'sjis-capacity': (13, 0x01, 20, b"\x95\x5c'\x83\x5c\\" * 6),
        'gb18030-four-byte': (248, 0x00, 0, b"\x81\x30\x81\x30\x81'\x95\x27" * 5),
        'ucs2-stray': (35, 0x00, 9, b"\x00'\x00a\x00"),
        'utf16-surrogates': (54, 0x00, 0, b"\xd8\x3d\xde\x00\xd8'\x00\\"),
        'latin1-backtick': (8, 0x30, 0, b"a`b``c'\\"),
        'binary-all-bytes': (63, 0x02, 300, bytes(range(256))),
        'cp1250-from-file': (26, 0x00, 0, bytes(range(256))),
    }
    for name, (number, mode, capacity, data) in cases.items():
        write('fuzz_escape', name, le16(number) + bytes((mode,)) + le16(capacity) + data)


# ---------------------------------------------------------------------------
# fuzz_option_files: flags, then files separated by "\n\x1e\n".

def option_file_seeds():
    # At most one directive per input (the target rejects more).
    sep = b'\n\x1e\n'
    extra = (b"# the extra file\n[client]\nhost = db.example\nport=3307\n"
             b"password = \"p#ss 'x'\"  # comment\n"
             b"[nuvradump]\nquick\nmax_allowed_packet=16M\n")
    home = (b"[client_fz]\nuser='it\\'s me'\n[NUVRADUMP]\nsocket=/tmp/s\\ s\n"
            b"[ client]\nignored=1\n;comment\n")
    inc_a = b"[client]\ncompress\nsome-option=\\n\\t\\s\\\\\\d\n"
    inc_b = b"option before any group\n"
    notes = b"[client]\nnever=read\n"
    top = b"[nuvradump]\nvalue=\"\"\nlone=\"\nwrong\n[broken\n"

    def files(extra_directive=b'', top_directive=b''):
        return sep.join([extra + extra_directive, home, inc_a, inc_b, notes,
                         top + top_directive])

    write('fuzz_option_files', 'include', b'\x00' + files(b"!include top.cnf\n"))
    write('fuzz_option_files', 'includedir', b'\x00' + files(b"!includedir inc\n"))
    write('fuzz_option_files', 'print-defaults', b'\x02' + files())
    write('fuzz_option_files', 'world-writable-extra', b'\x01' + files(b"!include top.cnf\n"))
    write('fuzz_option_files', 'include-depth-limit',
          b'\x00' + b"[client]\n!include extra.cnf\nuser=loop\n")
    write('fuzz_option_files', 'bad-directive', b'\x00' + files(top_directive=b"!include\n"))


# ---------------------------------------------------------------------------
# fuzz_command_line: separator position, then arguments separated by NUL.

def command_line_seeds():
    def args(*a):
        return b'\x00'.join(x.encode() for x in a)

    cases = {
        'typical': (0, args('--host=127.0.0.1', '-uroot', '-psecret', '--port=3306',
                            '--single-transaction', '--routines', '--events', 'shop',
                            'customers')),
        'files-then-cmdline': (3, args('--user=fromfile', '--compress', '--password',
                                       '--databases', 'a', 'b', '--', '--all-databases')),
        'values': (0, args('--compatible=ansi,no_key_options', '--set-gtid-purged=OFF',
                           '--protocol=tcp', '--ssl-mode=VERIFY_CA', '--ignore-table=db.t',
                           '--ignore-error=1146,1064', '--max_allowed_packet=16M',
                           '--net-buffer-length=10kb', '--skip-comments=0', '--loose-x',
                           '--master-data', '--where=id>1', '-X', 'db')),
        'bad-enum': (0, args('--ssl-mode=bogus', 'db')),
        'bad-protocol': (0, args('--protocol=', 'db')),
        'short-bundle': (0, args('-qcB', '-r', 'out.sql', '-T/tmp', '--tab=x', 'db')),
        'help': (0, args('--help')),
    }
    for name, (pos, data) in cases.items():
        write('fuzz_command_line', name, bytes((pos,)) + data)


# ---------------------------------------------------------------------------
# fuzz_login_file: flags, file key, records of length + plaintext.

def login_file_seeds():
    key = bytes(range(1, 21))

    def records(*lines):
        return b''.join(le16(len(l)) + l for l in lines)

    body = records(b"[client]\n", b"user=fuzz\n", b"password=\"se cret\"\n",
                   b"[backup]\n", b"host=backup.example\n", b"[nuvradump]\n", b"quick\n")
    write('fuzz_login_file', 'groups', b'\x00' + key + body)
    write('fuzz_login_file', 'too-open', b'\x02' + key + body)
    write('fuzz_login_file', 'long-record', b'\x04' + key + body)
    write('fuzz_login_file', 'include-self',
          b'\x00' + key + records(b"[client]\n", b"!include login.cnf\n", b"user=x\n"))
    write('fuzz_login_file', 'raw-short', b'\x01' + b'\x00' * 4 + key[:10])


# ---------------------------------------------------------------------------
# fuzz_login_roundtrip: file key, then lines.

def login_roundtrip_seeds():
    key = bytes(range(100, 120))
    write('fuzz_login_roundtrip', 'groups',
          key + b"[client]\nuser=fuzz\npassword=\"se cret\" # c\n[nuvradump]\nquick\nlast")
    write('fuzz_login_roundtrip', 'longest-line', key + b"[client]\nx=" + b"v" * 4076 + b"\n")
    write('fuzz_login_roundtrip', 'line-too-long', key + b"[client]\nx=" + b"v" * 4077 + b"\n")
    write('fuzz_login_roundtrip', 'zero-byte', key + b"[client]\nuser=a\x00b\n")
    write('fuzz_login_roundtrip', 'option-before-group', key + b"user=a\n[client]\n")
    write('fuzz_login_roundtrip', 'include', key + b"[client]\n!include other.cnf\n")


# ---------------------------------------------------------------------------
# fuzz_charset_files: description files as they are shipped.

def charset_file_seeds():
    src = os.path.join(ROOT, 'share', 'charsets')
    for name in ('cp1250.xml', 'latin2.xml'):
        shutil.copyfile(os.path.join(src, name), os.path.join(HERE, 'corpus',
                                                              'fuzz_charset_files', name))
    rules = b"""<?xml version='1.0' encoding="utf-8"?>
<charsets max-id="250">
<!-- a rule-based collation -->
<charset name="utf8mb4">
  <collation name="utf8mb4_fuzz_ci" id="250">
    <rules>
      <reset>a</reset><p>b</p><s>c</s><t>d</t><i>e</i>
      <pc>fgh</pc><sc>\\u0041\\u0042</sc>
      <reset><before>primary</before><first_primary_ignorable/></reset>
      <x><context>k</context><p>l</p><extend>m</extend></x>
    </rules>
    <settings strength="2" caseFirst="upper"/>
    <suppress_contractions>[a-z]</suppress_contractions>
  </collation>
</charset>
<charset name="bad"><collation name="x" id="0"><flag>bin</flag></collation></charset>
<![CDATA[ text ]]>
</charsets>
"""
    write('fuzz_charset_files', 'rules', rules)
    write('fuzz_charset_files', 'unclosed', b"<charsets><charset name='a'><family>x</famil>")


# ---------------------------------------------------------------------------
# fuzz_packets: flags, read piece size, then the peer's bytes.

def packets_seeds():
    plain, seq = b'', 0
    for payload in (b'\x00\x00\x00\x02\x00\x00\x00', b'\x01', b'\x03def\x00',
                    b'x' * 300, b''):
        data, seq = wire.frame(payload, seq)
        plain += data
    write('fuzz_packets', 'plain', b'\x00\x07' + plain)
    write('fuzz_packets', 'plain-new-commands', b'\x02\xff' + wire.frame(b'ok', 0)[0] * 3)
    write('fuzz_packets', 'too-large', b'\x00\x10' + b'\xff\xff\x00\x00' + b'a' * 100)
    # Compressed: a deflated chunk holding two ordinary packets, then a raw one.
    stream = wire.frame(b'a' * 200, 0)[0] + wire.frame(b'b' * 10, 1)[0]
    deflated = zlib.compress(stream)
    comp = struct.pack('<I', len(deflated))[:3] + b'\x00' + struct.pack('<I', len(stream))[:3]
    comp += deflated
    raw = wire.frame(b'tail', 2)[0]
    comp += struct.pack('<I', len(raw))[:3] + b'\x01' + b'\x00\x00\x00' + raw
    write('fuzz_packets', 'compressed', b'\x05\x40' + comp)
    # A split 16 MiB payload inflated from a few kilobytes.
    big = wire.frame(b'\x00' * wire.MAX_PACKET, 0)[0]
    z = zlib.compress(big, 9)
    split = struct.pack('<I', len(z))[:3] + b'\x00' + struct.pack('<I', len(big))[:3] + z
    write('fuzz_packets', 'compressed-split-16m', b'\x09\xff' + split)
    write('fuzz_packets', 'compressed-corrupt',
          b'\x05\x40' + b'\x08\x00\x00\x00\x40\x00\x00' + b'\x78\x9cgarbag')


# ---------------------------------------------------------------------------
# fuzz_session_state: capabilities, then an OK packet.

def lenenc(b):
    return wire.lenenc_str(b)


def session_state_seeds():
    def ok(block, info=b''):
        status = wire.SRV_AUTOCOMMIT | (wire.SRV_STATE_CHANGED if block is not None else 0)
        p = b'\x00\x00\x00' + le16(status) + b'\x00\x00' + lenenc(info)
        if block is not None:
            p += lenenc(block)
        return p

    def var(name, value):
        return b'\x00' + lenenc(lenenc(name) + lenenc(value))

    every = (var(b'autocommit', b'OFF') + b'\x01' + lenenc(lenenc(b'shop'))
             + b'\x02' + lenenc(b'1') + b'\x03' + lenenc(b'\x00' + lenenc(b'uuid:1-5'))
             + b'\x04' + lenenc(lenenc(b'SET TRANSACTION READ ONLY;'))
             + b'\x05' + lenenc(lenenc(b'T_______')) + b'\x09' + lenenc(b'skip'))
    write('fuzz_session_state', 'every-kind', b'\x03' + ok(every, b'Rows matched: 1'))
    write('fuzz_session_state', 'charset-client',
          b'\x03' + ok(var(b'character_set_client', b'latin1')
                       + var(b'character_set_client', b'nosuchset')))
    write('fuzz_session_state', 'no-session-track', b'\x01' + ok(None, b'message'))
    write('fuzz_session_state', 'cut-block', b'\x03' + ok(every)[:-9])


# ---------------------------------------------------------------------------
# fuzz_client_protocol: client settings, then the server's bytes.

CAPS = (wire.DEFAULT_SERVER_CAPABILITIES & ~wire.CAP_TLS)
CHALLENGE = bytes(range(0x21, 0x21 + 20))


def greeting(method, caps=CAPS, challenge=CHALLENGE):
    out = b'\x0a' + b'8.0.36-fuzz\x00' + struct.pack('<I', 7) + challenge[:8] + b'\x00'
    out += le16(caps & 0xFFFF) + bytes((45,)) + le16(wire.SRV_AUTOCOMMIT)
    out += le16(caps >> 16) + bytes((len(challenge) + 1,)) + b'\x00' * 10
    out += challenge[8:] + b'\x00' + method.encode() + b'\x00'
    return out


def field(name):
    return SimpleNamespace(db='shop', table='t', org_table='t', name=name, org_name=name,
                           charsetnr=45, length=20, type=253, flags=0, decimals=0,
                           default=None)


def query_reply(caps):
    """Replies to one "SELECT 1; SELECT 2": a result set, then an OK."""
    more = wire.SRV_AUTOCOMMIT | wire.SRV_MORE_RESULTS
    payloads = [wire.lenenc_int(2), wire.column_definition(caps, field('a')),
                wire.column_definition(caps, field('b'))]
    if not caps & wire.CAP_OK_INSTEAD_OF_EOF:
        payloads.append(wire.old_eof_packet(status=more))
    payloads += [wire.row_packet([b'1', None]), wire.row_packet([b'', b'x' * 300])]
    payloads.append(wire.eof_packet(caps, status=more))
    payloads.append(wire.ok_packet(caps, affected=1, info='done'))
    return payloads


def conversation(login, caps=CAPS, compress=False, replies=None):
    """The greeting and login packets, then the replies to the client's
    commands.  Each item of `login` is the server's turn, a payload or a
    list of payloads sent one after the other; the client sends one packet
    between two turns (sequence numbers from 0)."""
    out, seq = b'', 0
    for turn in login:
        for p in turn if isinstance(turn, list) else [turn]:
            data, seq = wire.frame(p, seq)
            out += data
        seq += 1  # the client's packet
    replies = replies if replies is not None else [query_reply(caps)] * 3 + [[
        wire.ok_packet(caps, session_state=b'\x01' + lenenc(lenenc(b'other')))]]
    for reply in replies:
        stream, seq = b'', 1
        for p in reply:
            data, seq = wire.frame(p, seq)
            stream += data
        if compress:
            stream, _ = wire.compress_frame(stream, 1)
        out += stream
    return out


def switch(method):
    """A request to go on with another method, with a fresh challenge."""
    return b'\xfe' + method.encode() + b'\x00' + CHALLENGE[::-1] + b'\x00'


def client_protocol_seeds():
    ok = wire.ok_packet(CAPS)
    native = greeting('nuvra_native_password')
    seeds = {
        # settings byte: 4 password, 8 clear-text allowed, 16 ask for the key,
        # 1 compression, 2 rows one at a time, 32 database, 64 statements
        'native': (0x04, conversation([native, ok])),
        'native-unbuffered-db': (0x26, conversation([native, ok])),
        'native-compressed': (0x05, conversation([native, ok], compress=True)),
        'old-eof': (0x00, conversation(
            [greeting('nuvra_native_password', CAPS & ~wire.CAP_OK_INSTEAD_OF_EOF),
             wire.ok_packet(CAPS & ~wire.CAP_OK_INSTEAD_OF_EOF)],
            caps=CAPS & ~wire.CAP_OK_INSTEAD_OF_EOF)),
        'switch-to-clear': (0x0c, conversation(
            [native, b'\xfenuvra_clear_password\x00', ok])),
        'switch-native-new-challenge': (0x04, conversation(
            [greeting('other_method'), switch('nuvra_native_password'), ok])),
        # settings 128: the client starts with caching_sha2_password
        'caching-fast': (0x84, conversation(
            [greeting('caching_sha2_password'), [b'\x01\x03', ok]])),
        'caching-full': (0x84, conversation(
            [greeting('caching_sha2_password'), b'\x01\x04', ok])),
        'switch-to-caching-full': (0x04, conversation(
            [greeting('caching_sha2_password'), switch('caching_sha2_password'), b'\x01\x04',
             ok])),
        'access-denied': (0x04, conversation(
            [native, wire.err_packet(CAPS, 1045, '28000', 'Access denied')], replies=[])),
        'query-error': (0x04, conversation(
            [native, ok], replies=[[wire.err_packet(CAPS, 1064, '42000', 'syntax')]] * 3)),
    }
    try:
        from cryptography.hazmat.primitives.asymmetric import rsa
        from cryptography.hazmat.primitives import serialization
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        pem = key.public_key().public_bytes(serialization.Encoding.PEM,
                                            serialization.PublicFormat.SubjectPublicKeyInfo)
        seeds['sha256-key-request'] = (0x14, conversation(
            [greeting('sha256_password'), switch('sha256_password'), b'\x01' + pem, ok]))
    except ImportError:
        pass
    for name, (settings, data) in seeds.items():
        write('fuzz_client_protocol', name, bytes((settings,)) + data)


# ---------------------------------------------------------------------------
# fuzz_statement_splitter: piece size, escapes and limit, then SQL text.

def statement_splitter_seeds():
    dump = (b"-- Nuvra dump 1.0  Distrib 1.0.0, for linux-glibc2.12 (x86_64)\n--\n"
            b"/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
            b"/*!40101 SET NAMES utf8mb4 */;\n"
            b"DROP TABLE IF EXISTS `t`;\nCREATE TABLE `t` (\n  `a` int\n) ENGINE=Ostrel;\n"
            b"INSERT INTO `t` VALUES (1,'a;b\\'c',\"d\"\"\",_binary 'x\\0'),(2,NULL,'',0x00);\n"
            b"-- Dump completed on 2026-01-01  9:05:03\n")
    trigger = (b"DELIMITER ;;\n/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ "
               b"/*!50003 TRIGGER `tr` BEFORE INSERT ON `t` FOR EACH ROW BEGIN SET NEW.a=1; "
               b"SET NEW.b=';;'; END */;;\nDELIMITER ;\n"
               b"delimiter '$$'\nCREATE PROCEDURE p() BEGIN SELECT 1; END$$\nDELIMITER\n")
    comments = (b"# hash;\n-- dash;\n--not a comment;\n/* block; */ SELECT /* in; */ 1 -- x;\n;\n"
                b"/*!50001 SELECT '*/;' */;\n/*+ hint; */ SELECT `a``;`;\nSELECT 'unterminated")
    write('fuzz_statement_splitter', 'dump', b'\x06\x00' + dump)
    write('fuzz_statement_splitter', 'dump-no-escapes', b'\x02\x01' + dump)
    write('fuzz_statement_splitter', 'trigger-delimiters', b'\x00\x00' + trigger)
    write('fuzz_statement_splitter', 'comments', b'\x03\x00' + comments)
    write('fuzz_statement_splitter', 'oversize', b'\x05\x08' + dump + trigger)


# ---------------------------------------------------------------------------
# fuzz_xml_writer: the rule (0 utf8, 1 utf8mb4, 2 other), then texts
# separated by 0x1E: two attribute values, a nil field's name, two row
# values, a statement, a comment.

def xml_writer_seeds():
    sep = b'\x1e'
    plain = [b'plain <a> & "q" it\'s', 'caf\u00e9 \u65e5\u672c'.encode(), b'col name',
             b'trg', b'STRICT_TRANS_TABLES', b"BEGIN SET @a=']]>'; END", b'a--b---c -']
    controls = [b'comment\x01here', b'esc\x1b[0m', b'c\x07', b'tr\x08',
                b'nul\x00in', b'SET @x = \'\x0b]]>\'', b'-\x0c--']
    broken = [b'caf\xe9', b'\xed\xa0\x80 surrogate', b'\xef\xbf\xbf',
              'smile \U0001F600'.encode(), b'\xe6\x97', b'\xf4\x90\x80\x80]]>', b'\xc0\xaf--']
    seeds = {
        'utf8mb4-plain': (1, plain),
        'utf8mb4-controls': (1, controls),
        'utf8-broken-and-four-byte': (0, broken),
        'utf8mb4-broken': (1, broken),
        'latin1-controls': (2, controls),
        'latin1-high-bytes': (2, broken),
        'empty-texts': (1, [b''] * 7),
    }
    for name, (rule, texts) in seeds.items():
        write('fuzz_xml_writer', name, bytes((rule,)) + sep.join(texts))


def main():
    corpus = os.path.join(HERE, 'corpus')
    for target in os.listdir(corpus) if os.path.isdir(corpus) else []:
        shutil.rmtree(os.path.join(corpus, target))
    for target in ('fuzz_charset_files',):
        os.makedirs(os.path.join(corpus, target), exist_ok=True)
    escape_seeds()
    option_file_seeds()
    command_line_seeds()
    login_file_seeds()
    login_roundtrip_seeds()
    charset_file_seeds()
    packets_seeds()
    session_state_seeds()
    client_protocol_seeds()
    statement_splitter_seeds()
    xml_writer_seeds()


if __name__ == '__main__':
    main()
