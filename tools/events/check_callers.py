#!/usr/bin/env python3
"""Checks that every event the app logs goes through its catalogue builder.

A builder is logged when a source file outside the tests calls it (`Class::method`). A builder
not logged in this system is marked in its table, on its own line, with a comment
"#! not logged here: <reason>".

An event name written as a string in the app's code is an event sent by its name: it lacks what
its builder adds ("timestamp", the checked fields). Any string literal (outside comments) whose
text is the name of a catalogue event (a builder's name, or one its name helper returns) is
reported, except where that text means something else in that file (NOT_SENDS below, each with
what it is), where the file handles events by name without sending them (NAMES_EVENTS), and the
names the calendar's table hands to their builders (CALENDAR_ROUTER, for its folder).

Fails (exit 1) when a builder has no caller and is not marked, or when an event name is written
as a string.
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
# Files that handle events by their name without sending one: the builders' own name helpers, and
# the analytics service's list of the diagnostic events it samples.
NAMES_EVENTS = {
    os.path.join("app", "src", "core", "logging", "src", "event_helpers.cpp"),
    os.path.join("app", "src", "core", "analytics", "src", "logging_service.cpp"),
}
# The calendar's views and controllers send by name through one table that makes each event with
# its builder; a name is accepted in that folder only when the table has a builder for it.
CALENDAR_ROUTER = os.path.join("app", "src", "features", "calendar", "views", "src", "calendar_analytics.cpp")
CALENDAR_FOLDER = os.path.join("app", "src", "features", "calendar") + os.sep
HELPERS = os.path.join("app", "src", "core", "logging", "src", "event_helpers.cpp")
# Texts equal to an event's name that are not that event: (file, text) -> what the text is there.
NOT_SENDS = {
    ("app/src/core/note_models/src/note.cpp", "file_empty"): "the wire text of ProcessingErrorType::fileEmpty",
    ("app/src/core/note_models/src/note.cpp", "transcription_failed"): "the wire text of ProcessingErrorType::transcriptionFailed",
    ("app/src/core/services/src/shared_prefs_service.cpp", "data_protection_consent_agreed"): "a preference key",
    ("app/src/core/services/src/shared_prefs_service.cpp", "calendar_icon_dismissed"): "a preference key",
    ("app/src/core/utils/src/error_reporting.cpp", "file_not_found"): "an error class of the crash reports",
    ("app/src/features/intake/src/share_extension_service.cpp", "file_not_found"): "the reason of \"share_to_app_failed\"",
    ("app/src/features/onboarding/src/onboarding_host_delegate.cpp", "onboarding_page_viewed"):
        "the web onboarding flow's own event, relayed with the flow's properties",
    ("app/src/features/recording/src/recording_controller_stop.cpp", "file_not_found"): "a save failure's reason",
    ("app/src/features/recording/src/recording_controller_stop.cpp", "file_empty"): "a save failure's reason",
    ("app/src/features/recording/upload/src/audio_file_notifier.cpp", "file_not_found"): "the failure kind in \"upload_type\"",
    ("app/src/features/recording/upload/src/upload_recovery.cpp", "app_resumed"): "the reason of \"bg_task_ended\"",
    ("app/src/features/recordings/src/interrupted_recordings.cpp", "recording_recovery_failed"): "a crash report's context",
    ("app/src/presentation/home/src/home_model.cpp", "permission_denied"): "a notes-list load failure class",
}
MARK = re.compile(r"#!\s*not logged here:\s*(\S.*)$")


def catalogue_builders(catalogue):
    """(class, method, event name or None, table, marked reason or None, event column) per builder."""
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
            out.append((cls, b.method, name, table, marks.get(b.method), b.name_expr))
    return out


def json_name(expr):
    return expr[1:-1] if expr.startswith('"') and expr.endswith('"') else None


def helper_names(root, expr):
    """The names a name helper (`<-helper(args)` in the table) returns, read from its definition."""
    m = re.match(r"event_helpers::([A-Za-z_]\w*)\(", expr)
    if not m:
        return []
    with open(os.path.join(root, HELPERS), encoding="utf-8") as f:
        text = f.read()
    body = re.search(r"std::string\s+" + m.group(1) + r"\([^)]*\)\s*\{(.*?)\n\}", text, re.S)
    return re.findall(r'return\s+"([^"]+)"', body.group(1)) if body else []


def calendar_routed(root):
    """The event names the calendar's table makes with a builder."""
    with open(os.path.join(root, CALENDAR_ROUTER), encoding="utf-8") as f:
        return set(re.findall(r'\{"([a-z0-9_]+)",\s*\[\]\(const EventFields&', f.read()))


def source_files(root):
    """(path relative to root, text) of every app source outside the tests."""
    for top in SOURCE_ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in ("tests", "wiring_tests", "generated"))
            for name in sorted(files):
                if not name.endswith(SOURCE_EXTENSIONS):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    yield os.path.relpath(path, root), f.read()


TOKENS = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"|\'(?:[^\'\\\n]|\\.)*\'', re.S)


def string_literals(text):
    """(line, text) of each string literal outside comments."""
    for m in TOKENS.finditer(text):
        if m.group(3) is not None:
            yield text.count("\n", 0, m.start()) + 1, m.group(3)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--catalogue", required=True)
    ap.add_argument("--source-root", required=True)
    args = ap.parse_args()

    builders = catalogue_builders(args.catalogue)
    names = {}
    for cls, method, name, _table, _mark, expr in builders:
        for n in [name] if name else helper_names(args.source_root, expr):
            names.setdefault(n, []).append(f"{cls}::{method}")
    routed = calendar_routed(args.source_root)

    qualified = set()
    by_name = []
    for rel, text in source_files(args.source_root):
        if rel in NOT_CALLERS:
            continue
        # Every qualified name of the sources, read once.
        qualified.update(re.findall(r"(?=\b([A-Za-z_]\w*::[A-Za-z_]\w*)\b)", text))
        if rel in NAMES_EVENTS or rel == CALENDAR_ROUTER:
            continue
        for line, literal in string_literals(text):
            if literal not in names or (rel.replace(os.sep, "/"), literal) in NOT_SENDS:
                continue
            if rel.startswith(CALENDAR_FOLDER) and literal in routed:
                continue
            by_name.append(f"{rel}:{line}: \"{literal}\" (use {' or '.join(names[literal])})")

    uncalled, marked = [], 0
    for cls, method, _name, table, mark, _expr in builders:
        if mark:
            marked += 1
            continue
        if f"{cls}::{method}" not in qualified:
            uncalled.append(f"{cls}::{method} ({table})")
    stale = sorted(f"{rel}: \"{text}\"" for rel, text in NOT_SENDS if text not in names)

    print(f"{len(builders)} builders; {marked} marked as not logged here")
    for s in stale:
        print(f"note: NOT_SENDS lists {s}, which is no event name")
    failed = False
    if uncalled:
        print("builders with no caller outside the tests:")
        for b in uncalled:
            print(f"  {b}")
        failed = True
    if by_name:
        print("events sent by their name instead of through their builder:")
        for b in by_name:
            print(f"  {b}")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
