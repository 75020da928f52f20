"""The manual pages render cleanly and say what the programs themselves say:
the same options in the same order as --help, the same defaults, the same
usage lines and version, the values the program accepts, the statuses it
ends with, and (for nuvradump) the exit-status table of the README."""

import os
import re
import tempfile
import unittest

from install_support import (ENV, clean_env, help_first_options, help_options,
                             help_usage, help_variables, long_name, man_entries,
                             man_sections, man_subsection, program_help,
                             render_man, run)

SOURCE = ENV['NUVRA_SOURCE_DIR']

SECTIONS = ['NAME', 'SYNOPSIS', 'DESCRIPTION', 'OPTIONS', 'ENVIRONMENT',
            'EXIT STATUS', 'FILES', 'EXAMPLES', 'SEE ALSO']


def table_rows(path, heading):
    """The markdown table lines that follow `heading` in a file."""
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    start = lines.index(heading)
    rows = []
    for line in lines[start + 1:]:
        if line.startswith('|'):
            rows.append(line)
        elif rows or line.startswith('#'):
            break
    return rows


class ProgramPage:
    """Checks every program's page passes; a subclass names the program."""

    program = binary = page = None
    help_args = ()
    options_subsection = None  # the options' subsection, if they have one
    # (arguments, status, text in standard error): what the page's exit
    # status table says, run.
    exit_cases = []

    @classmethod
    def setUpClass(cls):
        cls.help = program_help(cls.binary, *cls.help_args)
        cls.sections = man_sections(render_man(cls.page))
        lines = cls.sections['OPTIONS']
        if cls.options_subsection:
            lines = man_subsection(lines, cls.options_subsection)
        cls.options = man_entries(lines)
        cls.bodies = {long_name(tag): body for tag, body in cls.options}

    def test_groff_reports_no_warning(self):
        out = run([ENV['NUVRA_GROFF'], '-man', '-Tutf8', '-ww', self.page])
        self.assertEqual(out.returncode, 0)
        self.assertEqual(out.stderr, '')

    def test_man_renders_every_section(self):
        for width in ('80', '60'):
            with self.subTest(width=width):
                out = run([ENV['NUVRA_MAN'], '--warnings=w', '-l', self.page],
                          env=clean_env(MANWIDTH=width, MANPAGER='cat', PAGER='cat'))
                self.assertEqual(out.returncode, 0)
                self.assertEqual(out.stderr, '')
                titles = [l for l in out.stdout.split('\n')
                          if re.match(r'^[A-Z][A-Z ]*[A-Z]$', l)]
                for section in SECTIONS:
                    self.assertIn(section, titles)

    def test_hyphens_are_ascii(self):
        # Options copied from the rendered page must work.
        text = render_man(self.page, width=80)
        self.assertIn('--login-path=', text)
        self.assertNotIn('\u2010', text)
        self.assertNotIn('\u2212', text)

    def test_options_in_help_order(self):
        self.assertEqual([long_name(tag) for tag, _ in self.options],
                         [name for _, name, _ in help_options(self.help)])

    def test_short_letters_and_values(self):
        for (short, name, value), (tag, body) in zip(help_options(self.help), self.options):
            with self.subTest(option=name):
                self.assertTrue(tag.startswith('-%s' % short if short else '--'), tag)
                # Required, optional or no value, as --help shows it (an
                # option that is an error to use shows none).
                if 'Using it is an error' in body:
                    self.assertNotIn('=', tag)
                elif value.startswith('['):
                    self.assertRegex(tag, r'--%s\[=' % re.escape(name))
                elif value:
                    self.assertRegex(tag, r'--%s=' % re.escape(name))
                else:
                    self.assertNotIn('--%s=' % name, tag)

    def test_help_texts_are_the_programs(self):
        for _, name, _ in help_options(self.help):
            # The first words of the option's help text, as --help wraps it.
            m = re.search(r'^  (?:-., )?--%s(?:\[?=\S*)? +(\S+(?: \S+){0,3})' % re.escape(name),
                          self.help, re.M)
            if m and not m.group(1).startswith('-'):
                with self.subTest(option=name):
                    self.assertIn(m.group(1), self.bodies[name])

    def test_synopsis_is_the_usage(self):
        synopsis = [l.strip() for l in self.sections['SYNOPSIS'] if l.strip()]
        self.assertEqual(synopsis, help_usage(self.help))

    def test_version_is_the_programs(self):
        version = re.match(r'\S+  Ver (\S+) ', self.help).group(1)
        out = run(['head', '-n', '2', self.page]).stdout
        self.assertIn('"%s %s"' % (self.program, version), out)

    def test_statuses_are_the_ones_the_page_gives(self):
        documented = set()
        for tag, _ in man_entries(self.sections['EXIT STATUS']):
            documented.update(int(s) for s in tag.split(', ') if s.isdigit())
        with tempfile.TemporaryDirectory() as home:
            for args, status, message in self.exit_cases:
                with self.subTest(args=args):
                    out = run([self.binary] + args, env=clean_env(HOME=home))
                    self.assertEqual(out.returncode, status, out.stderr)
                    self.assertIn(message, out.stderr)
                    self.assertIn(status, documented)


