// The processes a test file starts (hosts, back ends) end with it: when the runner stops a file
// that ran out of time (SIGTERM), each one still running is killed before the file exits, so no
// host is left holding its memory and port for the rest of the run.
import fs from 'node:fs';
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

// Whether the process id a watch's data folder names is still the watch program's: a program that
// has ended leaves its id behind, and on a busy machine the id soon names another process (another
// test's browser or host), which must not be taken for it, nor killed.
export function watchProgramRunning(pid) {
  if (!(pid > 0)) return false;
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('wristova');
  } catch {
    return false;  // gone
  }
}

export function killWatchProgram(pid) {
  if (!watchProgramRunning(pid)) return;
  try {
    process.kill(pid, 'SIGKILL');
  } catch {
    // gone meanwhile
  }
}
