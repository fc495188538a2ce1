// The native module for the commands. Loading it detects the session, so it's loaded on demand.
import { createRequire } from 'node:module';
import { CommandError, exitCodes } from './outcome.mjs';

export function loadRecorder() {
  if (process.env.PELORA_LINUX_DEBUG === undefined) {
    // PipeWire's library would write its own complaints between the lines: a command says in its
    // own words what is missing.
    process.env.PIPEWIRE_DEBUG ??= '0';
  }
  try {
    return createRequire(import.meta.url)('../lib/index.js');
  } catch (error) {
    throw new CommandError(error.message.split('\n')[0], { exitCode: exitCodes.noSession });
  }
}

// Which kind of session the module chose, by the rule that it follows itself.
export function sessionKind(environment = process.env) {
  const forced = environment.PELORA_LINUX_SESSION;
  return forced ?? (environment.WAYLAND_DISPLAY ? 'wayland-portal' : 'x11');
}

// Opens the Share dialog on Wayland; true if there was one.
export async function openShareDialog(recorder, kind) {
  const answer = recorder.reselectCaptureSource(kind);
  if (answer === undefined) {
    return false;
  }
  console.error(`Choose a ${kind} in the Share dialog ...`);
  await answer;
  return true;
}
