// The back end's feature flags for page tests: the ones a new data folder starts with, read from
// the back end's own source, with the one-shot introduction sheets switched off (they would cover
// the first note page or share of every test; the tests of those sheets switch them on).

import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export function backendFlags(changes = {}) {
  const source = fs.readFileSync(path.join(root, 'backend/src/default_flags.cpp'), 'utf8');
  const flags = JSON.parse(/R"flags\(([\s\S]*?)\)flags"/.exec(source)[1]);
  flags.is_note_tools_intro_enabled = { value: true, payload: false };
  flags.is_web_access_intro_enabled = { value: true, payload: false };
  return { ...flags, ...changes };
}

// Writes `flags` as the flags.json of a back end's data folder.
export async function writeBackendFlags(backendDir, flags = backendFlags()) {
  await fsp.mkdir(backendDir, { recursive: true });
  await fsp.writeFile(path.join(backendDir, 'flags.json'), JSON.stringify(flags));
}
