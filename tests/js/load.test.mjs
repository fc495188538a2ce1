// Loading: every outcome of detection reaches JavaScript as an Error, and may be tried again.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeModule, runScript, skipWithoutFake } from './rig.mjs';

const options = { skip: skipWithoutFake, timeout: 60000 };
const fake = JSON.stringify(fakeModule);

// Loads in a process of its own and gives what JSON it printed.
async function load(context, env) {
  const script = `
    try {
      const recorder = require(${fake});
      console.log(JSON.stringify({ names: Object.keys(recorder).length }));
    } catch (error) {
      console.log(JSON.stringify({
        message: error.message, plain: Object.getPrototypeOf(error) === Error.prototype }));
    }`;
  const result = await runScript(context, script, { env });
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

const x11 = { FAKE_X11: '1' };
const portal = { FAKE_PORTAL: '1' };
const refusals = [
  [
    'nothing is set',
    {},
    'No supported Linux desktop session detected; require Wayland with xdg-desktop-portal or X11 with DISPLAY',
  ],
  [
    'the display does not open',
    { DISPLAY: ':1' },
    'DISPLAY is set but XOpenDisplay failed; verify X11 connectivity',
  ],
  [
    'there is no portal, even where X11 would work',
    { ...x11, DISPLAY: ':1', WAYLAND_DISPLAY: 'wayland-0' },
    'WAYLAND_DISPLAY is set but xdg-desktop-portal is not available; install and start xdg-desktop-portal with a desktop implementation',
  ],
  [
    'X11 is forced without DISPLAY',
    { ...x11, PELORA_LINUX_SESSION: 'x11', WAYLAND_DISPLAY: 'wayland-0' },
    'PELORA_LINUX_SESSION=x11 requires DISPLAY; log in to an X11 session or export DISPLAY for XWayland',
  ],
  [
    'X11 is forced and the display does not open',
    { PELORA_LINUX_SESSION: 'x11', DISPLAY: ':1' },
    'PELORA_LINUX_SESSION=x11 but XOpenDisplay failed; verify X11 connectivity',
  ],
  [
    'Wayland is forced without WAYLAND_DISPLAY',
    { ...portal, PELORA_LINUX_SESSION: 'wayland-portal', DISPLAY: ':1' },
    'PELORA_LINUX_SESSION=wayland-portal requires WAYLAND_DISPLAY',
  ],
  [
    'Wayland is forced without a portal',
    { PELORA_LINUX_SESSION: 'wayland-portal', WAYLAND_DISPLAY: 'wayland-0' },
    'PELORA_LINUX_SESSION=wayland-portal but xdg-desktop-portal is not available',
  ],
  [
    'the override is empty',
    { ...x11, PELORA_LINUX_SESSION: '', DISPLAY: ':1' },
    'PELORA_LINUX_SESSION must be x11 or wayland-portal',
  ],
  [
    'the override is upper-case',
    { ...x11, PELORA_LINUX_SESSION: 'X11', DISPLAY: ':1' },
    'PELORA_LINUX_SESSION must be x11 or wayland-portal',
  ],
];
for (const [when, env, message] of refusals) {
  test(`require throws a plain Error when ${when}`, options, async (context) => {
    assert.deepEqual(await load(context, env), { message, plain: true });
  });
}

const successes = [
  ['an X11 display', { ...x11, DISPLAY: ':1' }],
  ['an X11 display beside an empty WAYLAND_DISPLAY', { ...x11, DISPLAY: ':1', WAYLAND_DISPLAY: '' }],
  ['a forced X11 display', { ...x11, DISPLAY: ':1', PELORA_LINUX_SESSION: 'x11', WAYLAND_DISPLAY: 'w' }],
  ['a portal', { ...portal, WAYLAND_DISPLAY: 'wayland-0' }],
  ['a forced portal', { ...portal, WAYLAND_DISPLAY: 'w', PELORA_LINUX_SESSION: 'wayland-portal', DISPLAY: ':1' }],
];
for (const [what, env] of successes) {
  test(`require gives the 33 functions with ${what}`, options, async (context) => {
    assert.deepEqual(await load(context, env), { names: 33 });
  });
}

test('a load that failed works later in the same process', options, async (context) => {
  const result = await runScript(
    context,
    `const messages = [];
     for (const mend of [{}, { DISPLAY: ':1' }, { FAKE_X11: '1' }]) {
       Object.assign(process.env, mend);
       try { messages.push(Object.keys(require(${fake})).length); }
       catch (error) { messages.push(error.message.slice(0, 20)); }
     }
     console.log(JSON.stringify(messages));`,
  );
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), ['No supported Linux d', 'DISPLAY is set but X', 33]);
});

test('a load that failed in a worker works later in the main thread', options, async (context) => {
  const result = await runScript(
    context,
    `const { Worker } = require('node:worker_threads');
     const load = 'require(' + JSON.stringify(${fake}) + ')';
     const outcome = (env) => new Promise((resolve) => {
       const worker = new Worker(load, { eval: true, env });
       worker.on('error', (error) => resolve(error.message));
       worker.on('exit', (code) => resolve(code));
     });
     (async () => {
       console.log(await outcome(process.env));
       Object.assign(process.env, { DISPLAY: ':1', FAKE_X11: '1' });
       console.log(await outcome(process.env));
       console.log(Object.keys(require(${fake})).length);
       console.log(await outcome(process.env));
     })();`,
  );
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(result.stdout.trim().split('\n'), [
    'No supported Linux desktop session detected; require Wayland with xdg-desktop-portal or X11 with DISPLAY',
    '0',
    '33',
    '0',
  ]);
});

test('the debug log names the backend', options, async (context) => {
  const env = { ...x11, DISPLAY: ':1', PELORA_LINUX_DEBUG: '1' };
  const result = await runScript(context, `require(${fake})`, { env });
  assert.equal(result.stderr, '[pelora-linux] LinuxRecorderContext: backend=x11\n');
});

test('the debug log can be switched while the program runs, by the main thread', options, async (context) => {
  const result = await runScript(
    context,
    `const { Worker } = require('node:worker_threads');
     const fake = require(${fake});
     const fail = (text) => fake.setMonitorSource('failed ' + text);
     const inWorker = (text, set) => new Promise((resolve) => new Worker(
       set + ';require(' + JSON.stringify(${fake}) + ').setMonitorSource("failed ' + text + '")',
       { eval: true, env: {} }).on('exit', resolve));
     (async () => {
       fail('a');
       process.env.PELORA_LINUX_DEBUG = '0';
       fail('b');
       await inWorker('c', '');
       process.env.PELORA_LINUX_DEBUG = '';
       fail('d');
       await inWorker('e', 'process.env.PELORA_LINUX_DEBUG = "1"');
     })();`,
    { env: { ...x11, DISPLAY: ':1' } },
  );
  assert.equal(result.status, 0, result.stderr);
  // A worker's environment is its own copy: it neither reads nor changes the process's.
  assert.deepEqual(result.stderr.match(/callback: ./g), ['callback: b', 'callback: c']);
});
