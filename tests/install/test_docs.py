"""The manual page renders cleanly and says what the program itself says:
the same options in the same order as --help, the same defaults, the same
usage lines, the values the program accepts, and the exit-status table of
the README."""

import os
import re
import unittest

from install_support import (ENV, clean_env, help_first_options, help_options,
                             help_variables, long_name, man_entries,
                             man_sections, man_subsection, program_help,
                             render_man, run)

BINARY = ENV['NUVRA_BINARY']
PAGE = ENV['NUVRA_MAN_PAGE']
SOURCE = ENV['NUVRA_SOURCE_DIR']

SECTIONS = ['NAME', 'SYNOPSIS', 'DESCRIPTION', 'OPTIONS', 'OPTION FILES',
            'ENVIRONMENT', 'EXIT STATUS', 'FILES', 'EXAMPLES', 'SEE ALSO']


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


class Rendering(unittest.TestCase):

    def test_groff_reports_no_warning(self):
        out = run([ENV['NUVRA_GROFF'], '-man', '-Tutf8', '-ww', PAGE])
        self.assertEqual(out.returncode, 0)
        self.assertEqual(out.stderr, '')

    def test_man_renders_every_section(self):
        for width in ('80', '60'):
            with self.subTest(width=width):
                out = run([ENV['NUVRA_MAN'], '--warnings=w', '-l', PAGE],
                          env=clean_env(MANWIDTH=width, MANPAGER='cat', PAGER='cat'))
                self.assertEqual(out.returncode, 0)
                self.assertEqual(out.stderr, '')
                titles = [l for l in out.stdout.split('\n') if re.match(r'^[A-Z][A-Z ]*[A-Z]$', l)]
                for section in SECTIONS:
                    self.assertIn(section, titles)

    def test_hyphens_are_ascii(self):
        # Options copied from the rendered page must work.
        text = render_man(PAGE, width=80)
        self.assertIn('--single-transaction --all-databases', text)
        self.assertNotIn('\u2010', text)
        self.assertNotIn('\u2212', text)


class AgreesWithTheProgram(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.help = program_help(BINARY)
        cls.sections = man_sections(render_man(PAGE))
        cls.options = man_entries(man_subsection(cls.sections['OPTIONS'], 'Dump options'))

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

    def test_defaults_are_the_programs(self):
        values = help_variables(self.help)
        bodies = {long_name(tag): body for tag, body in self.options}
        checked = 0
        for name, value in values.items():
            with self.subTest(option=name):
                if value == '(No default value)':
                    continue
                shown = {'TRUE': 'on', 'FALSE': 'off'}.get(value, value)
                self.assertIn('Default: %s' % shown, bodies[name])
                checked += 1
        self.assertGreater(checked, 40)
        # --help prints its help text first; the page keeps it.
        self.assertIn('Default: on (--skip-add-drop-table turns it off).',
                      bodies['add-drop-table'])
        self.assertIn('Default: 1046528.', bodies['net-buffer-length'])

    def test_help_texts_are_the_programs(self):
        bodies = {long_name(tag): body for tag, body in self.options}
        for word in ('printit as a CHANGE MASTER command',
                     'pairs (\\r\\n) to separate text lines',
                     "'/*!40000 ALTER TABLE tb_name DISABLE KEYS */;"):
            self.assertTrue(any(word in b for b in bodies.values()), word)

    def test_synopsis_is_the_usage(self):
        out = run([BINARY, '--no-defaults'])
        self.assertEqual(out.returncode, 1)
        usage = [re.sub(r'^(Usage:|OR) +', '', l) for l in out.stdout.split('\n')
                 if l.startswith(('Usage:', 'OR '))]
        synopsis = [l.strip() for l in self.sections['SYNOPSIS'] if l.strip()]
        self.assertEqual(synopsis, usage)

    def test_first_options_are_the_option_file_layers(self):
        entries = man_entries(man_subsection(self.sections['OPTIONS'], 'Option-file options'))
        tags = [re.sub(r'=\S+$', '=', tag) for tag, _ in entries if tag.startswith('--')]
        self.assertEqual(tags, help_first_options(self.help))

    def choices(self, option):
        body = dict((long_name(t), b) for t, b in self.options)[option]
        m = re.search(r'(?:One of|A comma-separated list of): (.+?)\.(?:\s|$)', body)
        self.assertIsNotNone(m, body)
        return [v.strip() for v in m.group(1).split(',')]

    def test_enumerated_values_are_the_programs(self):
        # The program lists its alternatives when a value matches none.
        for option in ('ssl-mode', 'protocol', 'set-gtid-purged'):
            with self.subTest(option=option):
                out = run([BINARY, '--no-defaults', '--%s=zz-no-such' % option])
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
                out = run([BINARY, '--no-defaults', '--compatible=' + mode, '--help'])
                self.assertEqual(out.returncode, 0, out.stderr)
        out = run([BINARY, '--no-defaults', '--compatible=zz-no-such', '--help'])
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


class ExitStatusTable(unittest.TestCase):

    def test_readme_has_the_pages_table(self):
        page = table_rows(os.path.join(SOURCE, 'doc', 'nuvradump.page'), '# EXIT STATUS')
        readme = table_rows(os.path.join(SOURCE, 'README.md'), '## Exit statuses')
        self.assertGreater(len(page), 10)
        self.assertEqual(readme, page)

    def test_table_names_every_status_the_engine_can_return(self):
        statuses = set()
        for tag, _ in man_entries(man_sections(render_man(PAGE))['EXIT STATUS']):
            statuses.update(int(s) for s in tag.split(', ') if s.isdigit())
        self.assertEqual(statuses, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13})

    def test_engine_examples_end_as_the_table_says(self):
        # The examples the table gives, run: each status and its source.
        cases = [
            (['--no-such-option'], 2, '[ERROR] unknown option'),
            (['--host=x', '--print-defaults'], 2, '[ERROR] unknown option'),
            (['--xml=1'], 4, '[ERROR]'),
            (['--host'], 5, '[ERROR]'),
            (['--max_allowed_packet=', 'db'], 5, '[ERROR]'),
            (['--no-such=1'], 7, '[ERROR] unknown variable'),
            (['--host=x', '--defaults-file=/dev/null', 'db'], 7, '[ERROR] unknown variable'),
            (['--port=abc', 'db'], 9, '[ERROR]'),
            (['--port=10x', 'db'], 9, '[ERROR]'),
            (['--debug'], 12, '[ERROR]'),
            (['--compatible=zz-no-such'], 1, 'Invalid mode'),
            ([], 1, ''),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                out = run([BINARY, '--no-defaults'] + args)
                self.assertEqual(out.returncode, status, out.stderr)
                self.assertIn(message, out.stderr)


if __name__ == '__main__':
    unittest.main()