class NuvradumpPage(ProgramPage, unittest.TestCase):
    program = 'nuvradump'
    binary = ENV['NUVRA_BINARY']
    page = ENV['NUVRA_MAN_PAGE']
    help_args = ('--no-defaults',)
    options_subsection = 'Dump options'
    exit_cases = [
        (['--no-defaults', '--no-such-option'], 2, '[ERROR] unknown option'),
        (['--no-defaults', '--host=x', '--print-defaults'], 2, '[ERROR] unknown option'),
        (['--no-defaults', '--xml=1'], 4, '[ERROR]'),
        (['--no-defaults', '--host'], 5, '[ERROR]'),
        (['--no-defaults', '--max_allowed_packet=', 'db'], 5, '[ERROR]'),
        (['--no-defaults', '--no-such=1'], 7, '[ERROR] unknown variable'),
        (['--no-defaults', '--host=x', '--defaults-file=/dev/null', 'db'], 7,
         '[ERROR] unknown variable'),
        (['--no-defaults', '--port=abc', 'db'], 9, '[ERROR]'),
        (['--no-defaults', '--port=10x', 'db'], 9, '[ERROR]'),
        (['--no-defaults', '--debug'], 12, '[ERROR]'),
        (['--no-defaults', '--compatible=zz-no-such'], 1, 'Invalid mode'),
        (['--no-defaults'], 1, ''),
    ]

    def test_defaults_are_the_programs(self):
        checked = 0
        for name, value in help_variables(self.help).items():
            with self.subTest(option=name):
                if value == '(No default value)':
                    continue
                shown = {'TRUE': 'on', 'FALSE': 'off'}.get(value, value)
                self.assertIn('Default: %s' % shown, self.bodies[name])
                checked += 1
        self.assertGreater(checked, 40)
        self.assertIn('Default: on (--skip-add-drop-table turns it off).',
                      self.bodies['add-drop-table'])
        self.assertIn('Default: 1046528.', self.bodies['net-buffer-length'])

    def test_help_texts_with_escapes_are_kept(self):
        for word in ('printit as a CHANGE MASTER command',
                     'pairs (\\r\\n) to separate text lines',
                     "'/*!40000 ALTER TABLE tb_name DISABLE KEYS */;"):
            self.assertTrue(any(word in b for b in self.bodies.values()), word)

    def test_first_options_are_the_option_file_layers(self):
        entries = man_entries(man_subsection(self.sections['OPTIONS'], 'Option-file options'))
        tags = [re.sub(r'=\S+$', '=', tag) for tag, _ in entries if tag.startswith('--')]
        self.assertEqual(tags, help_first_options(self.help))

    def choices(self, option):
        m = re.search(r'(?:One of|A comma-separated list of): (.+?)\.(?:\s|$)',
                      self.bodies[option])
        self.assertIsNotNone(m, self.bodies[option])
        return [v.strip() for v in m.group(1).split(',')]

    def test_enumerated_values_are_the_programs(self):
        # The program lists its alternatives when a value matches none.
        for option in ('ssl-mode', 'protocol', 'set-gtid-purged'):
            with self.subTest(option=option):
                out = run([self.binary, '--no-defaults', '--%s=zz-no-such' % option])
                self.assertEqual(out.returncode, 1)
                m = re.search(r"Alternatives are: (.*)", out.stderr)
                self.assertIsNotNone(m, out.stderr)
                self.assertEqual(self.choices(option), re.findall(r"'([^']*)'", m.group(1)))

    def test_compatible_modes_are_the_programs(self):
        modes = self.choices('compatible')
        help_modes = re.search(r'Legal modes are: ([^.]*)\.', self.help).group(1)
        self.assertEqual(sorted(modes), sorted(m.strip() for m in help_modes.split(',')))
        for mode in modes + [','.join(modes)]:
            with self.subTest(mode=mode):
                out = run([self.binary, '--no-defaults', '--compatible=' + mode, '--help'])
                self.assertEqual(out.returncode, 0, out.stderr)
        out = run([self.binary, '--no-defaults', '--compatible=zz-no-such', '--help'])
        self.assertEqual(out.returncode, 1)

    def test_tls_versions_are_the_helps(self):
        listed = re.search(r'permitted values are: ([^\n]*(?:\n {22}[^\n]*)*)', self.help).group(1)
        self.assertEqual(self.choices('tls-version'),
                         [v.strip() for v in ' '.join(listed.split()).split(',')])

    def test_paths_are_the_configured_ones(self):
        files = '\n'.join(self.sections['FILES'])
        self.assertIn(ENV['NUVRA_CHARSETS_DIR'], files)
        self.assertIn(os.path.join(ENV['NUVRA_INSTALL_PREFIX'], 'etc', 'vq.cnf'), files)
        # --help prints the search list from the same compiled-in paths.
        search = self.help.split('in the given order:\n')[1].split('\n')[0].split()
        for path in search:
            if path != '~/.vq.cnf':
                self.assertIn(path, files)

    def test_readme_has_the_exit_status_table(self):
        # The README's section is generated from the file the page includes.
        out = run([ENV['NUVRA_PYTHON'], os.path.join(SOURCE, 'scripts', 'gen-readme'),
                   '--check'])
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        shared = os.path.join(SOURCE, 'doc', 'common', 'exit-status.page')
        with open(shared, encoding='utf-8') as f:
            page = [l for l in f.read().split('\n') if l.startswith('|')]
        readme = table_rows(os.path.join(SOURCE, 'README.md'), '## Exit statuses')
        self.assertGreater(len(page), 10)
        self.assertEqual(readme, page)
        # The rendered page has every row.
        tags = [tag for tag, _ in man_entries(self.sections['EXIT STATUS'])
                if re.fullmatch(r'[\d, ]+', tag)]
        self.assertEqual(tags, [row.split('|')[1].strip() for row in page[2:]])

    def test_table_names_every_status_the_engine_can_return(self):
        statuses = set()
        for tag, _ in man_entries(self.sections['EXIT STATUS']):
            statuses.update(int(s) for s in tag.split(', ') if s.isdigit())
        self.assertEqual(statuses, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13})


