#!/usr/bin/env python3
"""Turns the analytics event tables (tools/events/catalogue/*.events) into C++.

Usage: gen_events.py --catalogue DIR --include-out DIR --src-out DIR --chunks N

For every table file <name>.events it writes <include-out>/<name>.hpp (declarations only,
light includes) and spreads the definitions over <src-out>/events_<i>.cpp (i < N).
The table format is described in tools/events/README.md.
"""
import argparse
import json
import os
import re
import sys

CPP_KEYWORDS = {"auto", "bool", "break", "case", "catch", "char", "class", "const", "continue", "default", "delete", "do",
                "double", "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if",
                "inline", "int", "long", "mutable", "namespace", "new", "operator", "private", "protected", "public",
                "register", "return", "short", "signed", "sizeof", "static", "struct", "switch", "template", "this",
                "throw", "true", "try", "typedef", "typename", "union", "unsigned", "using", "virtual", "void",
                "volatile", "while", "and", "or", "not", "xor", "concept", "requires"}

# kind -> (required parameter type, optional parameter type, value expression with {x}, optional deref expression)
KINDS = {
    "str": ("const std::string&", "const std::optional<std::string>&", "{x}"),
    "int": ("std::int64_t", "std::optional<std::int64_t>", "{x}"),
    "real": ("double", "std::optional<double>", "{x}"),
    "bool": ("bool", "std::optional<bool>", "{x}"),
    "btext": ("bool", "std::optional<bool>", "std::string({x} ? \"true\" : \"false\")"),
    "ms": ("std::chrono::microseconds", "std::optional<std::chrono::microseconds>", "static_cast<std::int64_t>({x}.count() / 1000)"),
    "secs": ("std::chrono::microseconds", "std::optional<std::chrono::microseconds>", "static_cast<std::int64_t>({x}.count() / 1000000)"),
    "since": ("std::chrono::system_clock::time_point", "std::optional<std::chrono::system_clock::time_point>", "event_helpers::secondsSince({x})"),
    "time": ("std::chrono::system_clock::time_point", "std::optional<std::chrono::system_clock::time_point>", "formatEventTimestamp({x})"),
    "strlist": ("const std::vector<std::string>&", "const std::optional<std::vector<std::string>>&", "{x}"),
    "json": ("const nlohmann::ordered_json&", "const nlohmann::ordered_json*", "{x}"),
    "map": ("const nlohmann::ordered_json&", "const nlohmann::ordered_json*", "{x}"),
}


class TableError(Exception):
    pass


def camel(key):
    parts = [p for p in re.split(r"[_\-]", key) if p]
    return parts[0] + "".join(p[:1].upper() + p[1:] for p in parts[1:])


def cpp_name(name):
    return name + "_" if name in CPP_KEYWORDS else name


def split_top(text):
    out, cur, depth, quoted = [], "", 0, False
    for ch in text:
        if ch == '"':
            quoted = not quoted
        if not quoted:
            if ch == "(":
                depth += 1
            elif ch == ")":
                depth -= 1
            elif ch == "," and depth == 0:
                out.append(cur.strip())
                cur = ""
                continue
        cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


class Builder:
    def __init__(self, cls, method, event, line):
        self.cls, self.method, self.event, self.line = cls, method, event, line
        self.args = []  # dicts: name, kind, mode ('req'|'opt'|'def'), default, enum
        self.steps = []  # code lines
        self.keys = []

    def arg(self, name, kind, mode="req", default=None):
        name = cpp_name(name)
        for a in self.args:
            if a["name"] == name:
                if a["kind"] != kind:
                    raise TableError(f"argument {name} used with kinds {a['kind']} and {kind}")
                return a
        if not (kind in KINDS or kind.startswith("enum:")):
            raise TableError(f"unknown kind {kind!r}")
        a = {"name": name, "kind": kind, "mode": mode, "default": default}
        self.args.append(a)
        return a


def value_expr(kind, x):
    if kind.startswith("enum:"):
        return f"std::string(eventText({x}))"
    return KINDS[kind][2].format(x=x)


