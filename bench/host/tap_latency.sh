#!/usr/bin/env bash
# Tap in the device page to patched DOM, round trip through `tessivane` on loopback, in headless
# Chromium: prints the median and 99th percentile over 500 taps on the toolkit's gallery.
# The gallery is the start screen of a host built without App: by default the script uses (and
# makes, when missing) the release build of the host alone in build/bench-host.
# TESSIVANE_BIN picks another binary;
# TAPS changes the count; BENCH_TAP_KEY taps the node with that key instead of the first one
# whose tap changes the screen.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

bin="${TESSIVANE_BIN:-}"
if [[ -z "$bin" ]]; then
  bin=build/bench-host/host/tessivane
  if [[ ! -x "$bin" ]] && command -v cmake >/dev/null && command -v ninja >/dev/null; then
    echo "tap_latency: building the host alone (release) in build/bench-host"
    cmake -S . -B build/bench-host -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTESS_LAYERS="runtime;state;toolkit;host" >/dev/null
    cmake --build build/bench-host --target tessivane -j "${BENCH_JOBS:-2}" >/dev/null
  fi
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
