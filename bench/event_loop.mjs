// How long a program's event loop stands still while a recording is stopped, by the functions and by
// the promises, in milliseconds: node bench/event_loop.mjs [seconds] (with a DISPLAY of 1920x1080).
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const require = createRequire(import.meta.url);
const recorder = require('../lib/index.js');
const { record } = require('../lib/promises.js');
const seconds = Number(process.argv[2] ?? 3);
const folder = mkdtempSync(path.join(os.tmpdir(), 'event-loop-'));
const file = path.join(folder, 'a.mp4');

// The longest time between two turns of the loop while `work` runs, and how long that took.
async function longestBlock(work) {
  let longest = 0;
  let last = performance.now();
  let next;
  const turn = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    next = setImmediate(turn);
  };
  turn();
  const begin = performance.now();
  await work();
  turn();
  clearImmediate(next);
  return { longestBlockMs: Math.round(longest * 10) / 10, tookMs: Math.round(performance.now() - begin) };
}

try {
  await (await record({ file })).stop(); // everything is loaded
  const recording = await record({ file });
  await sleep(seconds * 1000);
  console.log('promises: stop ', await longestBlock(() => recording.stop()));
  let starting;
  console.log('promises: start', await longestBlock(async () => { starting = await record({ file }); }));
  await starting.stop();
  const complete = new Promise((resolve) => recorder.registerScreenRecordingCompleteCallback(resolve));
  recorder.setMonitorSource(recorder.getMonitorDevices()[0].path);
  recorder.startRecording(file, 30, 1920);
  await sleep(seconds * 1000);
  console.log('functions: stop', await longestBlock(async () => {
    recorder.stopRecording();
    await complete;
  }));
} finally {
  rmSync(folder, { recursive: true, force: true });
}