TOKEN_ARG = re.compile(r'^([A-Za-z][A-Za-z0-9_\-]*):([a-z]+(?::[A-Za-z]+)?)(\?!|\?|!)?(?:=(.+?))?(?:\s+as\s+([A-Za-z_][A-Za-z0-9_]*))?$')
TOKEN_CONST = re.compile(r'^([A-Za-z][A-Za-z0-9_\-]*)=(.+)$')
TOKEN_HELPER = re.compile(r'^([A-Za-z][A-Za-z0-9_\-]*)\s*<-\s*([A-Za-z_][A-Za-z0-9_]*)\((.*)\)$')
TOKEN_MERGE_ARG = re.compile(r'^\*([A-Za-z_][A-Za-z0-9_]*):(map|json)(\?)?$')
TOKEN_MERGE_HELPER = re.compile(r'^\*([A-Za-z_][A-Za-z0-9_]*)\((.*)\)$')


def helper_args(b, text):
    names = []
    for part in split_top(text):
        if not part:
            continue
        m = re.match(r'^([A-Za-z_][A-Za-z0-9_]*)(?::([a-z]+(?::[A-Za-z]+)?)(\?)?)?$', part)
        if m and m.group(2):
            a = b.arg(m.group(1), m.group(2), "opt" if m.group(3) else "req")
            names.append(a["name"])
        elif m:
            name = cpp_name(m.group(1))
            if not any(a["name"] == name for a in b.args):
                raise TableError(f"helper argument {name} used before it is declared")
            names.append(name)
        else:
            names.append(json_literal_cpp(part))  # a literal
    return ", ".join(names)


def json_literal_cpp(text):
    try:
        v = json.loads(text)
    except json.JSONDecodeError as e:
        raise TableError(f"bad literal {text!r}") from e
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, str):
        return "std::string(" + json.dumps(v) + ")"
    if isinstance(v, int):
        return f"std::int64_t{{{v}}}"
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, dict) and not v:
        return "nlohmann::ordered_json::object()"
    raise TableError(f"unsupported literal {text!r}")


def put(b, key, expr):
    b.keys.append(key)
    return "    " + put_line(key, expr)


def put_line(key, expr):
    # A call to one of the few out-of-line event_helpers::put overloads: the builders stay small
    # calls instead of each inlining the map's lookup and the value's conversion.
    return f"event_helpers::put(p, {json.dumps(key)}, {expr});"


def compile_tokens(b, tokens, shared):
    for tok in tokens:
        if tok == "@ts":
            b.steps.append(put(b, "timestamp", "formatEventTimestamp(eventClockNow())"))
            continue
        if tok.startswith("&"):
            name = tok[1:]
            if name not in shared:
                raise TableError(f"unknown shared key set {name}")
            compile_tokens(b, shared[name], shared)
            continue
        m = TOKEN_MERGE_ARG.match(tok)
        if m:
            a = b.arg(m.group(1), m.group(2), "opt" if m.group(3) else "req")
            b.keys.append(f"<entries of {a['name']}>")
            if m.group(3):
                b.steps.append(f"    if ({a['name']}) event_helpers::mergeInto(p, *{a['name']});")
            else:
                b.steps.append(f"    event_helpers::mergeInto(p, {a['name']});")
            continue
        m = TOKEN_MERGE_HELPER.match(tok)
        if m:
            b.keys.append(f"<entries of {m.group(1)}>")
            b.steps.append(f"    event_helpers::mergeInto(p, event_helpers::{m.group(1)}({helper_args(b, m.group(2))}));")
            continue
        m = TOKEN_HELPER.match(tok)
        if m:
            key, fn, args = m.groups()
            b.keys.append(key)
            b.steps.append(f"    event_helpers::putUnlessNull(p, {json.dumps(key)}, event_helpers::{fn}({helper_args(b, args)}));")
            continue
        m = TOKEN_ARG.match(tok)
        if m:
            key, kind, mod, default, argname = m.groups()
            name = argname or camel(key)
            if not argname and kind in ("ms", "secs"):
                # a duration argument is named after what it measures, not after the unit
                name = re.sub(r"(Ms|Secs|Seconds)$", "", name) or name
            mode = "opt" if mod in ("?", "?!") else ("def" if default is not None else "req")
            if not argname and any(x["name"] == cpp_name(name) and x.get("key") for x in b.args):
                raise TableError(f"argument {name} of key {key} clashes with another key; name it with 'as'")
            a = b.arg(name, kind, mode, default)
            a.setdefault("key", key)
            x = a["name"]
            if a["mode"] == "opt":
                deref = f"(*{x})"
                cond = f"{x}"
                if mod == "?!":
                    cond = f"{x} && !{x}->empty()"
                b.keys.append(key)
                b.steps.append(f"    if ({cond}) {put_line(key, value_expr(kind, deref))}")
            elif mod == "!":
                b.keys.append(key)
                b.steps.append(f"    if (!{x}.empty()) {put_line(key, value_expr(kind, x))}")
            else:
                b.steps.append(put(b, key, value_expr(kind, x)))
            continue
        m = TOKEN_CONST.match(tok)
        if m:
            b.steps.append(put(b, m.group(1), json_literal_cpp(m.group(2))))
            continue
        raise TableError(f"cannot read parameter {tok!r}")


