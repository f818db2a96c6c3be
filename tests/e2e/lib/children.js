// The processes a test file starts (hosts, back ends) end with it: when the runner stops a file
// that ran out of time (SIGTERM), each one still running is killed before the file exits, so no
// host is left holding its memory and port for the rest of the run.
const running = new Set();
let hooked = false;

export function endsWithTheFile(child) {
  running.add(child);
  child.once('exit', () => running.delete(child));
  if (!hooked) {
    hooked = true;
    process.once('SIGTERM', () => {
      for (const c of running) c.kill('SIGKILL');
      // The browser library closes its browsers on the same signal; the file then exits.
      setTimeout(() => process.exit(143), 3000);
    });
  }
  return child;
}
