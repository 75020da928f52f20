"""A build configured for another prefix, without the tests, installs every
file below that prefix (also staged with DESTDIR) and the installed program
finds its character sets, manual page and completion there. A default
configure keeps the home /usr/local/nuvra."""

import json
import os
import re
import shutil
import tempfile
import unittest

from install_support import ENV, clean_env, run

SOURCE = ENV['NUVRA_SOURCE_DIR']
CMAKE = ENV['NUVRA_CMAKE']
HERE = os.path.dirname(os.path.abspath(__file__))
BASH_COMPLETION = '/usr/share/bash-completion/bash_completion'

INSTALLED = ['bin/nuvradump', 'bin/nuvralogin', 'bin/nuvra-backup', 'bin/nuvrarestore',
             'share/man/man1/nuvra-backup.1',
             'share/charsets/Index.xml', 'share/charsets/cp1250.xml',
             'share/man/man1/nuvradump.1', 'share/man/man1/nuvralogin.1',
             'share/man/man1/nuvrarestore.1',
             'share/bash-completion/completions/nuvradump',
             'share/bash-completion/completions/nuvralogin',
             'share/bash-completion/completions/nuvrarestore',
             'share/doc/nuvradump/LICENSE', 'share/doc/nuvradump/README.md']


def build_env():
    env = clean_env()
    env.pop('DESTDIR', None)
    return env


def configure(build, *options):
    out = run([CMAKE, '-S', SOURCE, '-B', build, '-G', ENV['NUVRA_CMAKE_GENERATOR'],
               '-DCMAKE_CXX_COMPILER=' + ENV['NUVRA_CXX'], '-DNUVRA_BUILD_TESTS=OFF']
              + list(options), env=build_env())
    assert out.returncode == 0, out.stdout + out.stderr
    with open(os.path.join(build, 'CMakeCache.txt')) as f:
        return f.read()


