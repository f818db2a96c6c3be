#!/usr/bin/env python3
"""Tests of the catalogue generator on small catalogue folders."""
import codecs
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'gen_l10n.py')

ENGLISH = {
    '@@locale': 'en',
    'hello': 'Hello',
    'braces': 'Use \\{name\\} and \\\\',
    'greet': 'Hi {name}, {count, plural, one{1 note} other{{count} notes}}',
    '@greet': {'placeholders': {'name': {'type': 'String'}, 'count': {'type': 'int'}}},
    'support': 'Write to {@supportEmail}',
    '@@aliases': {'hello_again': 'hello', 'greet_again': 'greet'},
}


class GeneratorTest(unittest.TestCase):
    def run_generator(self, files, settings=('supportEmail=help@example.com',)):
        self.folder = tempfile.mkdtemp()
        os.makedirs(os.path.join(self.folder, 'l10n'))
        for name, data in files.items():
            with open(os.path.join(self.folder, 'l10n', name + '.json'), 'w', encoding='utf-8') as f:
                json.dump(data, f, ensure_ascii=False)
        out = os.path.join(self.folder, 'out')
        cmd = [sys.executable, GENERATOR, '--l10n', os.path.join(self.folder, 'l10n'), '--out', out]
        for s in settings:
            cmd += ['--setting', s]
        return subprocess.run(cmd, capture_output=True, text=True)

    def read(self, rel):
        with open(os.path.join(self.folder, 'out', rel), encoding='utf-8') as f:
            return f.read()

    def table(self, locale):
        data = self.read('app_localizations_data.cpp')
        block = re.search(r'kTexts_%s\[\] = \{\n(.*?)\n\};' % locale, data, re.S).group(1)
        # C string literals: octal escapes for bytes outside ASCII.
        return [codecs.escape_decode(line.strip().rstrip(',')[1:-1].encode('ascii'))[0].decode('utf-8')
                for line in block.split('\n')]

    def test_english_tables_and_accessors(self):
        result = self.run_generator({'en': ENGLISH})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.table('en'), [
            'Hello',
            'Use {name} and \\',  # plain texts are stored as shown
            'Hi {0}, {1, plural, one{1 note} other{{1} notes}}',
            'Write to help@example.com',
        ])
        header = self.read('include/tess/app/l10n/app_localizations.hpp')
        self.assertIn('std::string greet(std::string_view name, std::int64_t count) const;', header)
        self.assertIn('std::string greet_again(std::string_view name, std::int64_t count) const;', header)
        accessors = self.read('app_localizations_accessors.cpp')
        self.assertIn('hello_again() const { return text(0); }', accessors)
        self.assertIn('greet_again(std::string_view name, std::int64_t count) const '
                      '{ return format(2, {Arg(name), Arg(count)}); }', accessors)

    def test_child_takes_missing_keys_from_parent_then_english(self):
        result = self.run_generator({
            'en': ENGLISH,
            'pt': {'@@locale': 'pt', 'hello': 'Ol\u00e1', 'greet': 'Oi {name} {count}'},
            'pt_BR': {'@@locale': 'pt_BR', '@@parent': 'pt', 'hello': 'E a\u00ed'},
        })
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.table('pt_BR')[0], 'E a\u00ed')
        self.assertEqual(self.table('pt_BR')[2], 'Oi {0} {1}')
        self.assertEqual(self.table('pt')[1], 'Use {name} and \\')
        self.assertIn('pt lacks "braces"', result.stderr)

    def test_faults_stop_the_build(self):
        cases = [
            ({'en': ENGLISH, 'de': {'@@locale': 'de', 'greet': 'Hallo {nobody}'}}, 'unknown argument'),
            ({'en': ENGLISH, 'de': {'@@locale': 'de', 'greet': '{count, plural, one{x}}'}}, 'other'),
            ({'en': ENGLISH, 'de': {'@@locale': 'de', 'hello': 'Hallo {'}}, 'placeholder'),
            ({'en': ENGLISH, 'de': {'@@locale': 'fr'}}, '@@locale'),
            ({'en': dict(ENGLISH, **{'delete': 'x'})}, 'accessor name'),
            ({'en': dict(ENGLISH, **{'@@aliases': {'x': 'missing'}})}, 'bad alias'),
        ]
        for files, message in cases:
            result = self.run_generator(files)
            self.assertNotEqual(result.returncode, 0, files)
            self.assertIn(message, result.stderr)
        result = self.run_generator({'en': ENGLISH}, settings=())
        self.assertNotEqual(result.returncode, 0)
        self.assertIn('supportEmail', result.stderr)


if __name__ == '__main__':
    unittest.main()
