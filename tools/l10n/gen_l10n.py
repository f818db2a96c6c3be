#!/usr/bin/env python3
"""Turns the message catalogue files (app/l10n/<locale>.json) into C++.

Outputs, all in --out:
  include/tess/app/l10n/app_localizations.hpp  the catalogue type with one accessor per key
  app_localizations_accessors.cpp              the accessor bodies (each one table lookup)
  app_localizations_data.cpp                   one text table per locale file

The English file is the template: it declares every key, its arguments (in order) and
the aliases. Every other file holds texts for the same keys; a file with "@@parent"
takes the keys it lacks from its parent (pt_BR from pt). A key missing from a file
falls back to English here; the catalogue check in the tests reports it.

Message syntax (see app/l10n/README.md):
  plain text, "{name}" inserts an argument, "{@setting}" inserts a build setting,
  "{name, plural, zero{..} one{..} two{..} few{..} many{..} other{..} =N{..}}" chooses a form;
  "\\{", "\\}" and "\\\\" stand for the characters themselves.
"""
import argparse
import glob
import json
import os
import re
import sys

CPP_KEYWORDS = {
    'alignas', 'alignof', 'and', 'and_eq', 'asm', 'auto', 'bitand', 'bitor', 'bool', 'break', 'case',
    'catch', 'char', 'class', 'compl', 'concept', 'const', 'consteval', 'constexpr', 'constinit',
    'const_cast', 'continue', 'co_await', 'co_return', 'co_yield', 'decltype', 'default', 'delete',
    'do', 'double', 'dynamic_cast', 'else', 'enum', 'explicit', 'export', 'extern', 'false', 'float',
    'for', 'friend', 'goto', 'if', 'inline', 'int', 'long', 'mutable', 'namespace', 'new', 'noexcept',
    'not', 'not_eq', 'nullptr', 'operator', 'or', 'or_eq', 'private', 'protected', 'public',
    'register', 'reinterpret_cast', 'requires', 'return', 'short', 'signed', 'sizeof', 'static',
    'static_assert', 'static_cast', 'struct', 'switch', 'template', 'this', 'thread_local', 'throw',
    'true', 'try', 'typedef', 'typeid', 'typename', 'union', 'unsigned', 'using', 'virtual', 'void',
    'volatile', 'wchar_t', 'while', 'xor', 'xor_eq',
}
# Members of the catalogue type that a key must not shadow.
RESERVED = {'localeName', 'delegate', 'text', 'format', 'catalogue_', 'localeName_'}
CATEGORIES = ('zero', 'one', 'two', 'few', 'many', 'other')
ARG_TYPES = {'String': 'std::string_view', 'Object': 'std::string_view', 'int': 'std::int64_t'}


class SyntaxError_(Exception):
    pass


def parse(text, pos=0, depth=0, stop_at_close=False):
    """Parses a message into nodes: ('lit', s) | ('arg', name) | ('set', name) |
    ('plural', name, [(selector, nodes)]). Returns (nodes, end position)."""
    nodes, lit = [], []
    n = len(text)
    while pos < n:
        c = text[pos]
        if c == '\\':
            if pos + 1 >= n or text[pos + 1] not in '{}\\':
                raise SyntaxError_('bad escape at %d' % pos)
            lit.append(text[pos + 1])
            pos += 2
        elif c == '}':
            if not stop_at_close:
                raise SyntaxError_('unbalanced "}" at %d' % pos)
            break
        elif c == '{':
            if lit:
                nodes.append(('lit', ''.join(lit)))
                lit = []
            m = re.compile(r'\{(@?)([A-Za-z_][A-Za-z0-9_]*)\s*(\}|,\s*plural\s*,)').match(text, pos)
            if not m:
                raise SyntaxError_('bad placeholder at %d' % pos)
            if m.group(3) == '}':
                nodes.append(('set' if m.group(1) else 'arg', m.group(2)))
                pos = m.end()
                continue
            if m.group(1) or depth > 0:
                raise SyntaxError_('plural not allowed here at %d' % pos)
            pos = m.end()
            forms = []
            while True:
                while pos < n and text[pos] == ' ':
                    pos += 1
                if pos < n and text[pos] == '}':
                    pos += 1
                    break
                fm = re.compile(r'(zero|one|two|few|many|other|=\d+)\{').match(text, pos)
                if not fm:
                    raise SyntaxError_('bad plural form at %d' % pos)
                body, pos = parse(text, fm.end(), depth + 1, True)
                if pos >= n or text[pos] != '}':
                    raise SyntaxError_('unterminated form at %d' % pos)
                pos += 1
                if any(s == fm.group(1) for s, _ in forms):
                    raise SyntaxError_('form %s given twice' % fm.group(1))
                forms.append((fm.group(1), body))
            if not any(s == 'other' for s, _ in forms):
                raise SyntaxError_('plural without an "other" form')
            nodes.append(('plural', m.group(2), forms))
        else:
            lit.append(c)
            pos += 1
    if lit:
        nodes.append(('lit', ''.join(lit)))
    return nodes, pos


