#!/usr/bin/env python3
"""Writes the end-to-end cases of the login-path file (loginpath-*.case).

Usage: make_login_cases.py OUTDIR

The cases need the case runner's <input> section (a file of the given mode
written under %TMPDIR% before the run), since a login-path file must be mode
0600, which a file in the source tree cannot keep. The writer below encrypts
records as the reader expects them: 4 unused bytes, the 20-byte file key,
then per line a signed little-endian length and the line in AES-128-ECB with
PKCS#7 padding, under the file key folded into 16 bytes by XOR.
"""
import sys
import base64, os, struct
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives import padding
KEY = b'\x11\x22\x33\x44login file key\x55\x66'
def record(line, file_key=KEY):
    key = bytearray(16)
    for i, b in enumerate(file_key):
        key[i % 16] ^= b
    p = padding.PKCS7(128).padder()
    data = p.update(line.encode()) + p.finalize()
    e = Cipher(algorithms.AES(bytes(key)), modes.ECB()).encryptor()
    c = e.update(data) + e.finalize()
    return struct.pack('<i', len(c)) + c
def login_file(lines, tail=b''):
    return b'\x00\x00\x00\x00' + KEY + b''.join(record(l) for l in lines) + tail
def inp(data, mode='0600', name='login.cnf'):
    return ('<input name="%s" mode="%s" encoding="base64">\n' % (name, mode)
            + base64.encodebytes(data).decode() + '</input>\n')
CAT = ('<catalog>\n{"accounts": [{"user": "root", "password": ""}, {"user": "dumper", "password": "s3cret"}],\n'
       ' "databases": [{"name": "shop", "tables": []}]}\n</catalog>\n')
LOGIN_OK = '<logins>\nuser=dumper db=- method=nuvra_native_password switched=no compress=no via=tcp outcome=ok\n</logins>\n'
def case(name, comment, desc, args, file_section, expect, exit=0, env='NUVRA_TEST_LOGIN_FILE=%TMPDIR%/login.cnf'):
    text = comment.rstrip('\n') + '\n\n<case>\ndescription: ' + desc + '\n'
    if env:
        text += 'env: ' + env + '\n'
    text += 'args: ' + args + '\nexit: %d\n</case>\n' % exit + CAT + file_section + expect
    with open(os.path.join(OUT, name), 'w') as f:
        f.write(text)

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
cred = ['[client]\n', 'user=dumper\n', 'password=s3cret\n']
case('loginpath-password-login.case',
     'The login-path file holds, in encrypted records:\n    [client]\n    user=dumper\n    password=s3cret',
     'user and password from the login-path file log in, with no command-line password warning',
     '--host=127.0.0.1 --port=%PORT% --no-data --skip-comments shop',
     inp(login_file(cred)), LOGIN_OK + '<stderr>\n</stderr>\n')
case('loginpath-no-defaults.case',
     'The login-path file holds, in encrypted records:\n    [client]\n    user=dumper\n    password=s3cret',
     'the login-path file is read even with --no-defaults',
     '--no-defaults --host=127.0.0.1 --port=%PORT% --no-data shop',
     inp(login_file(cred)), LOGIN_OK + '<stderr>\n</stderr>\n')
case('loginpath-login-path-group.case',
     'The login-path file holds, in encrypted records:\n    [client]\n    user=nobody\n    [nightly]\n    user=dumper\n    password=s3cret',
     '--login-path=nightly adds the group nightly of the login-path file after [client]',
     '--login-path=nightly --host=127.0.0.1 --port=%PORT% --no-data shop',
     inp(login_file(['[client]\n', 'user=nobody\n', '[nightly]\n', 'user=dumper\n', 'password=s3cret\n'])),
     LOGIN_OK + '<stderr>\n</stderr>\n')
case('loginpath-open-permissions.case',
     'The login-path file holds a wrong password for root; it is readable by the group, so it is\nskipped with a warning and root logs in with no password.',
     'a login-path file readable by others is skipped with a warning',
     '--host=127.0.0.1 --port=%PORT% --user=root --no-data shop',
     inp(login_file(['[client]\n', 'password=wrong\n']), mode='0640'),
     '<logins>\nuser=root db=- method=nuvra_native_password switched=no compress=no via=tcp outcome=ok\n</logins>\n'
     '<stderr>\nnuvradump: [Warning] %TMPDIR%/login.cnf should be readable/writable only by current user.\n</stderr>\n')
case('loginpath-damaged-record.case',
     'The login-path file holds user and password, then a record whose length is 4096 (above the\nlimit), then a record with a wrong password: reading ends quietly at the long record.',
     'a record longer than the line buffer ends the login-path file, keeping what came before',
     '--host=127.0.0.1 --port=%PORT% --no-data shop',
     inp(login_file(cred, struct.pack('<i', 4096) + b'\x00' * 4096 + record('password=wrong\n'))),
     LOGIN_OK + '<stderr>\n</stderr>\n')
case('loginpath-print-defaults.case',
     'The login-path file holds, in encrypted records:\n    [client]\n    user=dumper\n    password=s3cret',
     '--print-defaults shows the login-path options with the password masked',
     '--print-defaults',
     inp(login_file(cred)),
     '<filter>\ns/^\\S*nuvradump would/nuvradump would/\n</filter>\n'
     '<stdout>\nnuvradump would have been started with the following arguments:\n--user=dumper --password=***** \n</stdout>\n<stderr>\n</stderr>\n')
