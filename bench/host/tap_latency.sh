#!/usr/bin/env bash
# Tap in the device page to patched DOM, round trip through `tessivane` on loopback, in headless
# Chromium: prints the median and 99th percentile of taps on the app's welcome page, home page
# (a guest with 200 seeded notes) and note page, each beside its target.
#
#   TESSIVANE_BUILD=build/release bench/host/tap_latency.sh
#
# TESSIVANE_BUILD is a build folder with host/tessivane and tools/seed_notes/tessivane-seed-notes
# (the release preset builds both); without it the first of build/release and build/default that
# has the host is used. TESSIVANE_BIN picks the binary alone (a host built without App measures the
# toolkit's gallery). TAPS sets the taps per screen (100).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

build="${TESSIVANE_BUILD:-}"
bin="${TESSIVANE_BIN:-}"
if [[ -z "$bin" ]]; then
  if [[ -z "$build" ]]; then
    for candidate in build/release build/default; do
      if [[ -x "$candidate/host/tessivane" ]]; then build="$candidate"; break; fi
    done
  fi
  [[ -n "$build" ]] && bin="$build/host/tessivane"
elif [[ -z "$build" ]]; then
  build="$(cd "$(dirname "$bin")/.." && pwd)"
fi
if [[ -z "$bin" || ! -x "$bin" ]]; then
  echo "tap_latency: SKIPPED - no tessivane binary (build it, or set TESSIVANE_BUILD or TESSIVANE_BIN)"
  exit 0
fi
seeder="$build/tools/seed_notes/tessivane-seed-notes"
[[ -x "$seeder" ]] || seeder="-"
chromium="${CHROMIUM_BIN:-/usr/bin/chromium}"
if [[ ! -x "$chromium" || ! -f node_modules/playwright-core/package.json ]]; then
  echo "tap_latency: SKIPPED - needs Chromium at $chromium and playwright-core (scripts/setup)"
  exit 0
fi
echo "tap_latency: $bin ($(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || echo unknown build))"
exec node bench/host/tap_latency.mjs "$bin" "$seeder" "${TAPS:-100}"
