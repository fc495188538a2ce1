// What docs/troubleshooting.md advises on Wayland: the message, the remedy, a recording. The portal is the real
// one, the dialog's answers are told to it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { decodeAll, leaveDesktop, packageEntry, runScript, skipWithout, skipWithoutBuild, skipWithoutPortal, startPortalDesktop, startXvfb, temporaryFolder, waitUntil } from './rig.mjs';

const skip = skipWithoutBuild || skipWithoutPortal || skipWithout('Xvfb', 'ffmpeg', 'ffprobe');

describe('what is refused on Wayland, and its remedy', { skip, timeout: 240000 }, () => {
  const cleanups = [];
  const suite = { after: (cleanup) => cleanups.push(cleanup) };
  let desktop;
  let recorder;
  let file;
  const heard = { started: 0, complete: 0, failed: [] };

  before(async () => {
    desktop = await startPortalDesktop();
    cleanups.push(() => desktop.end());
    file = path.join(temporaryFolder(suite), 'a.mp4');
    leaveDesktop({ ...desktop.env, WAYLAND_DISPLAY: 'wayland-test' });
    ({ default: recorder } = await import(packageEntry));
    recorder.registerScreenRecordingStartedCallback(() => ++heard.started);
    recorder.registerScreenRecordingCompleteCallback(() => ++heard.complete);
    recorder.registerRecordingFailedCallback((text) => heard.failed.push(text));
  });
  after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  });

  const refuses = (message, call) => assert.throws(call, { message });
  async function begin() {
    Object.assign(heard, { started: 0, complete: 0, failed: [] });
    recorder.startRecording(file, 20, 640);
    await waitUntil(async () => {
      await desktop.tell('solid 200 40 40 5 6').catch(() => {});
      return heard.started > 0 || heard.failed.length > 0;
    }, 'the start');
  }
  async function end() {
    await sleep(500);
    recorder.stopRecording();
    await waitUntil(() => heard.complete > 0, 'the completion');
    assert.deepEqual(heard.failed, []);
    decodeAll(file);
  }
  async function recordsAfterSharing() {
    await desktop.tell('monitor');
    await recorder.reselectCaptureSource('monitor');
    recorder.setMonitorSource(recorder.getMonitorDevices()[0].path);
    await begin();
    await end();
  }

  test('a dialog that is cancelled, fails or shares nothing: ask again', async () => {
    for (const [answer, message] of [
      ['cancel', /^xdp_session_start_finish failed: .*cancel/i],
      ['fail', /^xdp_session_start_finish failed: .*failed/i],
      ['empty', /^(xdp_session_open_pipewire_remote failed|portal screencast session returned no PipeWire streams)/],
    ]) {
      await desktop.tell(answer);
      await assert.rejects(recorder.reselectCaptureSource('monitor'), ({ message: said }) => message.test(said) || assert.fail(said));
    }
    await assert.rejects(async () => recorder.reselectCaptureSource('screen'), { message: 'reselectCaptureSource kind must be monitor or window' });
    await recordsAfterSharing();
  });

  test('nothing is shared, or no longer: reselectCaptureSource', async () => {
    refuses('setMonitorSource requires an active portal session', () => recorder.setMonitorSource('portal-monitor:1'));
    refuses('setWindowSource requires an active portal session', () => recorder.setWindowSource(1));
    refuses('startRecording requires portal session; call setMonitorSource first', () => recorder.startRecording(file, 20, 640));
    await recordsAfterSharing();
    refuses('startRecording requires portal session; call setMonitorSource first', () => recorder.startRecording(file, 20, 640));
  });

  test('another kind than was shared: the call for that kind', async () => {
    await desktop.tell('window');
    await recorder.reselectCaptureSource('monitor');
    const [window] = recorder.getWindowDevices(0);
    refuses('setMonitorSource portal stream is not a monitor', () => recorder.setMonitorSource(`portal-monitor:${window.windowId}`));
    recorder.setWindowSource(window.windowId);
    await begin();
    await end();
    await desktop.tell('monitor');
    await recorder.reselectCaptureSource('window');
    const [monitor] = recorder.getMonitorDevices();
    refuses('setWindowSource portal stream is not a window', () => recorder.setWindowSource(Number(monitor.path.split(':')[1])));
    for (const [path_, message] of [
      ['x11-monitor:0', 'monitor path must start with portal-monitor:'],
      ['portal-monitor:', 'monitor path requires portal stream node id'],
      ['portal-monitor:x', 'monitor path node id must be an unsigned integer'],
      ['portal-monitor:999999', 'setMonitorSource portal stream node id is not in active session'],
    ]) {
      refuses(message, () => recorder.setMonitorSource(path_));
    }
    recorder.setMonitorSource(monitor.path);
    await begin();
    await assert.rejects(async () => recorder.reselectCaptureSource('monitor'), { message: 'cannot reselect portal source while recording' });
    await end();
    await recordsAfterSharing();
  });

  test('sharing that ends: share again', async () => {
    await desktop.tell('monitor');
    await recorder.reselectCaptureSource('monitor');
    recorder.setMonitorSource(recorder.getMonitorDevices()[0].path);
    await begin();
    await desktop.tell('close');
    await waitUntil(() => heard.failed.length > 0, 'the failure');
    assert.match(heard.failed[0], /^PipeWireFrameSource lost its portal stream: sharing ended/);
    assert.throws(() => recorder.stopRecording());
    decodeAll(file);
    await recordsAfterSharing();
  });

  test('a sound device that none of the list\'s is: the list\'s', async () => {
    const speakers = spawnSync('pw-cli', ['create-node', 'adapter',
      '{ factory.name=support.null-audio-sink node.name=speakers media.class=Audio/Sink object.linger=true audio.position=[FL FR] }'],
      { env: { ...process.env, ...desktop.env }, encoding: 'utf8' });
    assert.equal(speakers.status, 0, speakers.stderr);
    refuses('listPipeWireAudioDevices type must be 0 (output) or 1 (input)', () => recorder.getAudioDevices(3));
    const device = await waitUntil(() => recorder.getAudioDevices(0)[0], 'the device');
    const share = async () => {
      await desktop.tell('monitor');
      await recorder.reselectCaptureSource('monitor');
      recorder.setMonitorSource(recorder.getMonitorDevices()[0].path);
    };
    for (const [path_, message] of [
      ['speakers', 'audio device path must start with pipewire-audio:'],
      ['pipewire-audio:', 'audio device path requires node id'],
      ['pipewire-audio:x', 'audio device path node id must be an unsigned integer'],
      ['pipewire-audio:999999', 'PipeWireAudioCapture timed out waiting for stream'],
    ]) {
      recorder.setAudioDevice(path_);
      await share();
      let said;
      try {
        await begin();
        said = heard.failed[0];
      } catch (error) {
        said = error.message;
      }
      assert.equal(said, message);
      assert.throws(() => recorder.stopRecording());
    }
    recorder.setAudioDevice(device.path);
    await share();
    await begin();
    await end();
  });

  test('a session that is forced or has no portal: the variable unset, the bus named', async (context) => {
    const { display } = await startXvfb(context);
    const load = async (env) => (await runScript(context, `
      try { require('@pelora/media-recorder'); console.log('loaded'); } catch (error) { console.log(error.message); }`, { env })).stdout.trim();
    const wayland = { WAYLAND_DISPLAY: 'wayland-test' };
    const nobody = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' };
    assert.match(await load({ ...wayland, ...nobody }), /^WAYLAND_DISPLAY is set but xdg-desktop-portal is not available/);
    assert.equal(await load({ ...wayland, ...desktop.env }), 'loaded');
    const forced = { PELORA_LINUX_SESSION: 'wayland-portal' };
    assert.equal(await load({ ...wayland, ...nobody, ...forced }), 'PELORA_LINUX_SESSION=wayland-portal but xdg-desktop-portal is not available');
    assert.equal(await load({ ...wayland, ...desktop.env, ...forced }), 'loaded');
    assert.equal(await load({ DISPLAY: display, ...forced }), 'PELORA_LINUX_SESSION=wayland-portal requires WAYLAND_DISPLAY');
    assert.equal(await load({ DISPLAY: display }), 'loaded');
    const x11 = { PELORA_LINUX_SESSION: 'x11' };
    assert.match(await load({ ...wayland, ...desktop.env, ...x11 }), /^PELORA_LINUX_SESSION=x11 requires DISPLAY/);
    assert.equal(await load({ ...wayland, ...desktop.env }), 'loaded');
    assert.equal(await load({ DISPLAY: ':59999', ...x11 }), 'PELORA_LINUX_SESSION=x11 but XOpenDisplay failed; verify X11 connectivity');
    assert.equal(await load({ DISPLAY: display, ...x11 }), 'loaded');
    assert.equal(await load({ DISPLAY: ':59999' }), 'DISPLAY is set but XOpenDisplay failed; verify X11 connectivity');
    assert.equal(await load({ DISPLAY: display }), 'loaded');
  });
});
