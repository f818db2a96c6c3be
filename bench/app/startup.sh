#!/usr/bin/env bash
# Start-up time of `tessivane`: from process start to the first frame of the route App's redirects
# open, in headless Chromium, for three data folders:
#   - fresh (nobody signed in: the welcome page),
#   - a signed-in guest without notes (the home page's first-use state),
#   - a signed-in guest owning 10,000 notes (NOTES), beside as many of another user, in the local
#     back end (the home page with the newest note's card).
# Prints the median and p90 over RUNS starts of each (default 7) and the ratio of the last two.
# BASELINE_BIN=path/to/another/tessivane starts that binary too on the same folders, the two taking
# turns, and prints its figures beside (before and after a change, in one run).
#
#   TESSIVANE_BUILD=build/release bench/app/startup.sh
#
# TESSIVANE_BUILD is a build folder holding host/tessivane and tools/seed_notes/tessivane-seed-notes (the
# release preset builds both: cmake --preset release && cmake --build --preset release --target
# tessivane tessivane-seed-notes). Without it the first of build/release and build/default that
# has tessivane is used. TESSIVANE_BIN picks the binary alone (then only the fresh folder is
# measured unless the seeding tool is found beside it).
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
  echo "startup: SKIPPED - no tessivane binary (build it, or set TESSIVANE_BUILD or TESSIVANE_BIN)"
  exit 0
fi
seeder="$build/tools/seed_notes/tessivane-seed-notes"
[[ -x "$seeder" ]] || seeder=""
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"

chromium="${CHROMIUM_BIN:-/usr/bin/chromium}"
if [[ ! -x "$chromium" || ! -f node_modules/playwright-core/package.json ]]; then
  echo "startup: SKIPPED - needs Chromium at $chromium and playwright-core (scripts/setup)"
  exit 0
fi
exec node bench/app/startup.mjs "$bin" "${seeder:--}" "${RUNS:-7}" "${build_type:-unknown}"
