// A Wayland desktop from plain Node: the Share dialog, the lists, a recording, the pointer.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  colourAt,
  decodeAll,
  leaveDesktop,
  packageEntry,
  probeVideo,
  root,
  skipWithout,
  skipWithoutBuild,
  skipWithoutPortal,
  startNode,
  startPortalDesktop,
  temporaryFolder,
  waitUntil,
} from './rig.mjs';

const skip = skipWithoutBuild || skipWithoutPortal || skipWithout('ffmpeg', 'ffprobe');

const red = [200, 40, 40];
const green = [40, 180, 60];

function assertNear(actual, expected) {
  const near = actual.every((value, index) => Math.abs(value - expected[index]) <= 3);
  assert.ok(near, `${actual} instead of ${expected}`);
}

describe('a Wayland desktop with a portal', { skip, timeout: 120000 }, () => {
  let desktop;
  let recorder;
  const events = { complete: [], started: [], failed: [] };

  before(async () => {
    desktop = await startPortalDesktop();
    leaveDesktop({ ...desktop.env, WAYLAND_DISPLAY: 'wayland-test' });
    ({ default: recorder } = await import(packageEntry));
    recorder.registerScreenRecordingCompleteCallback((file) => events.complete.push(file));
    recorder.registerScreenRecordingStartedCallback((time) => events.started.push(time));
    recorder.registerRecordingFailedCallback((text) => events.failed.push(text));
  });
  after(() => desktop?.end());

  async function record(file, during, options) {
    for (const list of Object.values(events)) {
      list.length = 0;
    }
    recorder.startRecording(file, 30, 4000, options);
    await waitUntil(() => events.started.length > 0 || events.failed.length > 0, 'the start');
    assert.deepEqual(events.failed, []);
    await during();
    recorder.stopRecording();
    await waitUntil(() => events.complete.length > 0, 'the completion');
    assert.deepEqual(events, { complete: [file], started: events.started, failed: [] });
    decodeAll(file);
  }

  test('records what the user picks, and hands the session back', async (context) => {
    await desktop.tell('monitor');
    assert.throws(() => recorder.startRecording('/nowhere/a.mp4', 30, 640), {
      message: 'startRecording requires portal session; call setMonitorSource first',
    });
    assert.equal(await recorder.reselectCaptureSource('monitor'), undefined);
    const [monitor, ...others] = recorder.getMonitorDevices();
    assert.deepEqual(others, []);
    assert.match(monitor.path, /^portal-monitor:\d+$/);
    assert.deepEqual(monitor, { path: monitor.path, title: 'Screen', uniqueId: monitor.path });
    recorder.setMonitorSource(monitor.path);
    const size = { width: 320, height: 240 };
    assert.deepEqual(recorder.getMonitorMaxResolution(), size);
    assert.deepEqual(recorder.getScreenSource(), { type: 1, id: monitor.path, ...size });

    const file = path.join(temporaryFolder(context), 'monitor.mp4');
    await record(file, async () => {
      await desktop.tell(`solid ${red.join(' ')} 5 6`);
      await sleep(500);
      await desktop.tell('cursor 50 60');
      await sleep(200);
      await desktop.tell(`solid ${green.join(' ')} 70 80`);
      await sleep(500);
    });
    const video = probeVideo(file);
    assert.equal(video.width, 320);
    assert.equal(video.height, 240);
    assertNear(colourAt(file, { x: 100, y: 100, frame: 0 }), red);
    assertNear(colourAt(file, { x: 100, y: 100, frame: video.frames - 1 }), green);

    const { movement, clicks } = recorder.stopCursorTracking();
    const places = movement.map(({ position }) => `${position.x},${position.y}`);
    const path_ = places.filter((place, index) => place !== places[index - 1]);
    assert.deepEqual(path_, ['5,6', '50,60', '70,80']);
    assert.ok(Array.isArray(clicks));
    assert.throws(() => recorder.setMonitorSource(monitor.path), {
      message: 'setMonitorSource requires an active portal session',
    });
  });

  test('records a window', async (context) => {
    await desktop.tell('window');
    await recorder.reselectCaptureSource('window');
    const [editor] = recorder.getWindowDevices(0);
    assert.deepEqual(editor, {
      windowId: editor.windowId,
      title: 'Editor',
      rect: { left: 7, top: 9, right: 327, bottom: 249 },
      icon: '',
    });
    assert.deepEqual(recorder.getWindowDevices(editor.windowId), []);
    assert.deepEqual(recorder.getWindowRect(editor.windowId), { x: 7, y: 9, width: 320, height: 240 });
    assert.equal(recorder.getWindowRect(editor.windowId + 1), null);
    recorder.setWindowSource(editor.windowId);
    assert.equal(recorder.getScreenSource().type, 0);
    const file = path.join(temporaryFolder(context), 'window.mp4');
    await record(file, async () => {
      await desktop.tell(`solid ${green.join(' ')} 1 1`);
      await sleep(300);
    });
    assertNear(colourAt(file, { x: 10, y: 10 }), green);
  });

  test('records a part of what is shared', async (context) => {
    await desktop.tell('monitor');
    await recorder.reselectCaptureSource('monitor');
    const file = path.join(temporaryFolder(context), 'part.mp4');
    assert.throws(() => recorder.startRecording(file, 30, 4000, { area: { x: 200, y: 0, width: 121, height: 80 } }), {
      message: 'startRecording options: area 121x80 at 200,0 lies outside of the source, which is 320x240',
    });
    await record(file, async () => {
      await desktop.tell(`solid ${green.join(' ')} 70 80`);
      await sleep(300);
    }, { area: { x: 199, y: 0, width: 121, height: 80 }, cursor: true });
    const { width, height } = probeVideo(file);
    assert.deepEqual({ width, height }, { width: 120, height: 80 });
    assertNear(colourAt(file, { x: 60, y: 40 }), green);
    assert.deepEqual(recorder.stopCursorTracking().movement.at(-1).position, { x: 70, y: 80 });
  });

  test('asks the portal for the pointer that is wanted in the pictures', async () => {
    await desktop.tell('monitor');
    for (const [options, mode] of [[undefined, '4'], [{ cursor: true }, '2'], [{ cursor: false }, '4'], [{}, '4'], [7, '4']]) {
      await recorder.reselectCaptureSource('monitor', options);
      assert.equal(await desktop.tell('pointer'), mode, JSON.stringify(options));
    }
  });

  test('so does record(), before the dialog that it opens', async (context) => {
    await desktop.tell('monitor');
    for (const [cursor, mode] of [[true, '2'], [false, '4']]) {
      const child = startNode(context, `
        const { record } = require(${JSON.stringify(path.join(root, 'lib', 'promises.js'))});
        record({ file: ${JSON.stringify(path.join(temporaryFolder(context), 'a.mp4'))}, monitor: 0, cursor: ${cursor} }).then(
          () => { console.log('recording'); process.stdin.resume(); },
          (error) => { console.log(error.message); process.exit(1); });`,
      { env: { ...desktop.env, WAYLAND_DISPLAY: 'wayland-test' }, stdin: 'pipe' });
      await waitUntil(() => child.output.stdout !== '' || child.exitCode !== null, 'the recording');
      assert.equal(child.output.stdout, 'recording\n');
      assert.equal(await desktop.tell('pointer'), mode);
      child.kill('SIGKILL');
      await child.ended;
    }
  });

  test('numbers several streams', async () => {
    await desktop.tell('both');
    await recorder.reselectCaptureSource('monitor');
    const titles = recorder.getMonitorDevices().map(({ title }) => title);
    assert.deepEqual(titles, ['Screen 1', 'Screen 2']);
    assert.equal(recorder.getWindowDevices(0)[0].title, 'Editor');
  });

  test('rejects what the user refuses, and shares one dialog', async () => {
    await desktop.tell('cancel');
    await assert.rejects(recorder.reselectCaptureSource('monitor'), {
      name: 'Error',
      message: 'xdp_session_start_finish failed: Screencast canceled',
    });
    assert.deepEqual(recorder.getMonitorDevices(), []);
    await desktop.tell('fail');
    await assert.rejects(recorder.reselectCaptureSource('window'), {
      message: 'xdp_session_start_finish failed: Screencast failed',
    });
    await assert.rejects(recorder.reselectCaptureSource('region'), {
      message: 'reselectCaptureSource kind must be monitor or window',
    });
    await desktop.tell('monitor');
    await desktop.tell('hold');
    const before = Number(await desktop.tell('dialogs'));
    const both = Promise.all([
      recorder.reselectCaptureSource('monitor'),
      recorder.reselectCaptureSource('monitor'),
    ]);
    await waitUntil(async () => Number(await desktop.tell('dialogs')) > before, 'the dialog');
    await desktop.tell('answer');
    assert.deepEqual(await both, [undefined, undefined]);
    assert.equal(Number(await desktop.tell('dialogs')), before + 1);
  });

  // Starts a recording, lets `end` end the sharing, and expects that it is told and the file plays.
  async function expectTheEndOfSharing(file, end) {
    for (const list of Object.values(events)) {
      list.length = 0;
    }
    await desktop.tell('monitor');
    await recorder.reselectCaptureSource('monitor');
    recorder.startRecording(file, 30, 4000);
    await waitUntil(() => events.started.length > 0, 'the start');
    await desktop.tell(`solid ${red.join(' ')} 1 1`);
    await sleep(500);
    const before = Date.now();
    await end();
    await waitUntil(() => events.failed.length > 0, 'the failure');
    // A second at the most, on a machine that has the time.
    assert.ok(Date.now() - before < 3000, `${Date.now() - before} ms`);
    assert.deepEqual(events.failed, ['PipeWireFrameSource lost its portal stream: sharing ended']);
    assert.deepEqual(events.complete, []);
    assert.deepEqual(recorder.getMonitorDevices(), []);
    assert.throws(() => recorder.stopRecording(), {
      message: 'ScreenRecorder.stop called while not recording',
    });
    const { frames } = probeVideo(file);
    assert.ok(frames >= 10, `${frames} frames`);
    assertNear(colourAt(file, { x: 10, y: 10, frame: frames - 1 }), red);
  }

  test('says so when the desktop closes the session', async (context) => {
    const file = path.join(temporaryFolder(context), 'closed.mp4');
    await expectTheEndOfSharing(file, () => desktop.tell('close'));
  });

  test('says so when the stream goes', async (context) => {
    const file = path.join(temporaryFolder(context), 'unshared.mp4');
    await expectTheEndOfSharing(file, () => desktop.tell('unshare'));
  });
});