def parse_message(text):
    nodes, pos = parse(text)
    if pos != len(text):
        raise SyntaxError_('trailing text at %d' % pos)
    return nodes


def escape_lit(s):
    return s.replace('\\', '\\\\').replace('{', '\\{').replace('}', '\\}')


def render(nodes, arg_index, settings):
    """Writes nodes back in the runtime form: arguments by index, settings substituted."""
    out = []
    for node in nodes:
        kind = node[0]
        if kind == 'lit':
            out.append(escape_lit(node[1]))
        elif kind == 'set':
            if node[1] not in settings:
                raise SyntaxError_('unknown setting "%s"' % node[1])
            out.append(escape_lit(settings[node[1]]))
        elif kind == 'arg':
            if node[1] not in arg_index:
                raise SyntaxError_('unknown argument "%s"' % node[1])
            out.append('{%d}' % arg_index[node[1]])
        else:
            if node[1] not in arg_index:
                raise SyntaxError_('unknown argument "%s"' % node[1])
            forms = ' '.join('%s{%s}' % (sel, render(body, arg_index, settings)) for sel, body in node[2])
            out.append('{%d, plural, %s}' % (arg_index[node[1]], forms))
    return ''.join(out)


def plain_text(node, settings):
    if node[0] == 'lit':
        return node[1]
    if node[0] == 'set' and node[1] in settings:
        return settings[node[1]]
    raise SyntaxError_('a message without arguments cannot use "%s"' % node[1])


def cpp_string(s):
    data = s.encode('utf-8')
    out = ['"']
    for b in data:
        ch = chr(b)
        if ch == '"':
            out.append('\\"')
        elif ch == '\\':
            out.append('\\\\')
        elif 0x20 <= b < 0x7f:
            out.append(ch)
        else:
            out.append('\\%03o' % b)
    out.append('"')
    return ''.join(out)


