// What docs/troubleshooting.md advises where a call on X11 refuses: the message, the remedy, a recording.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { decodeAll, environmentWithoutDesktop, leaveDesktop, packageEntry, skipWithout, skipWithoutBuild, skipWithoutXorg, startProgram, startTwoMonitors, temporaryFolder, waitUntil } from './rig.mjs';

const skip = skipWithoutBuild || skipWithoutXorg || skipWithout('openbox', 'xev', 'ffmpeg', 'ffprobe');

describe('what a call refuses on X11, and its remedy', { skip, timeout: 240000 }, () => {
  const cleanups = [];
  const suite = { after: (cleanup) => cleanups.push(cleanup) };
  let server;
  let recorder;
  let file;
  const heard = { started: 0, complete: 0, failed: [] };

  before(async () => {
    server = await startTwoMonitors(suite);
    file = path.join(temporaryFolder(suite), 'a.mp4');
    leaveDesktop({ DISPLAY: server.display });
    ({ default: recorder } = await import(packageEntry));
    recorder.registerScreenRecordingStartedCallback(() => ++heard.started);
    recorder.registerRecordingFailedCallback((text) => heard.failed.push(text));
  });
  after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  });

  const refuses = (message, call) => assert.throws(call, { message });
  const begin = (fps = 10, width = 640) => {
    Object.assign(heard, { started: 0, complete: 0, failed: [] });
    recorder.startRecording(file, fps, width);
  };
  const started = () => waitUntil(() => heard.started > 0 || heard.failed.length > 0, 'the start');
  async function fails(message, ...options) {
    begin(...options);
    await waitUntil(() => heard.failed.length > 0, 'the failure');
    assert.ok(heard.failed[0].startsWith(message), heard.failed[0]);
    assert.throws(() => recorder.stopRecording());
  }
  async function records(...options) {
    begin(...options);
    await started();
    assert.deepEqual(heard.failed, []);
    await sleep(500);
    recorder.stopRecording();
    await waitUntil(() => heard.complete > 0, 'the completion');
    decodeAll(file);
  }
  const choose = (index = 0) => recorder.setMonitorSource(recorder.getMonitorDevices()[index].path);

  test('no source: setMonitorSource; no listener: a listener', async () => {
    refuses('startRecording requires monitor source via setMonitorSource', () => begin());
    refuses('getMonitorMaxResolution requires monitor source', () => recorder.getMonitorMaxResolution());
    refuses('getScreenSource requires monitor source via setMonitorSource', () => recorder.getScreenSource());
    choose();
    assert.equal(recorder.getScreenSource().width, 640);
    begin();
    await started();
    await sleep(500);
    recorder.stopRecording();
    await waitUntil(() => heard.failed.length > 0, 'the word');
    assert.deepEqual(heard.failed, ['invokeScreenRecordingComplete called without registerScreenRecordingCompleteCallback']);
    decodeAll(file);
    recorder.registerScreenRecordingCompleteCallback(() => ++heard.complete);
    await records();
  });

  test('a path that none of the list\'s is: the list\'s', async () => {
    refuses('setMonitorSource requires devicePath', () => recorder.setMonitorSource(''));
    for (const [path_, message] of [
      ['portal-monitor:7', 'monitor path must start with x11-monitor:'],
      ['x11-monitor:', 'monitor path requires output index'],
      ['x11-monitor:x', 'monitor path output index must be an integer'],
      ['x11-monitor:-1', 'monitor path output index must be non-negative'],
      ['x11-monitor:99', 'monitor output index out of range'],
      ['x11-monitor:5', 'monitor output is not connected'],
    ]) {
      recorder.setMonitorSource(path_);
      refuses(message, () => begin());
    }
    choose();
    await records();
  });

  test('a monitor that is switched off: xrandr --auto', async () => {
    choose(1);
    server.tool('xrandr', '--output', 'DUMMY1', '--off');
    refuses('monitor output has no active CRTC', () => recorder.getMonitorMaxResolution());
    refuses('monitor output has no active CRTC', () => begin());
    server.tool('xrandr', '--auto');
    server.tool('xsetroot', '-solid', '#285aa0');
    assert.ok(recorder.getMonitorMaxResolution().width > 0);
    await records();
  });

  test('a window that was closed: the list again', { skip: skipWithout('xdotool') }, async (context) => {
    const env = environmentWithoutDesktop({ DISPLAY: server.display });
    startProgram(context, 'openbox', [], { env });
    await waitUntil(() => spawnSync('xdotool', ['get_num_desktops'], { env }).status === 0, 'the window manager');
    const open = (name) => startProgram(context, 'xev', ['-name', name, '-geometry', '200x150'], { env });
    // A window that vanishes while it is looked at: try again.
    const listed = (name) => waitUntil(() => {
      try {
        return recorder.getWindowDevices(0).find(({ title }) => title === name) ?? 'none';
      } catch (error) {
        assert.match(error.message, /^XGetWindowAttributes failed for window/);
        return undefined;
      }
    }, name);
    const first = open('First');
    const window = await waitUntil(async () => {
      const found = await listed('First');
      return found === 'none' ? undefined : found;
    }, 'the window');
    refuses('setWindowSource requires positive windowId', () => recorder.setWindowSource(0));
    recorder.setWindowSource(window.windowId);
    await records();
    first.kill();
    await waitUntil(async () => (await listed('First')) === 'none', 'the end of the window');
    refuses('getMonitorMaxResolution window source is invalid', () => recorder.getMonitorMaxResolution());
    refuses('getScreenSource window source is invalid', () => recorder.getScreenSource());
    refuses('X11WindowFrameSource window is not available', () => begin());
    open('Second');
    recorder.setWindowSource((await waitUntil(async () => {
      const found = await listed('Second');
      return found === 'none' ? undefined : found;
    }, 'the other window')).windowId);
    await records();
    choose();
  });

  test('values out of range: those in it', async () => {
    const first = file;
    file = '';
    refuses('ScreenRecorder.start requires outputPath', () => begin());
    file = first;
    refuses('ScreenRecorder.start requires fps > 0', () => begin(0));
    refuses('ScreenRecorder.start requires targetWidth > 0', () => begin(10, 0));
    assert.throws(() => recorder.startRecording(file, 10, 640, { presets: 'fast' }), /^Error: startRecording options: /);
    assert.throws(() => recorder.setMonitorSource(3), { message: 'A string was expected' });
    await fails('applyEvenScaledCaptureDimensions computed invalid capture height', 10, 1);
    await fails('applyEvenScaledCaptureDimensions capture height must be even for H.264', 10, 2);
    await records();
  });

  test('a file that can\'t be made: another', async () => {
    const first = file;
    file = '/nowhere/at/all.mp4';
    await fails('avio_open failed');
    file = path.dirname(first);
    await fails('avio_open failed');
    file = first;
    await records();
  });

  test('the camera\'s file is another, and no camera is none', async () => {
    recorder.setCameraSource('/dev/video99', file, '', '');
    refuses('startRecording requires another outputPath than the camera\'s', () => begin());
    recorder.setCameraSource('/dev/video99', `${file}.camera.mp4`, '', '');
    begin();
    await waitUntil(() => heard.started > 0 && heard.failed.length > 0, 'the start and the camera\'s failure');
    assert.deepEqual(heard.failed, ['camera recording failed: open failed for camera device: No such file or directory']);
    // The screen's recording goes on.
    recorder.stopRecording();
    await waitUntil(() => heard.complete > 0, 'the completion');
    decodeAll(file);
    refuses('setCameraSource requires devicePath', () => recorder.setCameraSource('', '', '', ''));
    recorder.setCameraSource('none', '', '', '');
    await records();
  });

  test('at the wrong time: at the right one', async () => {
    begin();
    await started();
    refuses('startRecording called while already recording', () => recorder.startRecording(file, 10, 640));
    recorder.stopRecording();
    for (const [name, call] of [['stop', 'stopRecording'], ['pause', 'pauseRecording'], ['resume', 'resumeRecording']]) {
      refuses(`ScreenRecorder.${name} called while not recording`, () => recorder[call]());
    }
    refuses('updateOverlayPosition called while overlay is hidden', () => recorder.updateOverlayPosition(1, 1, 20, 20));
    assert.throws(() => recorder.showOverlay(1, 1, 0, 20), /requires positive width and height$/);
    recorder.showOverlay(1, 1, 20, 20);
    recorder.updateOverlayPosition(2, 2, 20, 20);
    recorder.hideOverlay();
    await records();
  });

  test('no sound device: none, and the list\'s kinds', async () => {
    refuses('setAudioDevice requires path', () => recorder.setAudioDevice(''));
    assert.throws(() => recorder.getAudioDevices(3), { message: 'listPipeWireAudioDevices type must be 0 (output) or 1 (input)' });
  });

  test('an X server that ended: a new process', async (context) => {
    const script = `
      const recorder = require('@pelora/media-recorder');
      process.stdin.once('data', () => {
        try { recorder.getMonitorDevices(); console.log('listed'); } catch (error) { console.log(error.message); }
        process.exit(0);
      });
      console.log('loaded');`;
    const gone = await startTwoMonitors(context);
    const child = startProgram(context, process.execPath, ['-e', script],
      { cwd: path.dirname(path.dirname(packageEntry)), env: environmentWithoutDesktop({ DISPLAY: gone.display }), stdio: ['pipe', 'pipe', 'pipe'] });
    await waitUntil(() => child.output.stdout === 'loaded\n', 'the module');
    await gone.end();
    child.stdin.write('go\n');
    assert.equal((await child.ended).stdout, 'loaded\nX server connection lost\n');
    await records();
  });
});
