// The recorder for the commands. Using it detects the session, so it is loaded on demand.
import { createRequire } from 'node:module';
import { CommandError, exitCodes } from './outcome.mjs';

const unusable = ['ERR_NO_SESSION', 'ERR_NOT_BUILT', 'ERR_PLATFORM'];

// { record, sources, permissions, session, functions, isBeingRecorded }, on a machine with a session; `functions`
// are those of the main entry, and the last tells whether some program still records to a file.
export async function loadRecorder() {
  if (process.env.PELORA_LINUX_DEBUG === undefined) {
    // PipeWire's library would write its own complaints between the lines: a command says in its
    // own words what is missing.
    process.env.PIPEWIRE_DEBUG ??= '0';
  }
  const recorder = await import('../lib/promises.mjs');
  try {
    recorder.session();
  } catch (error) {
    throw unusable.includes(error.code) ? new CommandError(error.message, { exitCode: exitCodes.noSession }) : error;
  }
  const require = createRequire(import.meta.url);
  const { isBeingRecorded } = require('../lib/loader.cjs').loadNative().layer;
  return { ...recorder, functions: require('../lib/index.js'), isBeingRecorded };
}

// Opens the Share dialog on Wayland; { kind, id, title } of what was granted.
export async function openShareDialog({ sources }, kind, options) {
  console.error(`Choose a ${kind} in the Share dialog ...`);
  return sources.pick(kind, options);
}
