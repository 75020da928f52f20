"""The Debian package: a Release build with the debian layout for /usr,
made with cpack -G DEB. lintian finds no error and no warning in it; it holds
the programs (hardened, stripped), compressed manual pages, the
machine-readable copyright and the changelog, the completions and the
character sets in namespaced places, and declares the shared libraries it
needs. Unpacked (never installed into the system), its program looks for
its files where the package puts them and dumps in cp1250 with them."""

import glob
import os
import re
import shutil
import tempfile
import unittest

from install_support import ENV, clean_env, run

SOURCE = ENV['NUVRA_SOURCE_DIR']
CMAKE = ENV['NUVRA_CMAKE']
DPKG_DEB = ENV['NUVRA_DPKG_DEB']
HERE = os.path.dirname(os.path.abspath(__file__))
MULTIARCH = run(['dpkg-architecture', '-qDEB_HOST_MULTIARCH']).stdout.strip()
CHARSETS = '/usr/share/nuvra/charsets'

# Informational tags that are accepted, with the reason.
ACCEPTED_INFO = {
    # CPack strips the binaries with a plain strip: the debug information
    # goes, the compiler's version string in .comment (a few bytes) stays.
    'binary-has-unneeded-section',
}


def build_env():
    env = clean_env()
    env.pop('DESTDIR', None)
    return env


