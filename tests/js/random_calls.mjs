// A program: calls the functions of a module in any order with any values, a thousand times a run.
//   node --expose-gc random_calls.mjs <module> <seed> [calls]
// Prints what it held after a first and after the last third of its calls.
import { createRequire } from 'node:module';
import { readFileSync, readdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setImmediate as turn, setTimeout as sleep } from 'node:timers/promises';

const [file, seedText = '1', callsText = '1000'] = process.argv.slice(2);
const recorder = createRequire(import.meta.url)(file);
const names = Object.keys(recorder);
const output = path.join(os.tmpdir(), `media-recorder-random-${process.pid}.mp4`);

// Mulberry32: the same values for the same seed, everywhere.
let state = Number(seedText) >>> 0;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let mixed = Math.imul(state ^ (state >>> 15), state | 1);
  mixed ^= mixed + Math.imul(mixed ^ (mixed >>> 7), mixed | 61);
  return ((mixed ^ (mixed >>> 14)) >>> 0) / 2 ** 32;
}
const below = (count) => Math.floor(random() * count);
const oneOf = (values) => values[below(values.length)];

const makers = [
  () => undefined,
  () => null,
  () => random() < 0.5,
  () => below(8),
  () => (random() - 0.5) * 2 ** below(70),
  () => oneOf([NaN, Infinity, -Infinity, -0, 2 ** 31, 2 ** 32, 2 ** 53, 65535, 65536]),
  () => oneOf(['', 'a', 'monitor', 'window', 'x11-monitor:0', 'x11-monitor:99', 'portal-monitor:7', 'pipewire-audio:3',
    '/dev/none', output, '/nonexistent/a.mp4', 'a\0b', '\ud800', 'ü窗', 'x'.repeat(5000), '/'.repeat(4096)]),
  () => BigInt(below(100)),
  () => Symbol('random'),
  () => ({}),
  () => Object.create(null),
  () => [1, 'two'],
  () => Buffer.alloc(below(16)),
  () => new Float64Array(2),
  () => new Proxy({}, { get() { throw new Error('touched'); } }),
  () => () => {},
  () => () => recorder.isOverlayVisible(),
  () => new String('x11-monitor:0'),
  () => ({ valueOf() { throw new Error('converted'); }, toString() { throw new Error('converted'); } }),
  () => new Date(0),
];
// Mostly of a kind that a function takes, so that calls get further than to its first check.
const fitting = {
  startRecording: () => [output, 1 + below(60), 16 + below(400)],
  setMonitorSource: () => [oneOf(['x11-monitor:0', 'x11-monitor:1'])],
  getWindowDevices: () => [below(3)],
  showOverlay: () => [below(900) - 100, below(900) - 100, below(70000), below(300)],
  updateOverlayPosition: () => [below(900), below(900), below(70000), below(300)],
  setCameraSource: () => ['/dev/none', oneOf(['', output]), '', ''],
  getAudioDevices: () => [below(2)],
  reselectCaptureSource: () => [oneOf(['monitor', 'window'])],
};
const slow = new Set(['getAudioDevices', 'checkAllPermissions']);

async function calls(count) {
  for (let index = 0; index < count; ++index) {
    const name = oneOf(names);
    if (slow.has(name) && random() < 0.9) continue;
    const values = fitting[name] !== undefined && random() < 0.7
      ? fitting[name]()
      : Array.from({ length: below(7) }, () => oneOf(makers)());
    try {
      const result = recorder[name](...values);
      if (typeof result?.then === 'function') await result.catch(() => {});
    } catch (error) {
      if (!(error instanceof Error)) throw new Error(`${name} threw what is no Error`);
    }
    if (random() < 0.2) await turn();
  }
}

function held() {
  globalThis.gc?.();
  const status = readFileSync('/proc/self/status', 'utf8');
  return {
    descriptors: readdirSync('/proc/self/fd').length,
    threads: Number(/^Threads:\s+(\d+)/m.exec(status)[1]),
    residentKib: Number(/^VmRSS:\s+(\d+)/m.exec(status)[1]),
  };
}

async function rest() {
  try {
    recorder.stopRecording();
  } catch {
    // Nothing was being recorded.
  }
  try {
    recorder.stopKeyboardTracking();
  } catch {
    // No keys were.
  }
  recorder.hideOverlay();
  // The last listeners of each kind let their queues run dry.
  for (const name of names.filter((one) => one.startsWith('register'))) recorder[name](() => {});
  for (let round = 0; round < 20; ++round) await turn();
}

recorder.registerScreenRecordingCompleteCallback(() => {});
// The fake backend's recordings end, from now on; to the real ones it is a monitor like others.
recorder.setMonitorSource('records');
await calls(Number(callsText) / 2);
await rest();
await sleep(50);
const before = held();
await calls(Number(callsText) / 2);
await rest();
let after = held();
// A thread whose recording failed may just be on its way out.
for (const deadline = Date.now() + 5000; after.threads > before.threads && Date.now() < deadline;) {
  await sleep(10);
  after = held();
}
console.log(JSON.stringify({ before, after }));
