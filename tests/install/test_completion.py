"""The bash completion, sourced into bash and driven the way bash drives it:
COMP_WORDS and COMP_CWORD set, the registered function called, COMPREPLY
read back."""

import os
import re
import subprocess
import tempfile
import unittest

from install_support import (ENV, clean_env, help_first_options, help_options,
                             help_skip_hints, program_help, run)

BINARY = ENV['NUVRA_BINARY']
SCRIPT = ENV['NUVRA_COMPLETION']

DRIVER = r'''
source "$1" || exit 3
registered=$(complete -p "$2") || exit 4
fn=${registered#*-F }
fn=${fn%% *}
shift 2
COMP_CWORD=$1
shift
COMP_WORDS=("$@")
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
"$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''


def complete(*words, cwd=None, script=SCRIPT, env=None):
    """COMPREPLY for the command line `words` (the program's name first), the
    cursor in the last word, from the completion `script`. Words are split as
    bash splits them with its default word breaks, so "--tab=x" is given as
    "--tab", "=", "x"."""
    out = subprocess.run([ENV['NUVRA_BASH'], '--norc', '--noprofile', '-c', DRIVER,
                          'driver', script, words[0], str(len(words) - 1)] + list(words),
                         capture_output=True, text=True, cwd=cwd, env=env or clean_env())
    if out.returncode != 0:
        raise AssertionError('bash failed (%d): %s' % (out.returncode, out.stderr))
    return sorted(l for l in out.stdout.split('\n') if l)


class Values(unittest.TestCase):

    def test_enumerated_values(self):
        cases = [
            (('nuvradump', '--ssl-m'), ['--ssl-mode=']),
            (('nuvradump', '--ssl-mode', '='),
             ['DISABLED', 'PREFERRED', 'REQUIRED', 'VERIFY_CA', 'VERIFY_IDENTITY']),
            # Matched without regard to case, as the program decodes them.
            (('nuvradump', '--ssl-mode', '=', 've'), ['VERIFY_CA', 'VERIFY_IDENTITY']),
            # "=" not among the word breaks: one word.
            (('nuvradump', '--ssl-mode=re'), ['--ssl-mode=REQUIRED']),
            # A required value may be the next word.
            (('nuvradump', '--protocol', 'tc'), ['TCP']),
            (('nuvradump', '--set-gtid-purged', '=', 'o'), ['OFF', 'ON']),
            # Lists complete after the last comma.
            (('nuvradump', '--compatible', '=', 'ansi,po'), ['ansi,postgresql']),
            (('nuvradump', '--tls-version', '=', 'TLSv1.2,TLSv1.'),
             ['TLSv1.2,TLSv1.1', 'TLSv1.2,TLSv1.2']),
            # Free values (host names, numbers) and names offer nothing.
            (('nuvradump', '--host', '=', 'db'), []),
            (('nuvradump', '--host', 'db'), []),
            (('nuvradump', '--port', '=', ''), []),
            (('nuvradump', 'sh'), []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(complete(*words), expected)

    def test_file_and_directory_names(self):
        with tempfile.TemporaryDirectory() as d:
            for name in ('dump-a.sql', 'dump-b.sql', 'ca.pem'):
                open(os.path.join(d, name), 'w').close()
            os.mkdir(os.path.join(d, 'dumps'))
            cases = [
                (('nuvradump', '--result-file', '=', 'dump-'), ['dump-a.sql', 'dump-b.sql']),
                (('nuvradump', '-r', 'dump-a'), ['dump-a.sql']),
                (('nuvradump', '--ssl-ca=c'), ['--ssl-ca=ca.pem']),
                (('nuvradump', '--defaults-file', '=', 'dump-b'), ['dump-b.sql']),
                # --tab wants a directory.
                (('nuvradump', '--tab', '=', 'd'), ['dumps']),
                (('nuvradump', '-T', ''), ['dumps']),
            ]
            for words, expected in cases:
                with self.subTest(words=words):
                    self.assertEqual(complete(*words, cwd=d), expected)


class Options(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.help = program_help(BINARY, '--no-defaults')

    def test_every_option_of_help(self):
        expected = set()
        for _, name, value in help_options(self.help):
            expected.add('--' + name + ('=' if value.startswith('=') else ''))
        expected.update('--skip-' + name for name in help_skip_hints(self.help))
        offered = set(complete('nuvradump', '--'))
        # The option-file options are offered in first position only.
        first = set(help_first_options(self.help))
        self.assertEqual(offered & first, first)
        offered -= first
        self.assertEqual(offered - expected, set())
        # Left out: only the options that are an error to use.
        for option in expected - offered:
            with self.subTest(option=option):
                out = run([BINARY, '--no-defaults', option.rstrip('=')])
                self.assertEqual(out.returncode, 12, out.stderr)
        self.assertLessEqual(len(expected - offered), 3)

    def test_option_file_options_only_first(self):
        cases = [
            (('nuvradump', '--defaults-f'), ['--defaults-file=']),
            (('nuvradump', '--no-defaults', '--login-'), ['--login-path=']),
            (('nuvradump', '--defaults-file', '=', 'x.cnf', '--login-'), ['--login-path=']),
            (('nuvradump', '--defaults-file=x.cnf', '--login-'), ['--login-path=']),
            (('nuvradump', '--host', '=', 'x', '--defaults-f'), []),
            (('nuvradump', '--xml', '--login-'), []),
            (('nuvradump', 'shop', '--print-'), []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(complete(*words), expected)

    def test_boolean_negations(self):
        self.assertEqual(complete('nuvradump', '--skip-lock-'), ['--skip-lock-tables'])
        # The program refuses this one; --help does not suggest it either.
        self.assertEqual(complete('nuvradump', '--skip-secure'), [])
        self.assertNotIn('secure-auth', help_skip_hints(self.help))


class Names(unittest.TestCase):
    """Character sets (compiled in, and described by a directory) and the
    group names of the login-path file (never a value of it)."""

    def test_character_sets(self):
        shipped = os.path.join(ENV['NUVRA_SOURCE_DIR'], 'share', 'charsets')
        cases = [
            # Compiled in: always there.
            (('nuvradump', '--character-sets-dir=/nonexistent', '--default-character-set',
              '=', 'utf'), ['utf16', 'utf16le', 'utf32', 'utf8', 'utf8mb4']),
            (('nuvradump', '--character-sets-dir=/nonexistent', '--default-character-set',
              '=', 'cp12'), []),
            # Described by the directory the command line names, in its
            # either spelling.
            (('nuvradump', '--character-sets-dir', '=', shipped, '--default-character-set',
              '=', 'cp12'), ['cp1250', 'cp1251', 'cp1256', 'cp1257']),
            (('nuvradump', '--character-sets-dir', shipped, '--default-character-set=LATIN'),
             ['--default-character-set=latin1', '--default-character-set=latin2',
              '--default-character-set=latin5', '--default-character-set=latin7']),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(complete(*words), expected)

    def test_login_paths(self):
        login = ENV['NUVRA_LOGIN_BINARY']
        with tempfile.TemporaryDirectory() as home:
            env = clean_env(HOME=home, PATH=os.path.dirname(login) + ':/usr/bin:/bin')
            for args, stdin in ((['--login-path=backup', '--user=backup-user', '--password'],
                                 'backup-secret\n'),
                                (['--login-path=client', '--host=db1'], ''),
                                (['--login-path=my group', '--host=b'], '')):
                out = subprocess.run([login, 'set'] + args, input=stdin, capture_output=True,
                                     text=True, env=env)
                self.assertEqual(out.returncode, 0, out.stderr)
            cases = [
                (('nuvradump', '--login-path', '=', ''), ['backup', 'client', 'my group']),
                (('nuvradump', '--login-path=b'), ['--login-path=backup']),
                # Only group names: no user, host or password.
                (('nuvradump', '--login-path', '=', 'backup-'), []),
                (('nuvradump', '--login-path', '=', 'db'), []),
            ]
            for words, expected in cases:
                with self.subTest(words=words):
                    self.assertEqual(complete(*words, env=env), expected)
            self.assertEqual(complete('nuvralogin', 'print', '--login-path', '=', 'c',
                                      script=ENV['NUVRA_LOGIN_COMPLETION'], env=env),
                             ['client'])


class LoginCompletion(unittest.TestCase):

    def complete(self, *words, cwd=None):
        return complete('nuvralogin', *words, cwd=cwd, script=ENV['NUVRA_LOGIN_COMPLETION'])

    def test_commands_and_options(self):
        cases = [
            (('',), ['print', 'remove', 'reset', 'set']),
            (('re',), ['remove', 'reset']),
            # Options may come first; their values are not the command.
            (('--login-path', '=', 'backup', 's'), ['set']),
            (('-G', 'backup', 'p'), ['print']),
            (('--host', 'p'), ['print']),
            # One command only.
            (('set', 'p'), []),
            (('--login-path', '=', 'p'), []),
            (('set', '--lo'), ['--login-path=']),
            (('set', '--p'), ['--password', '--port']),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words), expected)

    def test_every_option_of_help(self):
        expected = {'--' + name + ('=' if value.startswith('=') else '')
                    for _, name, value in help_options(program_help(ENV['NUVRA_LOGIN_BINARY']))}
        self.assertEqual(set(self.complete('--')), expected)

    def test_socket_names(self):
        with tempfile.TemporaryDirectory() as d:
            open(os.path.join(d, 'db.sock'), 'w').close()
            self.assertEqual(self.complete('set', '--socket', '=', 'db', cwd=d), ['db.sock'])


if __name__ == '__main__':
    unittest.main()
