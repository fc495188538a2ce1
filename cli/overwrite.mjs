// Nothing of an earlier day is lost to a new file of its name.
import { lstatSync, renameSync, realpathSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline/promises';
import { usageError } from './outcome.mjs';

const present = (file) => statSync(file, { throwIfNoEntry: false })?.isFile() === true;

// Asks, on a terminal, before files are overwritten; programs are not asked.
export async function confirmOverwriting(files, { yes }) {
  const existing = files.filter((file) => file !== undefined && present(file));
  if (existing.length === 0 || yes || !process.stdin.isTTY || !process.stderr.isTTY) return;
  const answer = await ask(`${existing.join(' and ')} exist${existing.length > 1 ? '' : 's'}. Overwrite? [y/N] `);
  if (!/^y(es)?$/i.test(answer.trim())) throw usageError('nothing was overwritten', 'choose another name, or -y');
}

// What was answered; nothing where Ctrl-C or Ctrl-D closed the question, which leaves it open for ever otherwise.
async function ask(text) {
  const question = createInterface({ input: process.stdin, output: process.stderr });
  const closed = new Promise((resolve) => question.once('close', () => resolve(undefined)));
  try {
    const answer = await Promise.race([question.question(text).catch(() => undefined), closed]);
    if (answer === undefined) process.stderr.write('\n');
    return answer ?? '';
  } finally {
    question.close();
  }
}

// Whether two names are of one file, also by a link.
export function isSameFile(one, other) {
  if (path.resolve(one) === path.resolve(other)) return true;
  const [first, second] = [one, other].map((file) => statSync(file, { throwIfNoEntry: false }));
  return first !== undefined && first.dev === second?.dev && first.ino === second.ino;
}

// What another file may be renamed to, to take the place of `file`: where a link leads, which stays one;
// undefined of a device, which a file must not replace, and of a link to nowhere.
export function replaceable(file) {
  try {
    const target = realpathSync(file);
    return statSync(target).isFile() ? target : undefined;
  } catch {
    return lstatSync(file, { throwIfNoEntry: false }) === undefined ? file : undefined;
  }
}

// A signal that ends the process leaves no half-made file behind, after `first` was done; gives what ends this.
export function removeOnSignal(unfinished, first = async () => {}) {
  const signals = ['SIGINT', 'SIGTERM', 'SIGHUP'];
  const onSignal = async (signal) => {
    forget();
    await first();
    rmSync(unfinished, { force: true });
    process.kill(process.pid, signal);
  };
  const forget = () => signals.forEach((signal) => process.removeListener(signal, onSignal));
  signals.forEach((signal) => process.on(signal, onSignal));
  return forget;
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
