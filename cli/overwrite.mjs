// Nothing of an earlier day is lost to a new file of its name.
import { renameSync, realpathSync, rmSync, statSync } from 'node:fs';
import { createInterface } from 'node:readline/promises';
import { usageError } from './outcome.mjs';

const present = (file) => statSync(file, { throwIfNoEntry: false })?.isFile() === true;

// Asks, on a terminal, before files are overwritten; programs are not asked.
export async function confirmOverwriting(files, { yes }) {
  const existing = files.filter((file) => file !== undefined && present(file));
  if (existing.length === 0 || yes || !process.stdin.isTTY || !process.stderr.isTTY) return;
  const question = createInterface({ input: process.stdin, output: process.stderr });
  try {
    const answer = await question.question(`${existing.join(' and ')} exist${existing.length > 1 ? '' : 's'}. Overwrite? [y/N] `);
    if (!/^y(es)?$/i.test(answer.trim())) throw usageError('nothing was overwritten', 'another name, or -y, records');
  } finally {
    question.close();
  }
}

// Moves earlier files out of the way until their successors are known to be good.
export function setAside(files) {
  let moved = [];
  for (const file of files) {
    if (file === undefined || !present(file)) continue;
    const target = realpathSync(file);
    const aside = freeName(`${target}.earlier`);
    try {
      renameSync(target, aside);
      moved.push({ file, target, aside });
      // An unfinished recording can still be recovered while its journal lies beside it.
      if (present(`${target}.journal`)) {
        renameSync(`${target}.journal`, `${aside}.journal`);
        moved.push({ file, target: `${target}.journal`, aside: `${aside}.journal` });
      }
    } catch {
      // In a folder that isn't ours the file itself can only be written over.
    }
  }
  return {
    restore: () => moved.forEach(({ target, aside }) => renameSync(aside, target)),
    // One's successor is good.
    forget(done) {
      moved.filter(({ file }) => file === done).forEach(({ aside }) => rmSync(aside, { force: true }));
      moved = moved.filter(({ file }) => file !== done);
    },
    // Where each earlier file lies that is still there.
    places: () => moved.map(({ aside }) => aside),
  };
}

function freeName(name) {
  for (let number = 1; ; ++number) {
    const candidate = number === 1 ? name : `${name}-${number}`;
    if (statSync(candidate, { throwIfNoEntry: false }) === undefined) return candidate;
  }
}