class DebianPackage(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='nuvra-deb-')
        build = os.path.join(cls.tmp.name, 'build')
        out = run([CMAKE, '-S', SOURCE, '-B', build, '-G', ENV['NUVRA_CMAKE_GENERATOR'],
                   '-DCMAKE_CXX_COMPILER=' + ENV['NUVRA_CXX'], '-DNUVRA_BUILD_TESTS=OFF',
                   '-DCMAKE_BUILD_TYPE=Release', '-DCMAKE_INSTALL_PREFIX=/usr',
                   '-DNUVRA_LAYOUT=debian', '-DCMAKE_EXPORT_COMPILE_COMMANDS=ON'],
                  env=build_env())
        assert out.returncode == 0, out.stdout + out.stderr
        jobs = ENV.get('NUVRA_JOBS') or str(os.cpu_count() or 2)
        out = run([CMAKE, '--build', build, '-j', jobs], env=build_env())
        assert out.returncode == 0, out.stdout[-4000:] + out.stderr[-4000:]
        cls.build_output = out.stdout + out.stderr
        with open(os.path.join(build, 'compile_commands.json')) as f:
            cls.compile_commands = f.read()
        with open(os.path.join(build, 'build.ninja')) as f:
            cls.ninja = f.read()
        out = run([ENV['NUVRA_CPACK'], '-G', 'DEB', '--config',
                   os.path.join(build, 'CPackConfig.cmake'), '-B', cls.tmp.name],
                  env=build_env())
        assert out.returncode == 0, out.stdout + out.stderr
        debs = glob.glob(os.path.join(cls.tmp.name, '*.deb'))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.root = os.path.join(cls.tmp.name, 'root')
        out = run([DPKG_DEB, '-x', cls.deb, cls.root])
        assert out.returncode == 0, out.stderr
        out = run([DPKG_DEB, '-c', cls.deb])
        assert out.returncode == 0, out.stderr
        # "-rwxr-xr-x root/root  123 2026-01-01 00:00 ./usr/bin/nuvradump"
        cls.listing = {line.split()[-1].lstrip('.'): line.split()[0]
                       for line in out.stdout.split('\n') if line}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_lintian_finds_no_error_or_warning(self):
        out = run([ENV['NUVRA_LINTIAN'], '--display-info', '--pedantic', '--no-cfg',
                   self.deb])
        tags = [l for l in out.stdout.split('\n') if re.match(r'^[EWIPX]: ', l)]
        bad = [l for l in tags if not l.startswith('I: ')
               or l.split()[2] not in ACCEPTED_INFO]
        self.assertEqual(bad, [], out.stdout + out.stderr)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def test_contents(self):
        files = set(self.listing)
        for path in ('/usr/bin/nuvradump', '/usr/bin/nuvralogin', '/usr/bin/nuvra-backup',
                     '/usr/bin/nuvrarestore', '/usr/share/man/man1/nuvrarestore.1.gz',
                     '/usr/share/bash-completion/completions/nuvrarestore',
                     '/usr/share/man/man1/nuvradump.1.gz',
                     '/usr/share/man/man1/nuvralogin.1.gz',
                     '/usr/share/man/man1/nuvra-backup.1.gz',
                     '/usr/share/bash-completion/completions/nuvradump',
                     '/usr/share/bash-completion/completions/nuvralogin',
                     CHARSETS + '/Index.xml', CHARSETS + '/cp1250.xml',
                     '/usr/share/doc/nuvradump/copyright',
                     '/usr/share/doc/nuvradump/changelog.gz',
                     '/usr/share/doc/nuvradump/README.md'):
            with self.subTest(path=path):
                self.assertIn(path, files)
        # Nothing in the generic places, nothing of the build or the tests.
        self.assertEqual([f for f in files if f.startswith(('/usr/share/charsets',
                                                            '/usr/etc', '/usr/lib/plugin'))], [])
        self.assertEqual([f for f in files if 'test' in f or 'gtest' in f], [])
        self.assertEqual([f for f in files if re.search(r'/man1/[^/]+\.1$', f)], [])
        for program in ('nuvradump', 'nuvralogin', 'nuvra-backup', 'nuvrarestore'):
            self.assertEqual(self.listing['/usr/bin/' + program], '-rwxr-xr-x')

    def test_programs_are_hardened_and_stripped(self):
        for flag in ('-D_FORTIFY_SOURCE=2', '-fstack-protector-strong',
                     '-fstack-clash-protection', '-fcf-protection'):
            self.assertIn(flag, self.compile_commands)
        self.assertIn('-Wl,-z,relro,-z,now', self.ninja)
        self.assertIn('-pie', self.ninja)
        self.assertNotIn('warning:', self.build_output)
        for program in ('nuvradump', 'nuvralogin', 'nuvrarestore'):
            path = self.root + '/usr/bin/' + program
            headers = run(['readelf', '-h', '-d', '-S', path]).stdout
            self.assertRegex(headers, r'Type:\s+DYN')          # PIE
            self.assertRegex(headers, r'BIND_NOW|FLAGS.*NOW')
            self.assertNotIn('.debug_info', headers)
            self.assertNotIn('.symtab', headers)

    def test_control_fields(self):
        out = run([DPKG_DEB, '-I', self.deb])
        self.assertEqual(out.returncode, 0, out.stderr)
        fields = dict(re.findall(r'^ ([A-Z][\w-]*): (.*)$', out.stdout, re.M))
        self.assertEqual(fields['Package'], 'nuvradump')
        self.assertRegex(fields['Version'], r'^\d+(\.\d+)+')
        self.assertEqual(fields['Section'], 'database')
        arch = run(['dpkg', '--print-architecture']).stdout.strip()
        self.assertEqual(fields['Architecture'], arch)
        self.assertEqual(fields['Maintainer'], 'Nuvra packager <packager@nuvra.invalid>')
        self.assertRegex(fields['Description'], r'Nuvra')
        # The long description follows on indented lines.
        self.assertRegex(out.stdout, r'\n  +\S.*INSERT')
        depends = fields['Depends']
        for library in ('libc6', 'libssl3', 'libdeflate0', 'libstdc++6'):
            self.assertIn(library, depends)
        self.assertIn('bash-completion', fields.get('Suggests', ''))
        self.assertIn('zstd', fields.get('Suggests', ''))

    def test_copyright_and_changelog(self):
        doc = self.root + '/usr/share/doc/nuvradump/'
        with open(doc + 'copyright', encoding='utf-8') as f:
            copyright = f.read()
        self.assertTrue(copyright.startswith(
            'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n'))
        self.assertIn('\nLicense: Expat\n', copyright)
        out = run(['zcat', doc + 'changelog.gz'])
        version = run([DPKG_DEB, '-f', self.deb, 'Version']).stdout.strip()
        self.assertTrue(out.stdout.startswith('nuvradump (%s) ' % version), out.stdout)
        self.assertIn(' -- Nuvra packager <packager@nuvra.invalid>  ', out.stdout)

    def test_unpacked_programs_run(self):
        for program in ('nuvradump', 'nuvralogin', 'nuvrarestore'):
            out = run([self.root + '/usr/bin/' + program, '--version'])
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertRegex(out.stdout, r'^%s  Ver ' % program)
        out = run([self.root + '/usr/bin/nuvra-backup', '--help'])
        self.assertEqual(out.returncode, 0, out.stderr)

    def test_program_looks_in_the_packaged_places(self):
        dump = self.root + '/usr/bin/nuvradump'
        out = run([dump, '--no-defaults', '--help'])
        self.assertIn('/etc/vq.cnf /etc/nuvra/vq.cnf ~/.vq.cnf', out.stdout)
        self.assertNotIn('/usr/etc', out.stdout)
        # The character sets: where the package puts them (not installed
        # here, so the compiled-in place holds none).
        if not os.path.exists(CHARSETS):
            out = run([dump, '--no-defaults', '--default-character-set=cp1250', 'db'])
            self.assertEqual(out.returncode, 1)
            self.assertIn("'%s/Index.xml'" % CHARSETS, out.stderr)
        page = run(['zcat', self.root + '/usr/share/man/man1/nuvradump.1.gz']).stdout
        for path in (CHARSETS, '/usr/lib/%s/nuvra/plugin' % MULTIARCH, '/etc/nuvra/vq.cnf'):
            self.assertIn(path.replace('-', '\\-'), page)
        self.assertNotIn('/usr/etc', page)

    def test_packaged_character_sets_dump_cp1250(self):
        # The relocated case, with the unpacked program and the unpacked
        # character-set directory.
        with open(os.path.join(HERE, 'relocated-charsets.case'), encoding='utf-8') as f:
            text = f.read()
        text = text.replace('args: --default-character-set=cp1250',
                            'args: --character-sets-dir=%s --default-character-set=cp1250'
                            % (self.root + CHARSETS))
        case = os.path.join(self.tmp.name, 'packaged-charsets.case')
        with open(case, 'w', encoding='utf-8') as f:
            f.write(text)
        out = run([ENV['NUVRA_PYTHON'], os.path.join(SOURCE, 'tests/cases/run_case.py'),
                   '--binary', self.root + '/usr/bin/nuvradump', case])
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)


if __name__ == '__main__':
    unittest.main()
