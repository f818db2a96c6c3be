#!/usr/bin/env bash
# Live transcript latency, from a spoken phrase's end in the microphone's sound to its first final
# line on the recording screen, through `tessivane` and headless Chromium: prints the median and
# the 95th percentile, and the live text's word error against the phrases said; with the neural
# model, then with PocketSphinx. Uses the release build of the host (TESSIVANE_BIN picks another binary);
# PHRASES changes how many phrases it measures (30). A phrase without a final line before the next
# phrase ended counts as a miss. The phrases are said in Piper's neural voice where scripts/bench
# installed Piper (and the hub's cache has the voice), else (or with LIVE_VOICE=espeak-ng) in
# espeak-ng's.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
bin="${TESSIVANE_BIN:-build/release/host/tessivane}"
if [[ ! -x "$bin" ]]; then
  echo "live_transcript_latency: SKIPPED - no tessivane binary at $bin (build it, or set TESSIVANE_BIN)"
  exit 0
fi
for tool in espeak-ng ffmpeg; do
  if ! command -v "$tool" >/dev/null; then
    echo "live_transcript_latency: SKIPPED - needs $tool (scripts/setup)"
    exit 0
  fi
done
if [[ ! -x "${CHROMIUM_BIN:-/usr/bin/chromium}" || ! -f node_modules/playwright-core/package.json ]]; then
  echo "live_transcript_latency: SKIPPED - needs Chromium and playwright-core (scripts/setup)"
  exit 0
fi
export TESSIVANE_BIN="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
# The neural model first (the one TESS_LIVE_MODEL names, else the back end's default), then
# PocketSphinx, the fallback where no model is there, on the same sound.
echo "live view on the neural model (${TESS_LIVE_MODEL:-the default}):"
node bench/app/live_transcript_latency.mjs "${PHRASES:-30}"
echo "live view on PocketSphinx (TESS_LIVE_MODEL=none):"
TESS_LIVE_MODEL=none node bench/app/live_transcript_latency.mjs "${PHRASES:-30}"
