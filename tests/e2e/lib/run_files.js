// Runs page-test files side by side, starting them in the order given: `node run_files.js JOBS
// FILE...`. (`node --test` sorts its files by name, which would leave a long file that starts late
// running alone at the end.) Prints what `node --test` prints, then the files by the time their
// tests took, longest first; TESS_E2E_TIMES=FILE also writes every finished test as a JSON line.
import fs from 'node:fs';
import path from 'node:path';
import { run } from 'node:test';
import { spec } from 'node:test/reporters';

const [jobs, ...names] = process.argv.slice(2);
const files = names.map((f) => path.resolve(f));
const timesFile = process.env.TESS_E2E_TIMES;
const times = timesFile ? fs.createWriteStream(timesFile) : null;

// The top-level suites and tests of each file add up to the file's time.
const fileSeconds = new Map();
const totals = {};
const stream = run({ files, concurrency: Number(jobs) || 1 });
const finished = (failed) => (data) => {
  if (data.nesting === 0 && data.file) {
    fileSeconds.set(data.file, (fileSeconds.get(data.file) ?? 0) + (data.details?.duration_ms ?? 0) / 1000);
  }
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
reported.pipe(process.stdout);

reported.on('end', () => {
  const rows = [...fileSeconds].sort((a, b) => b[1] - a[1]);
  if (rows.length) {
    console.log('\nfiles by the time of their tests:');
    for (const [file, s] of rows) console.log(`${s.toFixed(1).padStart(8)} s  ${path.relative(process.cwd(), file)}`);
  }
  times?.end();
  // A run without its counts did not finish; a failed or cancelled test fails it (a todo does not).
  process.exitCode = totals.fail === undefined || totals.fail > 0 || totals.cancelled > 0 ? 1 : 0;
});
