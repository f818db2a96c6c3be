#!/usr/bin/env python3
"""Lists the event builders of the catalogue that the app never calls.

A builder is logged when a source file outside the tests calls it (`Class::method`); an event
name written as a string does not count, since an event sent by its name lacks what its builder
adds ("timestamp", the checked fields). A builder not logged in this system is marked in its table, on its own line, with a comment
"#! not logged here: <reason>". Builders whose caller other work is still adding are listed, one
a line with the subsystem after a '#', in the reviewed file given with --awaiting.

Fails (exit 1) when a builder has no caller and is neither marked nor listed; prints the listed
builders that have a caller since (the list is then out of date) without failing.
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_events  # noqa: E402

SOURCE_ROOTS = ("app", "companions", "host", "onboarding")
SOURCE_EXTENSIONS = (".cpp", ".hpp", ".h", ".cc")
# Files that name events without logging them (the sinks' routing of events by name).
NOT_CALLERS = {os.path.join("app", "src", "core", "analytics", "src", "analytics_sinks.cpp")}
MARK = re.compile(r"#!\s*not logged here:\s*(\S.*)$")


def catalogue_builders(catalogue):
    """(class, method, event name or None, table, marked reason or None) per builder."""
    out = []
    for table in sorted(os.listdir(catalogue)):
        if not table.endswith(".events"):
            continue
        path = os.path.join(catalogue, table)
        cls, _enums, builders = gen_events.parse_file(path)
        marks = {}
        with open(path, encoding="utf-8") as f:
            for raw in f:
                m = MARK.search(raw)
                if m:
                    method = raw.split("|", 1)[0].strip()
                    marks[method] = m.group(1).strip()
        for b in builders:
            name = json_name(b.name_expr)
            out.append((cls, b.method, name, table, marks.get(b.method)))
    return out


def json_name(expr):
    return expr[1:-1] if expr.startswith('"') and expr.endswith('"') else None


def source_text(root):
    texts = []
    for top in SOURCE_ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if d not in ("tests", "wiring_tests", "generated")]
            for name in files:
                if not name.endswith(SOURCE_EXTENSIONS):
                    continue
                path = os.path.join(folder, name)
                if os.path.relpath(path, root) in NOT_CALLERS:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    texts.append(f.read())
    return "\n".join(texts)


def read_awaiting(path):
    listed = {}
    if not path:
        return listed
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line, _, note = raw.partition("#")
            line = line.strip()
            if line:
                listed[line] = note.strip()
    return listed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--catalogue", required=True)
    ap.add_argument("--source-root", required=True)
    ap.add_argument("--awaiting", help="the reviewed list of builders whose caller is still being added")
    args = ap.parse_args()

    builders = catalogue_builders(args.catalogue)
    text = source_text(args.source_root)
    awaiting = read_awaiting(args.awaiting)
    owners = {}
    for cls, method, name, _table, _mark in builders:
        if name:
            owners.setdefault(name, []).append(f"{cls}::{method}")

    # Every qualified name of the sources, read once.
    qualified = set(re.findall(r"(?=\b([A-Za-z_]\w*::[A-Za-z_]\w*)\b)", text))

    def called(cls, method, _name):
        return f"{cls}::{method}" in qualified

    uncalled, stale, marked = [], [], 0
    known = set()
    for cls, method, name, table, mark in builders:
        full = f"{cls}::{method}"
        known.add(full)
        has_caller = called(cls, method, name)
        if mark:
            marked += 1
            continue
        if full in awaiting:
            if has_caller:
                stale.append(full)
            continue
        if not has_caller:
            uncalled.append(f"{full} ({table})")
    unknown = [b for b in awaiting if b not in known]

    print(f"{len(builders)} builders; {marked} marked as not logged here; {len(awaiting)} listed as awaiting a caller")
    for b in stale:
        print(f"note: {b} has a caller now; take it off the awaiting list")
    for b in unknown:
        print(f"note: {b} is on the awaiting list but not in the catalogue")
    if uncalled:
        print("builders with no caller outside the tests:")
        for b in uncalled:
            print(f"  {b}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
