// Recording a private X server from JavaScript, judged by ffprobe and ffmpeg.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  colourAt,
  decodeAll,
  leaveDesktop,
  packageEntry,
  probeVideo,
  runScript,
  skipWithout,
  skipWithoutBuild,
  startXvfb,
  temporaryFolder,
  waitUntil,
} from './rig.mjs';

const skip = skipWithoutBuild || skipWithout('Xvfb', 'ffmpeg', 'ffprobe');
const fps = 20;

function assertNear(actual, expected, tolerance, what) {
  const near = actual.every((value, index) => Math.abs(value - expected[index]) <= tolerance);
  assert.ok(near, `${what}: ${actual} instead of ${expected}`);
}

describe('an X11 monitor', { skip, timeout: 180000 }, () => {
  let recorder;
  let server;
  const events = { complete: [], started: [], failed: [] };

  const cleanups = [];
  after(async () => {
    for (const cleanup of cleanups.reverse()) {
      await cleanup();
    }
  });

  before(async () => {
    server = await startXvfb({ after: (cleanup) => cleanups.push(cleanup) });
    leaveDesktop({ DISPLAY: server.display });
    ({ default: recorder } = await import(packageEntry));
    recorder.registerScreenRecordingCompleteCallback((file) => events.complete.push(file));
    recorder.registerScreenRecordingStartedCallback((time) => events.started.push(time));
    recorder.registerRecordingFailedCallback((text) => events.failed.push(text));
  });

  function forgetEvents() {
    for (const list of Object.values(events)) {
      list.length = 0;
    }
  }

  // Starts, waits for the first frame, runs `during`, stops, and waits for the completion.
  async function record(file, width, during) {
    forgetEvents();
    const begin = Date.now();
    recorder.startRecording(file, fps, width);
    await waitUntil(() => events.started.length > 0 || events.failed.length > 0, 'the start');
    assert.deepEqual(events.failed, []);
    const started = Date.now();
    await during();
    const seconds = (Date.now() - started) / 1000;
    recorder.stopRecording();
    assert.ok(existsSync(file), 'the file is there when stopRecording returns');
    await waitUntil(() => events.complete.length > 0, 'the completion');
    assert.deepEqual(events.complete, [file]);
    assert.deepEqual(events.failed, []);
    assert.equal(events.started.length, 1);
    assert.ok(events.started[0] >= begin && events.started[0] <= started, 'the time of the start');
    return seconds;
  }

  test('refuses to record before a source is chosen', () => {
    assert.throws(() => recorder.startRecording('/nowhere/a.mp4', 30, 640), {
      name: 'Error',
      message: 'startRecording requires monitor source via setMonitorSource',
    });
    assert.throws(() => recorder.getMonitorMaxResolution(), {
      message: 'getMonitorMaxResolution requires monitor source',
    });
    assert.throws(() => recorder.getScreenSource(), {
      message: 'getScreenSource requires monitor source via setMonitorSource',
    });
    assert.throws(() => recorder.setMonitorSource(''), {
      message: 'setMonitorSource requires devicePath',
    });
    assert.throws(() => recorder.setWindowSource(0), {
      message: 'setWindowSource requires positive windowId',
    });
    assert.throws(() => recorder.setAudioDevice(''), { message: 'setAudioDevice requires path' });
    assert.throws(() => recorder.stopRecording(), {
      message: 'ScreenRecorder.stop called while not recording',
    });
  });

  test('is listed, selected and described', () => {
    const [monitor, ...others] = recorder.getMonitorDevices();
    assert.deepEqual(others, []);
    assert.equal(monitor.path, 'x11-monitor:0');
    recorder.setMonitorSource(monitor.path);
    assert.deepEqual(recorder.getMonitorMaxResolution(), { width: 640, height: 480 });
    assert.deepEqual(recorder.getScreenSource(), { type: 1, id: monitor.path, width: 640, height: 480 });
    assert.equal(recorder.requestScreenRecordingPermission(), true);
    assert.equal(recorder.reselectCaptureSource('monitor'), undefined);
    assert.equal(recorder.reselectCaptureSource('window'), undefined);
    assert.throws(() => recorder.reselectCaptureSource('region'), {
      message: 'reselectCaptureSource kind must be monitor or window',
    });
  });

  test('windows that do not exist end nothing', () => {
    assert.equal(recorder.getWindowRect(123456789), null);
    assert.equal(recorder.getWindowRect(-1), null);
    recorder.setWindowSource(123456789);
    assert.throws(() => recorder.getMonitorMaxResolution(), {
      message: 'getMonitorMaxResolution window source is invalid',
    });
    assert.throws(() => recorder.getScreenSource(), { message: 'getScreenSource window source is invalid' });
    recorder.setMonitorSource('x11-monitor:0');
    assert.deepEqual(recorder.getWindowDevices(0), []);
  });

  test('gives a file with its size, its rate and its colours', async (context) => {
    const file = path.join(temporaryFolder(context), 'a: ä ö 窗.mp4');
    const quadrants = [
      [{ x: 0, y: 0 }, [200, 40, 40]],
      [{ x: 320, y: 0 }, [40, 180, 60]],
      [{ x: 0, y: 240 }, [50, 60, 220]],
      [{ x: 320, y: 240 }, [230, 220, 60]],
    ];
    for (const [place, colour] of quadrants) {
      server.paint(colour, { ...place, width: 320, height: 240 });
    }
    const seconds = await record(file, 640, () => sleep(2000));
    const video = probeVideo(file);
    assert.deepEqual(
      [video.codec_name, video.width, video.height, video.pix_fmt, video.avg_frame_rate],
      ['h264', 640, 480, 'yuv420p', `${fps}/1`],
    );
    assert.ok(Math.abs(video.frames - seconds * fps) <= fps * 0.3 + 1, `${video.frames} frames in ${seconds} s`);
    decodeAll(file);
    for (const [{ x, y }, colour] of quadrants) {
      assertNear(colourAt(file, { x: x + 160, y: y + 120, frame: 5 }), colour, 6, `at ${x}, ${y}`);
    }
  });

  test('is made smaller on request, with even sizes', async (context) => {
    const file = path.join(temporaryFolder(context), 'small.mp4');
    await record(file, 321, () => sleep(300));
    const { width, height } = probeVideo(file);
    assert.ok(width <= 321 && width >= 318 && width % 2 === 0 && height % 2 === 0, `${width}x${height}`);
    assert.ok(Math.abs(height - (width * 3) / 4) <= 2, `${width}x${height}`);
  });

  test('shows nothing of a pause', async (context) => {
    const file = path.join(temporaryFolder(context), 'pause.mp4');
    const red = [220, 30, 30];
    const green = [30, 200, 30];
    server.paint(red);
    await record(file, 640, async () => {
      await sleep(500);
      recorder.pauseRecording();
      // A frame that was begun may still be encoded.
      await sleep(200);
      server.paint([30, 30, 220]);
      await sleep(1000);
      server.paint(green);
      await sleep(50);
      recorder.resumeRecording();
      await sleep(500);
    });
    const { frames } = probeVideo(file);
    assert.ok(frames >= fps * 0.6 && frames <= fps * 1.6, `${frames} frames`);
    const colours = Array.from({ length: frames }, (_, frame) => colourAt(file, { x: 320, y: 240, frame }));
    assertNear(colours[0], red, 8, 'the first frame');
    assertNear(colours[frames - 1], green, 8, 'the last frame');
    assert.deepEqual(colours.filter(([r, g, b]) => b > r && b > g), [], 'frames of the pause');
  });

  test('a second start is refused, and the first goes on', async (context) => {
    const file = path.join(temporaryFolder(context), 'first.mp4');
    await record(file, 640, async () => {
      assert.throws(() => recorder.startRecording(`${file}.second.mp4`, fps, 640), {
        message: 'startRecording called while already recording',
      });
      await sleep(200);
    });
    assert.ok(!existsSync(`${file}.second.mp4`));
    decodeAll(file);
  });

  test('bad arguments are refused, and leave nothing running', () => {
    for (const [values, message] of [
      [['', 20, 640], 'ScreenRecorder.start requires outputPath'],
      [['/tmp/never.mp4', 0, 640], 'ScreenRecorder.start requires fps > 0'],
      [['/tmp/never.mp4', 20, 0], 'ScreenRecorder.start requires targetWidth > 0'],
    ]) {
      assert.throws(() => recorder.startRecording(...values), { name: 'Error', message });
    }
    assert.throws(() => recorder.stopRecording(), { message: 'ScreenRecorder.stop called while not recording' });
  });

  test('a script that only waits for the start hears of it, and its exit finishes the file', async (context) => {
    const file = path.join(temporaryFolder(context), 'a.mp4');
    const waitFor = (event) => `new Promise((resolve) => recorder.register${event}Callback(resolve))`;
    const script = (output) => `
      const recorder = require('.');
      recorder.setMonitorSource('x11-monitor:0');
      (async () => {
        const outcome = Promise.race([${waitFor('ScreenRecordingStarted')}, ${waitFor('RecordingFailed')}]);
        recorder.startRecording(${JSON.stringify(output)}, 20, 640);
        console.log(typeof await outcome);
        process.exit();
      })();`;
    const env = { DISPLAY: server.display };
    const result = await runScript(context, script(file), { env });
    assert.deepEqual([result.status, result.stdout], [0, 'number\n'], result.stderr);
    decodeAll(file);
    const refused = await runScript(context, script('/missing/folder/a.mp4'), { env });
    assert.deepEqual([refused.status, refused.stdout], [0, 'string\n'], refused.stderr);
  });

  test('a missing folder reaches the failure listener, and the next recording works', async (context) => {
    const folder = temporaryFolder(context);
    forgetEvents();
    recorder.startRecording(path.join(folder, 'missing', 'a.mp4'), fps, 640);
    await waitUntil(() => events.failed.length > 0, 'the failure');
    assert.match(events.failed[0], /^avio_open failed/);
    assert.deepEqual([events.complete, events.started], [[], []]);
    assert.throws(() => recorder.stopRecording(), { message: 'ScreenRecorder.stop called while not recording' });
    const file = path.join(folder, 'b.mp4');
    await record(file, 640, () => sleep(200));
    decodeAll(file);
  });

  test('the pointer of a recording is there after it', async (context) => {
    await record(path.join(temporaryFolder(context), 'a.mp4'), 640, () => sleep(500));
    const { movement, clicks } = recorder.stopCursorTracking();
    assert.ok(movement.length > 0);
    assert.deepEqual(clicks, []);
    assert.ok(movement.every(({ timestamp }) => Math.abs(timestamp - Date.now()) < 60000));
    assert.deepEqual(recorder.stopCursorTracking().movement, movement);
    recorder.startCursorTracking();
    assert.deepEqual(recorder.stopCursorTracking(), { movement: [], clicks: [] });
    assert.deepEqual(recorder.stopKeyboardTracking(), []);
  });

  test('the overlay is a window of the screen', async (context) => {
    const file = path.join(temporaryFolder(context), 'overlay.mp4');
    server.paint([40, 90, 160]);
    assert.throws(() => recorder.updateOverlayPosition(0, 0, 1, 1), {
      message: 'updateOverlayPosition called while overlay is hidden',
    });
    recorder.showOverlay(100, 100, 50, 40);
    assert.equal(recorder.isOverlayVisible(), true);
    recorder.showOverlay(200.9, 150, 100, 80, 'text', 'text');
    await record(file, 640, () => sleep(300));
    recorder.hideOverlay();
    recorder.hideOverlay();
    assert.equal(recorder.isOverlayVisible(), false);
    assertNear(colourAt(file, { x: 250, y: 190, frame: 2 }), [255, 255, 255], 6, 'inside the overlay');
    assertNear(colourAt(file, { x: 400, y: 300, frame: 2 }), [40, 90, 160], 6, 'outside of it');
  });
});
