"""Helpers shared by the install tests: running programs, reading --help
and reading a rendered manual page."""

import os
import re
import subprocess
import tempfile

ENV = os.environ


def clean_env(**extra):
    """An environment without the variables that change what the program
    reads, with HOME an empty directory that lives as long as the process."""
    env = {k: v for k, v in ENV.items()
           if not k.startswith(('NUVRA_', 'LIBNUVRA_', 'MAN'))}
    if not hasattr(clean_env, 'home'):
        clean_env.home = tempfile.TemporaryDirectory(prefix='nuvra-home-')
    env['HOME'] = clean_env.home.name
    env['LC_ALL'] = 'C.UTF-8'
    env.update(extra)
    return env


def run(args, env=None, **kw):
    return subprocess.run(args, capture_output=True, text=True,
                          env=env if env is not None else clean_env(), **kw)


def program_help(binary, *args):
    """The --help text of `binary`; `args` go in front (--no-defaults for a
    program that reads option files)."""
    out = run([binary] + list(args) + ['--help'])
    assert out.returncode == 0, out.stderr
    return out.stdout


HELP_OPTION = re.compile(r'^  (?:-(.), )?--([^\s=\[]+)(\[?=(?:name|#)\]?)?')


def help_options(help_text):
    """(short letter or None, long name, value text) for every option line of
    the option table's part of --help, in order."""
    options = []
    for line in help_text.split('\n'):
        if line.startswith('Variables'):
            break
        m = HELP_OPTION.match(line)
        if m:
            options.append((m.group(1), m.group(2), m.group(3) or ''))
    return options


def help_usage(help_text):
    """The usage forms --help prints, without "Usage:" and "OR"."""
    return [re.sub(r'^(Usage:|OR) +', '', l) for l in help_text.split('\n')
            if l.startswith(('Usage:', 'OR '))]


def help_first_options(help_text):
    """The option-file options --help lists as 'given as the first argument',
    with "=" when they take a value."""
    lines = help_text.split('\n')
    start = lines.index('The following options may be given as the first argument:')
    names = []
    for line in lines[start + 1:]:
        if not line.startswith('--'):
            if line.startswith(' '):
                continue
            break
        word = line.split()[0]
        names.append(word.split('=')[0] + ('=' if '=' in word else ''))
    return names


def help_variables(help_text):
    """name -> value of the variables list that ends --help."""
    lines = help_text.split('\n')
    start = next((i for i, l in enumerate(lines) if l.startswith('-----')), len(lines))
    values = {}
    for line in lines[start + 1:]:
        if not line.strip():
            break
        name, _, value = line.partition(' ')
        values[name] = value.strip()
    return values


def help_skip_hints(help_text):
    """Options whose help says 'use --skip-NAME to disable'."""
    return re.findall(r'use --skip-(\S+) to disable', help_text)


def render_man(path, width=200):
    """The page as plain text, as groff renders it for a terminal."""
    out = run(['groff', '-man', '-Tutf8', '-P-cbou', '-rLL=%dn' % width, path],
              env=clean_env())
    assert out.returncode == 0, out.stderr
    return out.stdout


def man_sections(text):
    """section title -> its lines (rendered text, unindented titles)."""
    sections, current = {}, None
    for line in text.split('\n'):
        if re.match(r'^[A-Z][A-Z ]*[A-Z]$', line):
            current = line
            sections[current] = []
        elif current:
            sections[current].append(line)
    return sections


def man_subsection(lines, title):
    """The lines of the subsection `title` of a section's lines."""
    out, inside = [], False
    for line in lines:
        if re.match(r'^   \S', line):
            inside = line.strip() == title
        elif inside:
            out.append(line)
    return out


def man_entries(lines):
    """The tagged entries of a list in rendered lines: (tag, body text) in
    order. A tag starts at the list's indentation (7 spaces); when it is
    shorter than the body's indentation (14), the body begins on the same
    line, at that column."""
    entries = []
    for line in lines:
        if re.match(r'^       \S', line):
            # (A tag never ends in a comma: "-P[#], --port" is one tag.)
            if len(line) > 14 and line[13] == ' ' and line[14] != ' ' \
                    and not line[7:13].rstrip().endswith(','):
                entries.append([line[7:13].strip(), line[14:].strip()])
            else:
                entries.append([line[7:].strip(), ''])
        elif entries and line.startswith('              '):
            entries[-1][1] = (entries[-1][1] + ' ' + line.strip()).strip()
        elif entries and not line.strip():
            continue
        elif entries and line.startswith('   ') and not line.startswith('       '):
            break  # the next subsection
    return [tuple(e) for e in entries]


def long_name(tag):
    """The long option name of a rendered tag like '-h host, --host=host'."""
    m = re.search(r'--([^\s=\[,]+)', tag)
    return m.group(1) if m else None
