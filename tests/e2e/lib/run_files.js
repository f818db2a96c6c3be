// Runs page-test files side by side, starting them in the order given: `node run_files.js JOBS
// FILE...`. (`node --test` sorts its files by name, which would leave a long file that starts late
// running alone at the end.) Prints what `node --test` prints, then the files by the time their
// tests took, longest first; TESS_E2E_TIMES=FILE also writes every finished test as a JSON line.
//
// A file with a failed test runs once more on its own at the end (TESS_E2E_RERUN=0 turns that
// off), and the run fails only if it fails again: on a loaded machine a wait can run out once in a
// few hundred tests, while a fault fails both times. Every failure of the first run is printed
// all the same, under "failing tests:", and the files that passed only the second time are named
// at the end as flaky.
//
// A file still running after TESS_E2E_FILE_TIMEOUT seconds (900 unless set) is stopped and counts
// as failed: a wait or a clean-up that never ends costs the run that much, not the whole budget.
import fs from 'node:fs';
import path from 'node:path';
import { run } from 'node:test';
import { spec } from 'node:test/reporters';

const [jobs, ...names] = process.argv.slice(2);
const files = names.map((f) => path.resolve(f));
const timesFile = process.env.TESS_E2E_TIMES;
const times = timesFile ? fs.createWriteStream(timesFile) : null;
const rerun = process.env.TESS_E2E_RERUN !== '0';
const fileTimeoutMs = 1000 * (Number(process.env.TESS_E2E_FILE_TIMEOUT) || 900);

// Runs `list` and resolves with the run's counts, the files by their tests' time and the files
// with a failed test.
function runFiles(list, concurrency) {
  // The top-level suites and tests of each file add up to the file's time.
  const fileSeconds = new Map();
  const totals = {};
  const failedFiles = new Set();
  const stream = run({ files: list, concurrency, timeout: fileTimeoutMs });
  const finished = (failed) => (data) => {
    if (data.nesting === 0 && data.file) {
      fileSeconds.set(data.file, (fileSeconds.get(data.file) ?? 0) + (data.details?.duration_ms ?? 0) / 1000);
    }
    if (failed && data.file && !data.todo) failedFiles.add(data.file);
    times?.write(`${JSON.stringify({ file: data.file && path.relative(process.cwd(), data.file), name: data.name,
      nesting: data.nesting, ms: data.details?.duration_ms, failed, todo: !!data.todo, skip: !!data.skip })}\n`);
  };
  stream.on('test:pass', finished(false));
  stream.on('test:fail', finished(true));
  // The run's own counts ("fail 0", ...) come last, at the top level.
  stream.on('test:diagnostic', (data) => {
    const m = /^(\w+) (\d+(?:\.\d+)?)$/.exec(data.message);
    if (data.nesting === 0 && m) totals[m[1]] = Number(m[2]);
  });
  const reported = stream.compose(new spec());
  reported.pipe(process.stdout, { end: false });
  return new Promise((resolve) => reported.on('end', () => resolve({ totals, fileSeconds, failedFiles })));
}

const passed = (totals) => totals.fail !== undefined && totals.fail === 0 && (totals.cancelled ?? 0) === 0;
const relative = (file) => path.relative(process.cwd(), file);

const first = await runFiles(files, Number(jobs) || 1);
const rows = [...first.fileSeconds].sort((a, b) => b[1] - a[1]);
if (rows.length) {
  console.log('\nfiles by the time of their tests:');
  for (const [file, s] of rows) console.log(`${s.toFixed(1).padStart(8)} s  ${relative(file)}`);
}
let ok = passed(first.totals);
// A run without its counts did not finish: it is not run again.
if (!ok && rerun && first.totals.fail !== undefined && first.failedFiles.size > 0) {
  const again = [...first.failedFiles];
  console.log(`\n== the files with a failed test, once more on their own: ${again.map(relative).join(' ')}`);
  const second = await runFiles(again, 1);
  ok = passed(second.totals);
  if (ok) console.log(`\nflaky (failed, then passed on their own): ${again.map(relative).join(' ')}`);
  else console.log(`\nfailed again: ${[...second.failedFiles].map(relative).join(' ')}`);
}
times?.end();
// A failed or cancelled test fails the run (a todo does not).
process.exitCode = ok ? 0 : 1;
