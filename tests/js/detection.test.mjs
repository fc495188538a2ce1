// Detection against real servers: what is shipped, in processes of their own.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { root, runScript, skipWithout, skipWithoutBuild, startBus, startXvfb } from './rig.mjs';

const options = { skip: skipWithoutBuild || skipWithout('Xvfb', 'dbus-daemon'), timeout: 60000 };
const waylandOptions = {
  ...options,
  skip:
    options.skip ||
    (!existsSync(path.join(root, 'src', 'wayland', 'wayland_backend.cpp')) &&
      'the Wayland backend is not built yet'),
};
const noBus = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' };
const noServer = { DISPLAY: ':59999' };

// Loads the package, and gives its number of functions or the message.
async function load(context, env) {
  const script = `
    try { console.log(Object.keys(require('@pelora/media-recorder')).length); }
    catch (error) { console.log(Object.getPrototypeOf(error) === Error.prototype, error.message); }`;
  const result = await runScript(context, script, { env });
  assert.deepEqual([result.status, result.signal], [0, null], result.stderr);
  return result.stdout.trim();
}

test('an X server is found', options, async (context) => {
  const { display } = await startXvfb(context);
  assert.equal(await load(context, { DISPLAY: display }), '33');
  assert.equal(await load(context, { DISPLAY: display, PELORA_LINUX_SESSION: 'x11', WAYLAND_DISPLAY: 'w' }), '33');
  assert.equal(await load(context, { DISPLAY: display, WAYLAND_DISPLAY: '' }), '33');
});

test('an X server that is not there is said to be', options, async (context) => {
  assert.equal(
    await load(context, noServer),
    'true DISPLAY is set but XOpenDisplay failed; verify X11 connectivity',
  );
  assert.equal(
    await load(context, { ...noServer, PELORA_LINUX_SESSION: 'x11' }),
    'true PELORA_LINUX_SESSION=x11 but XOpenDisplay failed; verify X11 connectivity',
  );
});

test('a session bus that is not there ends nothing', waylandOptions, async (context) => {
  const { display } = await startXvfb(context);
  assert.equal(
    await load(context, { ...noBus, WAYLAND_DISPLAY: 'w', DISPLAY: display }),
    'true WAYLAND_DISPLAY is set but xdg-desktop-portal is not available; install and start xdg-desktop-portal with a desktop implementation',
  );
  assert.equal(
    await load(context, { ...noBus, WAYLAND_DISPLAY: 'w', PELORA_LINUX_SESSION: 'wayland-portal' }),
    'true PELORA_LINUX_SESSION=wayland-portal but xdg-desktop-portal is not available',
  );
});

test('on a bus without a portal the module loads, and the picker says what is missing', waylandOptions, async (context) => {
  const bus = await startBus(context);
  const result = await runScript(
    context,
    `const recorder = require('@pelora/media-recorder');
     (async () => {
       const refusal = (promise) => promise.then(() => 'resolved', (error) => error.message);
       console.log(Object.keys(recorder).length, recorder.checkAllPermissions().screenRecording);
       console.log(JSON.stringify([recorder.getMonitorDevices(), recorder.getWindowDevices(0)]));
       console.log(await refusal(recorder.reselectCaptureSource('region')));
       const [first, second] = [recorder.reselectCaptureSource('monitor'), recorder.reselectCaptureSource('window')];
       const messages = [await refusal(first), await refusal(second)];
       console.log(messages.every((message) => message.length > 0 && message !== 'resolved'));
       try { recorder.startRecording('/tmp/never.mp4', 30, 640); } catch (error) { console.log(error.message); }
     })();`,
    { env: { DBUS_SESSION_BUS_ADDRESS: bus.address, WAYLAND_DISPLAY: 'wayland-0' } },
  );
  assert.deepEqual([result.status, result.signal], [0, null], result.stderr);
  assert.deepEqual(result.stdout.trim().split('\n'), [
    '33 true',
    '[[],[]]',
    'reselectCaptureSource kind must be monitor or window',
    'true',
    'startRecording requires portal session; call setMonitorSource first',
  ]);
});

test('a load that failed works once the server is there', options, async (context) => {
  const { display } = await startXvfb(context);
  const result = await runScript(
    context,
    `const attempt = () => {
       try { return Object.keys(require('@pelora/media-recorder')).length; } catch (error) { return error.message; }
     };
     const outcomes = [attempt()];
     process.env.DISPLAY = ':59999';
     outcomes.push(attempt());
     process.env.DISPLAY = ${JSON.stringify(display)};
     outcomes.push(attempt());
     console.log(JSON.stringify(outcomes));`,
  );
  assert.deepEqual(JSON.parse(result.stdout), [
    'No supported Linux desktop session detected; require Wayland with xdg-desktop-portal or X11 with DISPLAY',
    'DISPLAY is set but XOpenDisplay failed; verify X11 connectivity',
    33,
  ]);
});