class BackupScriptPage(unittest.TestCase):
    """The backup script's page: clean, and the options its --help names."""

    page = ENV['NUVRA_BACKUP_MAN_PAGE']
    script = os.path.join(SOURCE, 'client', 'backup', 'nuvra-backup')

    def test_groff_reports_no_warning(self):
        out = run([ENV['NUVRA_GROFF'], '-man', '-Tutf8', '-ww', self.page])
        self.assertEqual(out.returncode, 0)
        self.assertEqual(out.stderr, '')

    def test_options_are_the_scripts(self):
        sections = man_sections(render_man(self.page))
        for section in ('NAME', 'SYNOPSIS', 'DESCRIPTION', 'OPTIONS', 'EXIT STATUS',
                        'EXAMPLES', 'SEE ALSO'):
            self.assertIn(section, sections)
        page = {long_name(tag) for tag, _ in man_entries(sections['OPTIONS'])}
        out = run([self.script, '--help'])
        self.assertEqual(out.returncode, 0, out.stderr)
        options = re.findall(r'^  --([a-z-]+)', out.stdout.split('\n\n')[1], re.M)
        self.assertEqual(page, set(options))
        # The statuses of its own the script documents.
        statuses = set()
        for tag, _ in man_entries(sections['EXIT STATUS']):
            statuses.update(s for s in tag.split(', ') if s.isdigit())
        self.assertEqual(statuses, {'0', '1', '3', '5', '129', '130', '143'})


class NuvraloginPage(ProgramPage, unittest.TestCase):
    program = 'nuvralogin'
    binary = ENV['NUVRA_LOGIN_BINARY']
    page = ENV['NUVRA_LOGIN_MAN_PAGE']
    exit_cases = [
        ([], 1, 'no command given'),
        (['bogus'], 1, 'unknown command'),
        (['--password=x', 'set'], 1, '--password takes no value'),
        (['--all', 'set'], 1, '--all can only be used with print'),
        (['print'], 1, "no login path 'client'"),
        (['--no-such-option'], 2, '[ERROR] unknown option'),
        (['--help=1'], 4, '[ERROR]'),
        (['--login-path'], 5, '[ERROR]'),
        (['--no-such=1'], 7, '[ERROR] unknown variable'),
        (['--port=abc', 'set'], 9, '[ERROR]'),
        (['--maximum-port=5', 'set'], 10, '[ERROR]'),
    ]

    def test_commands_are_the_programs(self):
        commands = [tag for tag, _ in man_entries(self.sections['COMMANDS']) if ' ' not in tag]
        self.assertEqual('|'.join(commands), re.search(r'\] (\S+)$', help_usage(self.help)[0]).group(1))


class NuvrarestorePage(ProgramPage, unittest.TestCase):
    program = 'nuvrarestore'
    binary = ENV['NUVRA_RESTORE_BINARY']
    page = ENV['NUVRA_RESTORE_MAN_PAGE']
    options_subsection = 'Restore options'
    exit_cases = [
        (['a.sql', 'b.sql'], 1, ''),
        (['--no-such-option'], 2, '[ERROR] unknown option'),
        (['--help=1'], 4, '[ERROR]'),
        (['/nonexistent/dump.sql'], 5, "Can't open '/nonexistent/dump.sql'"),
        (['--port=abc'], 9, '[ERROR]'),
        (['--no-such=1'], 7, '[ERROR] unknown variable'),
    ]


if __name__ == '__main__':
    unittest.main()
