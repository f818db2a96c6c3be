#!/usr/bin/env python3
"""Prints every benchmark figure that has a target beside it, from one run of scripts/bench.

Usage: bench/targets.py DIR

DIR holds what scripts/bench kept of the run: NAME.json (a Google Benchmark's JSON output) and
NAME.txt (what a benchmark printed) for each benchmark. A figure whose benchmark did not run, or
printed no such figure, is listed as "not measured" and counts as missed; the exit status is 1
when any figure missed its target.
"""

import json
import os
import re
import sys


def load(folder):
    runs, texts = {}, {}
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        name, ext = os.path.splitext(entry)
        if ext == ".json":
            try:
                with open(path, encoding="utf-8") as f:
                    data = json.load(f)
            except (OSError, ValueError):
                continue
            for b in data.get("benchmarks", []):
                # Repeated runs: the median aggregate stands for the benchmark.
                if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                    continue
                runs[b.get("run_name", b["name"])] = b
        elif ext == ".txt":
            with open(path, encoding="utf-8", errors="replace") as f:
                texts[name] = re.sub(r"\x1b\[[0-9;]*m", "", f.read())
    return runs, texts


def to_ms(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    runs, texts = load(sys.argv[1])

    def run(name):
        # A benchmark by its name and arguments; what Google Benchmark appends ("/iterations:3",
        # "/real_time") may follow.
        for full, b in runs.items():
            if full == name or full.startswith(name + "/"):
                return b
        return None

    def counter(bench, key):
        b = run(bench)
        return None if b is None or key not in b else float(b[key])

    def ratio(numerator, denominator):
        a, b = run(numerator), run(denominator)
        return None if a is None or b is None or to_ms(b) == 0 else to_ms(a) / to_ms(b)

    def live_p95():
        # Without 20 phrases there is no p95 to speak of.
        text = texts.get("live_transcript_latency", "")
        phrases = re.search(r"latency over (\d+) phrases", text)
        if phrases is None or int(phrases.group(1)) < 20:
            return None
        return printed("live_transcript_latency", r"p95 ([\d.]+) ms")

    def live_error():
        # The neural model's run comes first.
        return printed("live_transcript_latency", r"live text word error ([\d.]+)")

    def slowest(benches, key):
        values = [counter(b, key) for b in benches]
        return None if None in values else max(values)

    def median_ms(bench):
        b = run(bench)
        return None if b is None else to_ms(b)

    def slowest_ms(benches):
        values = [median_ms(b) for b in benches]
        return None if None in values else max(values)

    def printed(name, pattern, group=1):
        m = re.search(pattern, texts.get(name, ""), re.MULTILINE)
        return None if m is None else float(m.group(group))

    def tap(screen, which):
        # "<screen>...  median  3.10 ms   p99   7.50 ms"
        m = re.search(rf"^{screen}\S*.*?median\s+([\d.]+) ms\s+p99\s+([\d.]+) ms", texts.get("tap_latency", ""), re.MULTILINE)
        return None if m is None else float(m.group(1 if which == "median" else 2))

    # figure, measured, the target's words, and whether the figure meets it. The provider graphs are
    # held to their paired measurement (state_bench's alternating blocks): the ratio of the separate
    # benchmarks' medians compares runs made at other moments on other heaps, and the observer list
    # alone takes from 41 to 56 us from one process to the next.
    rows = [
        ("provider graph invalidation / observer list (alternating blocks)",
         printed("state_bench", r"alternating blocks: provider graph / hand-written = ([\d.]+)x"), "<= 5x", lambda v: v <= 5),
        ("provider family graph invalidation / observer list (alternating blocks)",
         printed("state_bench", r"alternating blocks: provider family graph / hand-written = ([\d.]+)x"), "<= 5x", lambda v: v <= 5),
        ("co_await of completed futures / a posted handler chain",
         printed("runtime_bench", r"^BM_CoAwaitCompletedChain / BM_AsioPostChain: ([\d.]+)x per op in real time"), "<= 3x",
         lambda v: v <= 3),
        ("co_await in a guarded zone / a posted handler chain",
         printed("runtime_bench", r"^BM_CoAwaitInGuardedZone / BM_AsioPostChain: ([\d.]+)x per op in real time"), "<= 3x",
         lambda v: v <= 3),
        ("search over 10,000 notes, p99 (ms)", counter("BM_SearchIndexed", "p99_ms"), "< 30 ms", lambda v: v < 30),
        ("a write reaching a live query over 10,000 notes, p99 (ms)", counter("BM_WriteToLiveQueryOf10k", "p99_ms"),
         "< 10 ms", lambda v: v < 10),
        ("a write reaching the client's live query of 10,000 documents, p99 (ms)",
         counter("BM_LiveQuery10kWriteToSnapshot", "p99_ms"), "< 10 ms", lambda v: v < 10),
        ("200 MB multipart upload, 4 parts in flight, % of cp's throughput",
         counter("BM_MultipartUpload200MB/in_flight:4", "pct_of_cp"), ">= 50 %", lambda v: v >= 50),
        ("start-up with 10,000 notes / with none (median)",
         printed("startup", r"notes beside none: median ([\d.]+)x"), "<= 1.5x", lambda v: v <= 1.5),
        ("opening a 2-hour note: tap to first frame (ms)",
         counter("BM_OpenNoteFromHome/segments:2000", "first_frame_ms"), "< 100 ms", lambda v: v < 100),
        ("a summary past the Markdown bounds: the summary view's first layout, slowest of six texts (ms)",
         slowest_ms([f"BM_SummaryViewHostile/{i}" for i in range(6)]), "< 100 ms", lambda v: v < 100),
        ("40,000 nested quotes over 80,000 lines read by the editor (ms)",
         median_ms("BM_EditorReadsNestedQuotes"), "< 500 ms", lambda v: v < 500),
        ("an hour of PCM to AAC: recorder / ffmpeg",
         ratio("BM_EncodeHour_Recorder", "BM_EncodeHour_FfmpegProgram"),
         "<= 1.2x", lambda v: v <= 1.2),
        ("24 segments of 5 minutes merged: merger / ffmpeg concat copy",
         ratio("BM_Merge24x5min_Merger", "BM_Merge24x5min_FfmpegConcatCopy"),
         "<= 1.2x", lambda v: v <= 1.2),
        ("note processing with the default speech model, whole job / the audio's length (median of the jobs)",
         counter("BM_WholeJob", "job_over_audio"), "<= 0.5x",
         lambda v: v <= 0.5),
        ("a queued job: stored upload to the job's start, slowest of 20 notes (ms)",
         slowest(["BM_NoteReady/pdf", "BM_NoteReady/photo"], "start_max_ms"), "< 100 ms", lambda v: v < 100),
        ("a one-page PDF note: stored upload to ready, median (s)",
         counter("BM_NoteReady/pdf", "ready_s"), "<= 0.6 s", lambda v: v <= 0.6),
        ("a one-photo note: stored upload to ready, median (s)",
         counter("BM_NoteReady/photo", "ready_s"), "<= 0.6 s", lambda v: v <= 0.6),
        ("8-page photo import, CPU: readers side by side / one-thread tesseract",
         counter("BM_PhotoImport8Pages", "cpu_ratio"), "<= 1.0x", lambda v: v <= 1.0),
        ("8-page photo import, wall: readers side by side / one-thread tesseract",
         counter("BM_PhotoImport8Pages", "wall_ratio"), "<= 1.0x", lambda v: v <= 1.0),
        ("tap to patched screen, welcome, median (ms)", tap("welcome", "median"), "< 5 ms", lambda v: v < 5),
        ("tap to patched screen, welcome, p99 (ms)", tap("welcome", "p99"), "< 20 ms", lambda v: v < 20),
        ("tap to patched screen, home with 200 notes, median (ms)", tap("home", "median"), "< 5 ms", lambda v: v < 5),
        ("tap to patched screen, home with 200 notes, p99 (ms)", tap("home", "p99"), "< 20 ms", lambda v: v < 20),
        ("tap to patched screen, note page, median (ms)", tap("note page", "median"), "< 5 ms", lambda v: v < 5),
        ("tap to patched screen, note page, p99 (ms)", tap("note page", "p99"), "< 20 ms", lambda v: v < 20),
        ("live transcript: phrase end to its first final line, p95 (ms)",
         live_p95(), "<= 1500 ms", lambda v: v <= 1500),
        ("live transcript: the live text's word error", live_error(), "<= 0.20", lambda v: v <= 0.20),
    ]

    # The processor's quality corpus: processor_quality_bench prints each figure beside its target
    # ("target: ITEM: FIGURE | MEASURED | TARGET | met"), one line each.
    quality = re.findall(r"^target: (.+?) \| ([\d.]+) \| (.+?) \| (met|MISSED)$", texts.get("processor_quality_bench", ""),
                         re.MULTILINE)
    if not quality:
        rows.append(("processor quality corpus", None, "all met", lambda v: False))
    for figure, measured, target, verdict in quality:
        rows.append((f"processor quality, {figure}", float(measured), target, lambda v, ok=(verdict == "met"): ok))

    # Notes in other languages (speech_languages_bench, the same form of line).
    languages = re.findall(r"^target: (.+?) \| ([\d.]+) \| (.+?) \| (met|MISSED)$", texts.get("speech_languages_bench", ""),
                           re.MULTILINE)
    if not languages:
        rows.append(("notes in other languages", None, "all met", lambda v: False))
    for figure, measured, target, verdict in languages:
        rows.append((f"other languages, {figure}", float(measured), target, lambda v, ok=(verdict == "met"): ok))

    # The language model's time and memory on a 5-minute meeting (language_model_bench, the same
    # form of line), on 4 cores and on 2.
    model_figures = re.findall(r"^target: (.+?) \| ([\d.-]+) \| (.+?) \| (met|MISSED)$", texts.get("language_model_bench", ""),
                               re.MULTILINE)
    if not model_figures:
        rows.append(("language model: time and memory on a 5-minute meeting", None, "all met", lambda v: False))
    for figure, measured, target, verdict in model_figures:
        rows.append((figure, float(measured), target, lambda v, ok=(verdict == "met"): ok))

    width = max(len(r[0]) for r in rows)
    print(f"{'figure'.ljust(width)}  {'measured':>10}  {'target':<10}  result")
    missed = 0
    for figure, value, target, meets in rows:
        if value is None:
            shown, verdict = "-", "MISSED (not measured)"
        else:
            shown, verdict = f"{value:.2f}", "met" if meets(value) else "MISSED"
        if not verdict.startswith("met"):
            missed += 1
        print(f"{figure.ljust(width)}  {shown:>10}  {target:<10}  {verdict}")
    print(f"{len(rows) - missed} of {len(rows)} figures meet their targets")
    # The quality corpus's figures by the half of the corpus their item is in ("ITEM (held-out): ..."),
    # the tuning half beside the held-out one.
    halves = {}
    for figure, _, _, verdict in quality:
        half = re.match(r"\S+ \(([\w-]+)\):", figure)
        if half:
            met, count = halves.get(half.group(1), (0, 0))
            halves[half.group(1)] = (met + (verdict == "met"), count + 1)
    if halves:
        print("processor quality by half: " +
              ", ".join(f"{h} {met} of {count} met" for h, (met, count) in sorted(halves.items(), key=lambda kv: kv[0] != "tuning")))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
