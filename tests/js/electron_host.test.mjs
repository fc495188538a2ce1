// In a host like Electron, whose own FFmpeg and allocator stand in front of the system's: everything is
// recorded as elsewhere, and nothing of FFmpeg is ever called in it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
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
    const speakers = spawnSync('pw-cli', ['create-node', 'adapter',
      '{ factory.name=support.null-audio-sink node.name=speakers media.class=Audio/Sink object.linger=true audio.position=[FL FR] }'],
      { env: { ...process.env, ...desktop.env }, encoding: 'utf8' });
    assert.equal(speakers.status, 0, speakers.stderr);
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
      recorder.stopRecording();`);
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
      recorder.stopRecording();`);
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

  // As docs/electron.md tells: the example and this package, packed by the pattern of a packager's settings.
  const page = readFileSync(path.join(root, 'docs', 'electron.md'), 'utf8');
  const require = createRequire(import.meta.url);
  async function packaged(context, unpack) {
    const source = path.join(temporaryFolder(context), 'app');
    const installed = path.join(source, 'node_modules', '@pelora', 'media-recorder');
    const native = path.relative(root, require('../../lib/loader.cjs').nativeFile());
    for (const part of ['package.json', 'lib', native]) {
      cpSync(path.join(root, part), path.join(installed, part), { recursive: true });
    }
    cpSync(path.join(root, 'examples', 'electron-main.cjs'), path.join(source, 'main.cjs'));
    writeFileSync(path.join(source, 'package.json'), JSON.stringify({ name: 'app', version: '1.0.0', main: 'main.cjs' }));
    const archive = path.join(temporaryFolder(context), 'resources', 'app.asar');
    mkdirSync(path.dirname(archive));
    await require('@electron/asar').createPackageWithOptions(source, archive, { unpack });
    // Nothing of what was packed is left where it could be found by chance.
    renameSync(source, `${source}.gone`);
    return archive;
  }
  const runPackaged = async (context, archive, script) => {
    const rig = path.join(root, 'tests', 'rig', 'electron_host');
    const scratch = temporaryFolder(context);
    const ended = await startProgram(context, host,
      ['--require', path.join(rig, 'asar.cjs'), '--require', path.join(rig, 'electron.cjs'), '-e', `
        const { readFileSync } = require('fs');
        const electron = require('electron');
        const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
        require(process.env.ASAR_ARCHIVE);
        (async () => { await sleep(0); ${script} })()`],
      {
        env: environmentWithoutDesktop({
          ...env, ASAR_ARCHIVE: archive, ASAR_LIBRARY: require.resolve('@electron/asar'), TMPDIR: scratch,
        }),
        cwd: path.dirname(archive),
      }).ended;
    assert.deepEqual(readdirSync(scratch), [], 'nothing was unpacked that stays');
    return ended;
  };
  const patterns = [
    ['electron-builder', /"asarUnpack": \["([^"]+)"\]/.exec(page)[1]],
    ['Electron Forge', /asar: \{ unpack: '([^']+)' \}/.exec(page)[1]],
  ];
  for (const [packager, unpack] of patterns) {
    test(`an application in app.asar, unpacked as ${packager} is told, records`, async (context) => {
      const archive = await packaged(context, unpack);
      const file = path.join(temporaryFolder(context), 'a.mp4');
      const { status, stdout, stderr } = await runPackaged(context, archive, `
        const startedAt = await electron.invoke('recorder:start', ${JSON.stringify(file)});
        await sleep(1500);
        const maps = readFileSync('/proc/self/maps', 'utf8');
        const { file: film, clicks } = await electron.invoke('recorder:stop');
        console.log(JSON.stringify({ film, clicks, started: startedAt > 1e12, native: /\\S*MediaRecorder\\.node/.exec(maps)[0] }));`);
      assert.equal(status, 0, stderr);
      const { native, ...said } = JSON.parse(stdout);
      assert.deepEqual(said, { film: file, clicks: [], started: true });
      assert.ok(native.startsWith(`${archive}.unpacked/node_modules/@pelora/media-recorder/`), native);
      decodeAll(file);
      assert.ok(probeVideo(file).frames >= 5, `${probeVideo(file).frames} frames`);
    });
  }

  test('an application in app.asar tells its window why nothing is recorded', async (context) => {
    const archive = await packaged(context, patterns[0][1]);
    const { status, stdout, stderr } = await runPackaged(context, archive, `
      await electron.invoke('recorder:start', '/nowhere/at/all.mp4').catch((error) => console.log(error.message));`);
    assert.equal(status, 0, stderr);
    assert.match(stdout, /^Error invoking remote method 'recorder:start': RecorderError: avio_open failed/);
  });
});