def param_decl(a):
    kind = a["kind"]
    if kind.startswith("enum:"):
        t_req = kind[5:]
        t_opt = f"std::optional<{kind[5:]}>"
    else:
        t_req, t_opt = KINDS[kind][0], KINDS[kind][1]
    if a["mode"] == "opt":
        dflt = "nullptr" if t_opt.endswith("*") else "std::nullopt"
        return f"{t_opt} {a['name']} = {dflt}"
    if a["mode"] == "def":
        return f"{t_req} {a['name']} = {json_literal_cpp(a['default'])}"
    return f"{t_req} {a['name']}"


def ordered_args(b):
    return [a for a in b.args if a["mode"] == "req"] + [a for a in b.args if a["mode"] != "req"]


def parse_file(path):
    cls, enums, shared, builders = None, [], {}, []
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].rstrip()  # '#' starts a comment; it occurs in no key or value
            if not line.strip():
                continue
            where = f"{path}:{lineno}"
            try:
                if line.startswith("class "):
                    cls = line.split()[1]
                    continue
                if line.startswith("enum "):
                    m = re.match(r"^enum\s+([A-Za-z]+):\s*(.+)$", line)
                    members = []
                    for part in split_top(m.group(2)):
                        if "=" in part:
                            n, w = part.split("=", 1)
                            members.append((n.strip(), w.strip()))
                        else:
                            members.append((part.strip(), part.strip()))
                    enums.append((m.group(1), members))
                    continue
                if line.startswith("shared "):
                    name, rest = line[len("shared "):].split("|", 1)
                    shared[name.strip()] = split_top(rest.strip())
                    continue
                cols = [c.strip() for c in line.split("|")]
                if len(cols) != 3:
                    raise TableError("expected: method | event | parameters")
                method, event, params = cols
                if cls is None:
                    raise TableError("builder before the class line")
                b = Builder(cls, method, event, where)
                m = re.match(r"^<-\s*([A-Za-z_][A-Za-z0-9_]*)\((.*)\)$", event)
                if m:
                    b.name_expr = f"event_helpers::{m.group(1)}({helper_args(b, m.group(2))})"
                elif re.fullmatch(r"[a-z0-9_]+", event):
                    b.name_expr = json.dumps(event)
                else:
                    raise TableError(f"bad event name {event!r}")
                compile_tokens(b, split_top(params) if params != "-" else [], shared)
                builders.append(b)
            except TableError as e:
                raise TableError(f"{where}: {e}") from None
    if cls is None:
        raise TableError(f"{path}: no class line")
    return cls, enums, builders


def signature(b, with_class):
    params = ", ".join(param_decl(a) if not with_class else strip_default(param_decl(a)) for a in ordered_args(b))
    if with_class:
        return f"LoggingEvent {b.cls}::{b.method}({params})"
    return f"static LoggingEvent {b.method}({params})"


def strip_default(decl):
    return re.sub(r"\s*=\s*.*$", "", decl)


