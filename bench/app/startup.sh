#!/usr/bin/env bash
# Start-up time of `tessivane`: from process start to the first frame of the first route App's
# redirect chooses (welcome or home), on a fresh data folder, in headless Chromium. Prints the
# median over RUNS starts (default 5). TESSIVANE_BIN picks the binary.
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
  echo "startup: SKIPPED - no tessivane binary (build it, or set TESSIVANE_BIN)"
  exit 0
fi
chromium="${CHROMIUM_BIN:-/usr/bin/chromium}"
if [[ ! -x "$chromium" || ! -f node_modules/playwright-core/package.json ]]; then
  echo "startup: SKIPPED - needs Chromium at $chromium and playwright-core (scripts/setup)"
  exit 0
fi
exec node bench/app/startup.mjs "$bin" "${RUNS:-5}"