def load(path):
    with open(path, encoding='utf-8') as f:
        return json.load(f)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--l10n', required=True, help='folder of <locale>.json files')
    ap.add_argument('--out', required=True)
    ap.add_argument('--setting', action='append', default=[], help='name=value')
    args = ap.parse_args()
    settings = dict(s.split('=', 1) for s in args.setting)

    en = load(os.path.join(args.l10n, 'en.json'))
    keys = [k for k in en if not k.startswith('@')]
    aliases = en.get('@@aliases', {})
    messages = []  # (key, [(name, type)], target id)
    index = {}
    for k in keys:
        if not re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*', k) or k in CPP_KEYWORDS or k in RESERVED:
            sys.exit('gen_l10n: key "%s" cannot be an accessor name' % k)
        meta = en.get('@' + k, {})
        params = [(name, p.get('type', 'String')) for name, p in meta.get('placeholders', {}).items()]
        for name, t in params:
            if t not in ARG_TYPES or name in CPP_KEYWORDS:
                sys.exit('gen_l10n: key "%s": bad argument %s (%s)' % (k, name, t))
        index[k] = len(messages)
        messages.append((k, params, len(messages)))
    for alias, target in aliases.items():
        if alias in index or target not in index or alias in CPP_KEYWORDS or alias in RESERVED:
            sys.exit('gen_l10n: bad alias %s -> %s' % (alias, target))
        _, params, tid = messages[index[target]]
        messages.append((alias, params, tid))

    # Locale files.
    files = {}
    for path in sorted(glob.glob(os.path.join(args.l10n, '*.json'))):
        data = load(path)
        name = data.get('@@locale')
        if not isinstance(name, str) or not re.fullmatch(r'[a-z]{2,3}(_[A-Z]{2})?', name):
            sys.exit('gen_l10n: %s: bad "@@locale"' % path)
        if name != os.path.splitext(os.path.basename(path))[0]:
            sys.exit('gen_l10n: %s: "@@locale" must name the file' % path)
        files[name] = data

    def resolve(locale, key):
        data = files[locale]
        while True:
            if key in data:
                return data[key]
            parent = data.get('@@parent')
            if not parent:
                return None
            if parent not in files:
                sys.exit('gen_l10n: %s: parent %s missing' % (locale, parent))
            data = files[parent]

    tables = {}
    for locale in files:
        texts = []
        for k in keys:
            params = messages[index[k]][1]
            arg_index = {name: i for i, (name, _) in enumerate(params)}
            text = resolve(locale, k)
            if text is None:
                print('gen_l10n: warning: %s lacks "%s"; English is used' % (locale, k), file=sys.stderr)
                text = en[k]
            try:
                nodes = parse_message(text)
                if params:
                    texts.append(render(nodes, arg_index, settings))
                else:
                    # Plain messages are stored exactly as shown.
                    texts.append(''.join(plain_text(node, settings) for node in nodes))
            except SyntaxError_ as e:
                sys.exit('gen_l10n: %s: "%s": %s' % (locale, k, e))
        tables[locale] = texts

    os.makedirs(os.path.join(args.out, 'include/tess/app/l10n'), exist_ok=True)

    def sig(params):
        return ', '.join('%s %s' % (ARG_TYPES[t], name) for name, t in params)

    hdr = [
        '// Generated by tools/l10n/gen_l10n.py from app/l10n/*.json. Do not edit.',
        '#pragma once',
        '',
        '#include <cstdint>',
        '#include <initializer_list>',
        '#include <memory>',
        '#include <string>',
        '#include <string_view>',
        '',
        '#include "tess/app/l10n/locale_tag.hpp"',
        '',
        'namespace tess::app {',
        '',
        'class AppLocalizationsDelegate;',
        '',
        '// Every user-visible text of the app, one accessor per message key. Objects are',
        '// immutable and cheap; lookupAppLocalizations makes one for a locale.',
        'class AppLocalizations {',
        ' public:',
        '  virtual ~AppLocalizations();',
        '  AppLocalizations(const AppLocalizations&) = default;',
        '  AppLocalizations& operator=(const AppLocalizations&) = delete;',
        '',
        '  // The canonical locale name ("en", "pt_BR"); plural forms follow its rules.',
        '  const std::string& localeName() const { return localeName_; }',
        '',
        '  // The delegate the localisation scope registers first.',
        '  static const AppLocalizationsDelegate delegate;',
        '',
        '  // Number of messages, aliases included.',
        '  static constexpr int messageCount = %d;' % len(messages),
        '',
    ]
    for k, params, _ in messages:
        hdr.append('  std::string %s(%s) const;' % (k, sig(params)))
    hdr += [
        '',
        ' protected:',
        '  // catalogue: the name of the text table to use (a locale file name).',
        '  AppLocalizations(std::string localeName, std::string_view catalogue);',
        '',
        ' private:',
        '  struct Arg {',
        '    Arg(std::string_view s) : text(s) {}  // NOLINT: implicit by design',
        '    Arg(std::int64_t n) : number(n), isNumber(true) {}  // NOLINT',
        '    std::string_view text;',
        '    std::int64_t number = 0;',
        '    bool isNumber = false;',
        '  };',
        '  std::string text(int id) const;',
        '  std::string format(int id, std::initializer_list<Arg> args) const;',
        '',
        '  std::string localeName_;',
        '  int catalogue_;',
        '};',
        '',
        '// The catalogue for a locale; throws UnsupportedLocaleError for a language',
        '// outside the supported ones.',
        'std::unique_ptr<AppLocalizations> lookupAppLocalizations(const LocaleTag& locale);',
        '',
        '// What the localisation scope asks: support, a synchronous load, no reload.',
        'class AppLocalizationsDelegate {',
        ' public:',
        '  bool isSupported(const LocaleTag& locale) const;',
        '  std::unique_ptr<AppLocalizations> load(const LocaleTag& locale) const;',
        '  bool shouldReload(const AppLocalizationsDelegate& old) const;',
        '};',
        '',
        '}  // namespace tess::app',
        '',
    ]

    acc = [
        '// Generated by tools/l10n/gen_l10n.py from app/l10n/*.json. Do not edit.',
        '#include "tess/app/l10n/app_localizations.hpp"',
        '',
        'namespace tess::app {',
        '',
    ]
    for k, params, tid in messages:
        if params:
            call = 'format(%d, {%s})' % (tid, ', '.join(
                'Arg(%s)' % name for name, _ in params))
        else:
            call = 'text(%d)' % tid
        acc.append('std::string AppLocalizations::%s(%s) const { return %s; }' % (k, sig(params), call))
    acc += ['', '}  // namespace tess::app', '']

    def table_text(s):
        # A table entry's length is its literal's size, where a text read as a C string would
        # end at its first NUL: store what such a reading gives.
        return cpp_string(s.split('\0', 1)[0])

    data = [
        '// Generated by tools/l10n/gen_l10n.py from app/l10n/*.json. Do not edit.',
        '#include "catalogue_data.hpp"',
        '',
        '#include <array>',
        '',
        'namespace tess::app::l10n_detail {',
        'namespace {',
        '',
        '// A text as written in a table. Its length comes from the literal\'s size: compiling the',
        '// tables then evaluates no string length character by character for every text.',
        'struct Literal {',
        '    template <std::size_t N>',
        '    consteval Literal(const char (&text)[N]) : view(text, N - 1) {}',
        '    std::string_view view;',
        '};',
        '',
        'template <std::size_t N>',
        'consteval std::array<std::string_view, N> views(const Literal (&items)[N]) {',
        '    std::array<std::string_view, N> out{};',
        '    for (std::size_t i = 0; i < N; ++i) out[i] = items[i].view;',
        '    return out;',
        '}',
        '',
        'constexpr Literal kKeys[] = {',
    ]
    data += ['    %s,' % table_text(k) for k in keys]
    data += ['};', 'constexpr auto kKeyViews = views(kKeys);', '']
    for locale, texts in tables.items():
        data.append('constexpr Literal kTexts_%s[] = {' % locale)
        data += ['    %s,' % table_text(t) for t in texts]
        data += ['};', 'constexpr auto kTextViews_%s = views(kTexts_%s);' % (locale, locale), '']
    data += [
        '}  // namespace',
        '',
        'const std::size_t kKeyCount = %d;' % len(keys),
        'const std::string_view* const kKeyNames = kKeyViews.data();',
        'const CatalogueTable kCatalogueTables[] = {',
    ]
    data += ['    {%s, kTextViews_%s.data()},' % (cpp_string(locale), locale) for locale in tables]
    data += [
        '};',
        'const std::size_t kCatalogueTableCount = %d;' % len(tables),
        '',
        '}  // namespace tess::app::l10n_detail',
        '',
    ]

    def write(rel, lines):
        path = os.path.join(args.out, rel)
        text = '\n'.join(lines)
        if os.path.exists(path):
            with open(path, encoding='utf-8') as f:
                if f.read() == text:
                    return
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)

    write('include/tess/app/l10n/app_localizations.hpp', hdr)
    write('app_localizations_accessors.cpp', acc)
    write('app_localizations_data.cpp', data)


if __name__ == '__main__':
    main()