def header_text(stem, cls, enums, builders):
    out = ["// Generated by tools/events/gen_events.py from tools/events/catalogue/" + stem + ".events. Do not edit.",
           "#pragma once", "", "#include <chrono>", "#include <cstdint>", "#include <optional>", "#include <string>",
           "#include <string_view>", "#include <vector>", "", "#include <nlohmann/json_fwd.hpp>", "",
           '#include "tess/app/core/logging/logging_event.hpp"', "", "namespace tess::app {", ""]
    for name, members in enums:
        out.append(f"enum class {name} {{ " + ", ".join(cpp_name(n) for n, _ in members) + " };")
        out.append(f"// The text that analytics events carry for a {name} value.")
        out.append(f"std::string_view eventText({name} value);")
        out.append("")
    out.append(f"class {cls} {{")
    out.append("public:")
    for b in builders:
        out.append(f"    // {b.name_expr}: " + (", ".join(b.keys) if b.keys else "no parameters"))
        out.append(f"    {signature(b, False)};")
    out.append("};")
    out += ["", "}  // namespace tess::app", ""]
    return "\n".join(out)


def source_text(files):
    out = ["// Generated by tools/events/gen_events.py. Do not edit.", "#include <nlohmann/json.hpp>", "",
           '#include "event_helpers.hpp"']
    for stem, _, _, _ in files:
        out.append(f'#include "tess/app/core/logging/events/{stem}.hpp"')
    out += ["", "namespace tess::app {", ""]
    for stem, cls, enums, builders in files:
        for name, members in enums:
            out.append(f"std::string_view eventText({name} value) {{")
            out.append("    switch (value) {")
            for n, w in members:
                out.append(f"        case {name}::{cpp_name(n)}: return {json.dumps(w)};")
            out.append("    }")
            out.append('    return "unknown";')
            out.append("}")
            out.append("")
        for b in builders:
            out.append(signature(b, True) + " {")
            out.append("    nlohmann::ordered_json p = nlohmann::ordered_json::object();")
            out += b.steps
            out.append(f"    return LoggingEvent({b.name_expr}, std::move(p));")
            out.append("}")
            out.append("")
    out += ["}  // namespace tess::app", ""]
    return "\n".join(out)


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--catalogue", required=True)
    ap.add_argument("--include-out", required=True)
    ap.add_argument("--src-out", required=True)
    ap.add_argument("--chunks", type=int, default=6)
    ap.add_argument("--summary", action="store_true", help="print builder counts per class and exit")
    args = ap.parse_args()
    files = []
    try:
        for name in sorted(os.listdir(args.catalogue)):
            if name.endswith(".events"):
                stem = name[: -len(".events")]
                cls, enums, builders = parse_file(os.path.join(args.catalogue, name))
                files.append((stem, cls, enums, builders))
    except TableError as e:
        print(f"gen_events: {e}", file=sys.stderr)
        return 1
    seen = {}
    for stem, cls, _, builders in files:
        for b in builders:
            if (cls, b.method) in seen:
                print(f"gen_events: {b.line}: {cls}.{b.method} defined twice", file=sys.stderr)
                return 1
            seen[(cls, b.method)] = b
    if args.summary:
        for stem, cls, _, builders in files:
            print(f"{cls} {len(builders)}")
        print(f"total {sum(len(b) for _, _, _, b in files)}")
        return 0
    os.makedirs(args.include_out, exist_ok=True)
    os.makedirs(args.src_out, exist_ok=True)
    for stem, cls, enums, builders in files:
        write_if_changed(os.path.join(args.include_out, stem + ".hpp"), header_text(stem, cls, enums, builders))
    chunks = [[] for _ in range(args.chunks)]
    sizes = [0] * args.chunks
    for f in sorted(files, key=lambda f: -len(f[3])):
        i = sizes.index(min(sizes))
        chunks[i].append(f)
        sizes[i] += len(f[3])
    for i, chunk in enumerate(chunks):
        write_if_changed(os.path.join(args.src_out, f"events_{i}.cpp"), source_text(sorted(chunk)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
