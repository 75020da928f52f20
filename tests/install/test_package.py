"""cpack -G DEB makes a package of the installed files: the programs, their
manual pages and completions, the character sets and the licence, with a
description and the shared libraries they need as dependencies."""

import glob
import os
import re
import tempfile
import unittest

from install_support import ENV, run

BUILD = ENV['NUVRA_BUILD_DIR']
PREFIX = ENV['NUVRA_INSTALL_PREFIX'].rstrip('/')
DPKG_DEB = ENV['NUVRA_DPKG_DEB']


class DebianPackage(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='nuvra-deb-')
        out = run([ENV['NUVRA_CPACK'], '-G', 'DEB', '--config',
                   os.path.join(BUILD, 'CPackConfig.cmake'), '-B', cls.tmp.name])
        assert out.returncode == 0, out.stdout + out.stderr
        debs = glob.glob(os.path.join(cls.tmp.name, '*.deb'))
        assert len(debs) == 1, debs
        cls.deb = debs[0]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_contents(self):
        out = run([DPKG_DEB, '-c', self.deb])
        self.assertEqual(out.returncode, 0, out.stderr)
        # "-rwxr-xr-x root/root  123 2026-01-01 00:00 ./usr/local/nuvra/bin/nuvradump"
        files = {line.split()[-1].lstrip('.') for line in out.stdout.split('\n') if line}
        for path in ('bin/nuvradump', 'bin/nuvralogin', 'bin/nuvrarestore',
                     'share/man/man1/nuvradump.1', 'share/man/man1/nuvralogin.1',
                     'share/man/man1/nuvrarestore.1',
                     'share/bash-completion/completions/nuvradump',
                     'share/bash-completion/completions/nuvralogin',
                     'share/bash-completion/completions/nuvrarestore',
                     'share/charsets/Index.xml', 'share/charsets/cp1250.xml',
                     'share/doc/nuvradump/LICENSE', 'share/doc/nuvradump/README.md'):
            with self.subTest(path=path):
                self.assertIn(PREFIX + '/' + path, files)
        # Nothing of the build or the tests.
        self.assertEqual([f for f in files if 'test' in f or 'gtest' in f], [])
        for program in ('nuvradump', 'nuvralogin', 'nuvrarestore'):
            mode = next(l.split()[0] for l in out.stdout.split('\n')
                        if l.endswith('/bin/' + program))
            self.assertEqual(mode, '-rwxr-xr-x')

    def test_control_fields(self):
        out = run([DPKG_DEB, '-I', self.deb])
        self.assertEqual(out.returncode, 0, out.stderr)
        fields = dict(re.findall(r'^ ([A-Z][\w-]*): (.*)$', out.stdout, re.M))
        self.assertEqual(fields['Package'], 'nuvradump')
        self.assertRegex(fields['Version'], r'^\d+(\.\d+)+')
        self.assertEqual(fields['Section'], 'database')
        arch = run(['dpkg', '--print-architecture']).stdout.strip()
        self.assertEqual(fields['Architecture'], arch)
        self.assertTrue(fields['Maintainer'])
        self.assertRegex(fields['Description'], r'Nuvra')
        # The long description follows on indented lines.
        self.assertRegex(out.stdout, r'\n  +\S.*INSERT')
        depends = fields['Depends']
        for library in ('libc6', 'libssl3', 'libdeflate0', 'libstdc++6'):
            self.assertIn(library, depends)
        self.assertIn('bash-completion', fields.get('Suggests', ''))

    def test_unpacked_program_runs(self):
        with tempfile.TemporaryDirectory() as root:
            out = run([DPKG_DEB, '-x', self.deb, root])
            self.assertEqual(out.returncode, 0, out.stderr)
            for program in ('nuvradump', 'nuvralogin', 'nuvrarestore'):
                out = run([root + PREFIX + '/bin/' + program, '--version'])
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertRegex(out.stdout, r'^%s  Ver ' % program)


if __name__ == '__main__':
    unittest.main()
