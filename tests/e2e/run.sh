#!/usr/bin/env bash
# Runs the device-page tests in headless Chromium: `bash tests/e2e/run.sh [test files...]`
# (all of tests/e2e/ without arguments).
# Set TESSIVANE_BIN to a built `tessivane` to add the tests against the real host; TESS_E2E_STEPS=FILE
# writes there how long each wait and tap of the real-app tests took.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

chromium="${CHROMIUM_BIN:-/usr/bin/chromium}"
if [[ ! -x "$chromium" ]]; then
  echo "e2e: SKIPPED - no Chromium at $chromium (scripts/setup installs the chromium package)"
  exit 0
fi
if ! command -v node >/dev/null; then
  echo "e2e: SKIPPED - node is not installed (scripts/setup installs nodejs and npm)"
  exit 0
fi
if [[ ! -f node_modules/playwright-core/package.json || ! -f node_modules/ws/package.json ]]; then
  echo "e2e: installing the page test dependencies (npm ci)"
  npm ci --no-audit --no-fund
fi
mkdir -p test-output
if [[ $# -eq 0 ]]; then
  # The long files start first, so that none of them is left running alone at the end
  # (lib/run_files.js prints each file's time; the files not listed take less than half a minute).
  # recovery_kill keeps about a core busy for its five minutes: the files that start beside it are
  # ones that do not wait on the processor, and those that record and wait for their notes come
  # after them, longest first.
  slow=(recovery_kill watch_kill signin note_page home_folders home_create home_road note_tools imports app_wiring onboarding intake settings_more note_options profile chat text_fit
    playback transcript speakers translation recording_road note_ready_prompts
    summary_templates settings calendar import_links app_rating recording_host watch widgets recovery page recording_screen note_outputs home language)
  files=()
  for name in "${slow[@]}"; do [[ -f tests/e2e/$name.test.js ]] && files+=("tests/e2e/$name.test.js"); done
  for f in tests/e2e/*.test.js; do
    [[ " ${files[*]} " == *" $f "* ]] || files+=("$f")
  done
  set -- "${files[@]}"
fi
# Test files run side by side, started in the order above (lib/run_files.js): most of their time
# is spent waiting on the host, the back end's processor and Chromium, not on the CPU. Each file
# runs one Chromium with a fresh context per test (lib/browser.js). Three at once on two cores
# finished the suite in 658 s where two at once took 854 s (the same two cores of a busy machine);
# the tests that record wait for what they check rather than for fixed times, so the extra load
# slows them without failing them. recovery_kill then makes fewer of its kills within its time
# budget (87 in 305 s there), so that budget is 360 s. TESS_E2E_JOBS overrides the count.
# The page tests never depend on what the recogniser hears: the smallest speech model serves them.
export TESS_WHISPER_MODEL="${TESS_WHISPER_MODEL:-openai/whisper-tiny}"
export TESS_LIVE_MODEL="${TESS_LIVE_MODEL:-openai/whisper-tiny}"
# Nor on what a language model writes: the text outputs are the extractive ones.
export TESS_LANGUAGE_MODEL="${TESS_LANGUAGE_MODEL:-none}"
jobs="${TESS_E2E_JOBS:-3}"
# What the files of one run share (the spoken sentence's sound file) is made once, in a folder the
# run removes at its end.
TESS_E2E_CACHE="$(mktemp -d "${TMPDIR:-/tmp}/tess-e2e-run-XXXXXX")"
export TESS_E2E_CACHE
trap 'rm -rf "$TESS_E2E_CACHE"' EXIT
node tests/e2e/lib/run_files.js "$jobs" "$@"
