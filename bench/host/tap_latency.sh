#!/usr/bin/env bash
# Tap in the device page to patched DOM, round trip through `tessivane` on loopback, in headless
# Chromium: prints the median and 99th percentile over 500 taps on the start screen.
# TESSIVANE_BIN picks the binary (default: the release build, else the default build);
# TAPS changes the count; BENCH_TAP_KEY taps the node with that key instead of the first one
# whose tap changes the screen.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

bin="${TESSIVANE_BIN:-}"
if [[ -z "$bin" ]]; then
  for candidate in build/release/host/tessivane build/default/host/tessivane; do
    if [[ -x "$candidate" ]]; then bin="$candidate"; break; fi
  done
fi
if [[ -z "$bin" || ! -x "$bin" ]]; then
  echo "tap_latency: SKIPPED - no tessivane binary (build it, or set TESSIVANE_BIN)"
  exit 0
fi
chromium="${CHROMIUM_BIN:-/usr/bin/chromium}"
if [[ ! -x "$chromium" || ! -f node_modules/playwright-core/package.json ]]; then
  echo "tap_latency: SKIPPED - needs Chromium at $chromium and playwright-core (scripts/setup)"
  exit 0
fi
exec node bench/host/tap_latency.mjs "$bin" "${TAPS:-500}"
