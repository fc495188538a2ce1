// In a host like Electron, whose own FFmpeg and allocator stand in front of the system's: everything is
// recorded as elsewhere, and nothing of FFmpeg is ever called in it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  decodeAll,
  environmentWithoutDesktop,
  probeVideo,
  root,
  skipWithout,
  skipWithoutBuild,
  skipWithoutPortal,
  startPortalDesktop,
  startProgram,
  startXvfb,
  temporaryFolder,
} from './rig.mjs';

const toneSource = path.join(root, 'build', 'dev', 'tests', 'rig', 'rig_tone_source');
const make = path.join(root, 'tests', 'rig', 'electron_host', 'make');
const made = spawnSync(make, { encoding: 'utf8', timeout: 240000 });
if (made.status !== 0 && made.status !== 77) {
  throw new Error(`${make}: ${made.status} ${made.stderr}`);
}
const host = made.stdout.trim();
const skip = skipWithoutBuild || skipWithoutPortal || skipWithout('Xvfb', 'ffmpeg', 'ffprobe') ||
  (made.status === 77 && made.stderr.trim()) ||
  (!existsSync(toneSource) && 'rig_tone_source is not built: cmake --build --preset dev');

const prelude = `
  const { readFileSync } = require('fs');
  const recorder = require('@pelora/media-recorder');
  recorder.registerScreenRecordingCompleteCallback((file) => console.log('complete', file));
  recorder.registerRecordingFailedCallback((text) => console.log('failed', text));
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const start = (file) => {
    const started = new Promise((resolve) => recorder.registerScreenRecordingStartedCallback(resolve));
    recorder.setMonitorSource(recorder.getMonitorDevices()[0].path);
    recorder.startRecording(file, 20, 640);
    return started;
  };
  const libraries = () => [...new Set(readFileSync('/proc/self/maps', 'utf8').match(/[^/]*\\.(so|node)\\b.*/g))];
`;

describe('a host with an FFmpeg and an allocator of its own', { skip, timeout: 300000 }, () => {
  const cleanups = [];
  const suite = { after: (cleanup) => cleanups.push(cleanup) };
  let env;

  before(async () => {
    const desktop = await startPortalDesktop();
    cleanups.push(() => desktop.end());
    const server = await startXvfb(suite);
    env = { ...desktop.env, DISPLAY: server.display };
    startProgram(suite, toneSource, ['--name', 'microphone'], {
      env: { ...process.env, ...desktop.env, PIPEWIRE_CONFIG_NAME: 'client-rt.conf' },
    });
  });
  after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  });

  const run = (context, script) =>
    startProgram(context, host, ['-e', `${prelude}(async () => { ${script} })()`], {
      env: environmentWithoutDesktop(env),
      cwd: root,
    }).ended;

  test('comes up with them in front of the system\'s', async (context) => {
    const { status, stdout, stderr } = await run(context, 'console.log(JSON.stringify(libraries()))');
    assert.equal(status, 0, stderr);
    const libraries = JSON.parse(stdout);
    for (const expected of [/^libffmpeg\.so/, /^libmimalloc\.so/, /^libnode\.so/, /^MediaRecorder\.node/]) {
      assert.ok(libraries.some((name) => expected.test(name)), `${expected} in ${libraries}`);
    }
  });

  test('records the screen with sound, and loads nothing of FFmpeg\'s', async (context) => {
    const file = path.join(temporaryFolder(context), 'a.mp4');
    const { status, stdout, stderr } = await run(context, `
      while (recorder.getAudioDevices(1).length === 0) await sleep(50);
      recorder.setAudioDevice(recorder.getAudioDevices(1)[0].path);
      await start(${JSON.stringify(file)});
      await sleep(2000);
      console.log('libraries', libraries().filter((name) => /^lib(av|sw|postproc|x264)/.test(name)).join(' '));
      recorder.stopRecording();
      await sleep(100);`);
    assert.equal(status, 0, stderr);
    assert.equal(stdout, `libraries \ncomplete ${file}\n`, stderr);
    decodeAll(file);
    assert.ok(probeVideo(file).frames >= 30, `${probeVideo(file).frames} frames`);
    const sound = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-map', '0:a', '-f', 's16le', '-'], {
      maxBuffer: 1 << 26,
    });
    assert.equal(sound.status, 0, String(sound.stderr));
    assert.ok(sound.stdout.some((byte) => byte !== 0), 'the tone is heard');
  });

  test('hears of a failure, and records afterwards', async (context) => {
    const file = path.join(temporaryFolder(context), 'a.mp4');
    const { status, stdout, stderr } = await run(context, `
      const failed = new Promise((resolve) => recorder.registerRecordingFailedCallback((text) => {
        console.log('failed', text);
        resolve();
      }));
      recorder.setMonitorSource(recorder.getMonitorDevices()[0].path);
      recorder.startRecording('/nowhere/at/all.mp4', 20, 640);
      await failed;
      try { recorder.stopRecording(); } catch {}
      await start(${JSON.stringify(file)});
      await sleep(500);
      recorder.stopRecording();
      await sleep(100);`);
    assert.equal(status, 0, stderr);
    assert.match(stdout, /^failed avio_open failed.*\ncomplete .*a\.mp4\n$/, stderr);
    decodeAll(file);
  });

  test('leaves a finished file when it exits in mid-recording', async (context) => {
    const file = path.join(temporaryFolder(context), 'a.mp4');
    const { status, stderr } = await run(context, `
      await start(${JSON.stringify(file)});
      await sleep(1000);
      process.exit(3);`);
    assert.equal(status, 3, stderr);
    decodeAll(file);
    assert.ok(probeVideo(file).frames >= 10, `${probeVideo(file).frames} frames`);
  });
});