class RelocatedInstall(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='nuvra-prefix-')
        cls.home = os.path.join(cls.tmp.name, 'home')
        cls.build = os.path.join(cls.tmp.name, 'build')
        cls.cache = configure(cls.build, '-DCMAKE_INSTALL_PREFIX=' + cls.home,
                              '-DCMAKE_BUILD_TYPE=Debug')
        jobs = str(os.cpu_count() or 2)
        out = run([CMAKE, '--build', cls.build, '-j', jobs], env=build_env())
        assert out.returncode == 0, out.stdout[-4000:] + out.stderr[-4000:]
        # Staged first: nothing may land in the prefix itself.
        cls.stage = os.path.join(cls.tmp.name, 'stage')
        env = build_env()
        env['DESTDIR'] = cls.stage
        cls.staged = run([CMAKE, '--install', cls.build], env=env)
        cls.home_after_staging = os.path.exists(cls.home)
        cls.installed = run([CMAKE, '--install', cls.build], env=build_env())

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_needs_no_test_tools(self):
        self.assertNotRegex(self.cache, r'(?m)^GTest_DIR')
        self.assertNotRegex(self.cache, r'(?m)^NUVRA_PYTHON')
        self.assertNotRegex(self.cache, r'(?m)^NUVRA_GROFF')

    def test_staged_install_goes_below_destdir(self):
        self.assertEqual(self.staged.returncode, 0, self.staged.stderr)
        self.assertFalse(self.home_after_staging)
        for path in INSTALLED:
            with self.subTest(path=path):
                self.assertTrue(os.path.isfile(self.stage + os.path.join(self.home, path)))
        self.assertNotIn('configured for', self.staged.stderr)

    def test_install_layout(self):
        self.assertEqual(self.installed.returncode, 0, self.installed.stderr)
        for path in INSTALLED:
            with self.subTest(path=path):
                self.assertTrue(os.path.isfile(os.path.join(self.home, path)))
        for program in ('nuvradump', 'nuvralogin', 'nuvra-backup', 'nuvrarestore'):
            self.assertTrue(os.access(os.path.join(self.home, 'bin', program), os.X_OK))

    def test_installed_program_reads_its_character_sets(self):
        out = run([ENV['NUVRA_PYTHON'], os.path.join(SOURCE, 'tests/cases/run_case.py'),
                   '--binary', os.path.join(self.home, 'bin/nuvradump'),
                   os.path.join(HERE, 'relocated-charsets.case')])
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def test_installed_program_looks_in_its_home(self):
        out = run([os.path.join(self.home, 'bin/nuvradump'), '--no-defaults', '--help'])
        self.assertIn(os.path.join(self.home, 'etc/vq.cnf'), out.stdout)
        # Files installed elsewhere are not found: the home is compiled in.
        other = os.path.join(self.tmp.name, 'other')
        moved = run([CMAKE, '--install', self.build, '--prefix', other], env=build_env())
        self.assertEqual(moved.returncode, 0, moved.stderr)
        self.assertIn('configured for ' + self.home, ' '.join(moved.stderr.split()))
        charsets = os.path.join(self.home, 'share/charsets')
        os.rename(charsets, charsets + '.away')
        try:
            out = run([os.path.join(other, 'bin/nuvradump'), '--no-defaults',
                       '--default-character-set=cp1250', 'db'])
        finally:
            os.rename(charsets + '.away', charsets)
        self.assertEqual(out.returncode, 1)
        self.assertIn("not specified in the '%s/Index.xml' file" % charsets, out.stderr)

    def test_man_finds_the_pages(self):
        env = build_env()
        env['PATH'] = os.path.join(self.home, 'bin') + ':/usr/bin:/bin'
        for program in ('nuvradump', 'nuvralogin', 'nuvrarestore'):
            with self.subTest(program=program):
                out = run([ENV['NUVRA_MAN'], '-w', program], env=env)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(out.stdout.strip(),
                                 os.path.join(self.home, 'share/man/man1', program + '.1'))
        page = run([ENV['NUVRA_MAN'], 'nuvradump'],
                   env=dict(env, MANWIDTH='100', MANPAGER='cat', PAGER='cat')).stdout
        self.assertIn(os.path.join(self.home, 'share/charsets'), page)

    def test_bash_completion_loads_the_files(self):
        self.assertTrue(os.path.exists(BASH_COMPLETION))
        env = build_env()
        env['XDG_DATA_DIRS'] = os.path.join(self.home, 'share')
        for program in ('nuvradump', 'nuvralogin', 'nuvrarestore'):
            with self.subTest(program=program):
                script = ('source %s; __load_completion %s && complete -p %s'
                          % (BASH_COMPLETION, program, program))
                out = run([ENV['NUVRA_BASH'], '--norc', '--noprofile', '-c', script], env=env)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertRegex(out.stdout, r'complete -F \S+ %s' % program)


class DefaultConfigure(unittest.TestCase):

    def test_home_is_usr_local_nuvra(self):
        with tempfile.TemporaryDirectory(prefix='nuvra-default-') as build:
            cache = configure(build, '-DCMAKE_EXPORT_COMPILE_COMMANDS=ON')
            self.assertIn('CMAKE_INSTALL_PREFIX:PATH=/usr/local/nuvra\n', cache)
            with open(os.path.join(build, 'compile_commands.json')) as f:
                commands = ' '.join(c['command'] for c in json.load(f))
            for define in ('NUVRA_HOME_DEFAULT=\\"/usr/local/nuvra\\"',
                           'NUVRA_CHARSETS_DIR_DEFAULT=\\"/usr/local/nuvra/share/charsets\\"',
                           'NUVRA_PLUGIN_DIR_DEFAULT=\\"/usr/local/nuvra/lib/plugin\\"',
                           'NUVRA_SYSCONFDIR=\\"/etc\\"'):
                self.assertIn(define, commands)
            # The option-file directory is the home's and a default build
            # is not hardened like a release.
            for flag in ('NUVRA_OPTION_FILE_DIR_DEFAULT', '_FORTIFY_SOURCE', '-fstack-protector',
                         '-fcf-protection', '-fPIE', '-O3'):
                self.assertNotIn(flag, commands)


if __name__ == '__main__':
    unittest.main()
