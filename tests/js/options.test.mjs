// The options of a recording: read strictly where they are an object, ignored where they are not.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import vm from 'node:vm';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  leaveDesktop,
  loadFake,
  packageEntry,
  skipWithout,
  skipWithoutBuild,
  skipWithoutFake,
  startXvfb,
  temporaryFolder,
  waitUntil,
} from './rig.mjs';

describe('the options of startRecording', { skip: skipWithoutFake, timeout: 20000 }, () => {
  const recorder = skipWithoutFake ? undefined : loadFake();

  // What the backend was told beside file, frames a second and width.
  function told(options) {
    recorder.getMonitorDevices();
    recorder.startRecording('a.mp4', 30, 640, options);
    const notes = recorder.getMonitorDevices().map((record) => record.path);
    assert.equal(notes[0], 'startRecording|a.mp4|30|640');
    return notes[1]?.replace(/^options /, '');
  }

  class Mine { cursor = true; }
  const ignored = [undefined, null, 7, 'cursor', true, [], [{ cursor: true }], () => {}, new Date(), new Mine(),
    Object.create({ cursor: true }), Symbol('x')];
  for (const [index, value] of ignored.entries()) {
    test(`anything but a plain object is ignored, ${index}`, () => assert.equal(told(value), undefined));
  }

  const accepted = [
    [{}, undefined],
    [{ cursor: undefined, area: undefined, audio: undefined }, undefined],
    [{ cursor: true }, 'cursor'],
    [Object.assign(Object.create(null), { cursor: true }), 'cursor'],
    [{ cursor: false, cameraPauses: false, overload: 'late', preset: 'medium', crf: 23 }, undefined],
    [{ area: { x: 0, y: 2, width: 1, height: 2147483647 } }, 'area 0 2 1 2147483647'],
    [{ preset: 'ultrafast' }, 'preset ultrafast'],
    [{ preset: 'placebo', crf: 0 }, 'preset placebo crf 0'],
    [{ crf: 51 }, 'crf 51'],
    [{ crf: 18.5 }, 'crf 18.5'],
    [{ audio: [] }, 'audio'],
    [{ audio: '' }, 'audio'],
    [{ audio: 'p' }, 'audio [p 0]'],
    [{ audio: { path: 'p', gain: -6.5 } }, 'audio [p -6.5]'],
    [{ audio: ['p', { path: 'q', gain: 60 }] }, 'audio [p 0] [q 60]'],
    [{ overload: 'skip' }, 'skip'],
    [{ camera: { path: '/dev/video0', file: 'c.mp4' } }, 'camera /dev/video0 c.mp4 0 0 0'],
    [{ camera: { path: 'v', file: 'c', width: 1, height: 2, fps: 3 }, cameraPauses: true }, 'camera v c 1 2 3 cameraPauses'],
  ];
  for (const [options, expected] of accepted) {
    test(`${JSON.stringify(options)} is understood`, () => assert.equal(told(options), expected));
  }

  test('a plain object of another realm is one', () => {
    assert.equal(told(vm.runInNewContext('({ cursor: true })')), 'cursor');
  });

  const area = { x: 0, y: 0, width: 2, height: 2 };
  const boolean = 'must be true or false';
  const shape = 'must be { x, y, width, height }';
  const sound = 'must be a path, { path, gain } or a list of these';
  const camera = 'must be { path, file, width, height, fps }';
  const preset = 'preset must be one of libx264\'s presets, from "ultrafast" to "placebo"';
  const refused = [
    [{ Cursor: true }, 'unknown option "Cursor"'],
    [{ cursor: true, fps: 3 }, 'unknown option "fps"'],
    [{ nothing: undefined }, 'unknown option "nothing"'],
    [{ 0: 1 }, 'unknown option "0"'],
    [{ cursor: 1 }, `cursor ${boolean}`],
    [{ cursor: null }, `cursor ${boolean}`],
    [{ cameraPauses: 'yes' }, `cameraPauses ${boolean}`],
    [{ area: 3 }, `area ${shape}`],
    [{ area: null }, `area ${shape}`],
    [{ area: [0, 0, 2, 2] }, `area ${shape}`],
    [{ area: { x: 0, y: 0, width: 2 } }, `area ${shape}`],
    [{ area: { ...area, z: 1 } }, 'unknown option "area.z"'],
    [{ area: { ...area, x: -1 } }, 'area.x must be a whole number from 0'],
    [{ area: { ...area, y: '0' } }, 'area.y must be a whole number from 0'],
    [{ area: { ...area, y: 0.5 } }, 'area.y must be a whole number from 0'],
    [{ area: { ...area, width: 0 } }, 'area.width must be a whole number from 1'],
    [{ area: { ...area, height: NaN } }, 'area.height must be a whole number from 1'],
    [{ area: { ...area, height: 2147483648 } }, 'area.height must be a whole number from 1'],
    [{ preset: 'Medium' }, preset],
    [{ preset: 1 }, preset],
    [{ crf: -0.1 }, 'crf must be a number from 0 to 51'],
    [{ crf: 51.1 }, 'crf must be a number from 0 to 51'],
    [{ crf: '23' }, 'crf must be a number from 0 to 51'],
    [{ crf: NaN }, 'crf must be a number from 0 to 51'],
    [{ audio: null }, `audio ${sound}`],
    [{ audio: {} }, `audio ${sound}`],
    [{ audio: [[]] }, `audio[0] ${sound}`],
    [{ audio: ['p', ''] }, `audio[1] ${sound}`],
    [{ audio: ['p', { path: 'q', gain: 61 }] }, 'audio[1].gain must be a number of decibels from -60 to 60'],
    [{ audio: { path: 'q', level: 1 } }, 'unknown option "audio.level"'],
    [{ audio: { path: 3 } }, 'audio.path must be a path'],
    [{ audio: 'p\0q' }, 'audio must be a text without NUL'],
    [{ overload: 'drop' }, 'overload must be "late" or "skip"'],
    [{ overload: true }, 'overload must be "late" or "skip"'],
    [{ camera: '/dev/video0' }, `camera ${camera}`],
    [{ camera: { path: '/dev/video0' } }, `camera ${camera} with at least path and file`],
    [{ camera: { path: 'v', file: 'c', fps: 0 } }, 'camera.fps must be a whole number from 1'],
    [{ camera: { path: 'v', file: 'c\0d' } }, 'camera.file must be a text without NUL'],
  ];
  for (const [options, reason] of refused) {
    test(`${JSON.stringify(options)} is refused: ${reason}`, () => {
      recorder.getMonitorDevices();
      assert.throws(() => recorder.startRecording('a.mp4', 30, 640, options), (error) => {
        assert.equal(error.message, `startRecording options: ${reason}`);
        assert.equal(Object.getPrototypeOf(error), Error.prototype);
        return true;
      });
      assert.deepEqual(recorder.getMonitorDevices(), [], 'nothing was started');
    });
  }

  test('what a getter throws is passed on', () => {
    const options = { get cursor() { throw new RangeError('mine'); } };
    assert.throws(() => recorder.startRecording('a.mp4', 30, 640, options), new RangeError('mine'));
  });
});

const skip = skipWithoutBuild || skipWithout('Xvfb', 'ffprobe');
describe('an encoder\'s options', { skip, timeout: 120000 }, () => {
  const cleanups = [];
  after(async () => {
    for (const cleanup of cleanups.reverse()) {
      await cleanup();
    }
  });
  let recorder;
  let complete = 0;
  before(async () => {
    const server = await startXvfb({ after: (cleanup) => cleanups.push(cleanup) });
    leaveDesktop({ DISPLAY: server.display });
    ({ default: recorder } = await import(packageEntry));
    recorder.registerScreenRecordingCompleteCallback(() => { complete += 1; });
  });

  // What libx264 writes of itself into each file.
  async function settingsOf(t, options) {
    const file = path.join(temporaryFolder(t), 'a.mp4');
    recorder.setMonitorSource(recorder.getMonitorDevices()[0].path);
    const before = complete;
    recorder.startRecording(file, 20, 640, options);
    await sleep(400);
    recorder.stopRecording();
    await waitUntil(() => complete > before, 'the end');
    assert.equal(spawnSync('ffprobe', ['-v', 'error', file]).status, 0);
    const settings = /options: [\x20-\x7e]+/.exec(readFileSync(file, 'latin1'))[0];
    return Object.fromEntries(settings.split(' ').map((word) => word.split('=')));
  }

  test('nothing said is medium and 23', async (t) => {
    const { crf, subme, me } = await settingsOf(t);
    assert.deepEqual({ crf, subme, me }, { crf: '23.0', subme: '7', me: 'hex' });
  });

  // Neither device exists: what refuses them is what opens them, one after the other.
  for (const [audio, reason] of [
    [['pipewire-audio:1', 'pipewire-audio:2x'], 'audio device path node id must be an unsigned integer'],
    [{ path: 'no device', gain: -3 }, 'audio device path must start with pipewire-audio:'],
  ]) {
    test(`${JSON.stringify(audio)} reaches the recorder`, async (t) => {
      let failure;
      recorder.registerRecordingFailedCallback((message) => { failure = message; });
      recorder.setMonitorSource(recorder.getMonitorDevices()[0].path);
      recorder.startRecording(path.join(temporaryFolder(t), 'a.mp4'), 20, 640, { audio });
      await waitUntil(() => failure !== undefined, 'the failure');
      assert.equal(failure, reason);
    });
  }

  test('preset and crf reach the encoder', async (t) => {
    const { crf, subme, me } = await settingsOf(t, { preset: 'ultrafast', crf: 31.5 });
    assert.deepEqual({ crf, subme, me }, { crf: '31.5', subme: '0', me: 'dia' });
  });

  // No machine grabs a screen a thousand times a second.
  for (const [overload, jumps] of [['late', false], ['skip', true]]) {
    test(`with overload '${overload}' pictures ${jumps ? 'are' : 'aren\'t'} left out`, async (t) => {
      const file = path.join(temporaryFolder(t), 'a.mp4');
      recorder.setMonitorSource(recorder.getMonitorDevices()[0].path);
      const before = complete;
      recorder.startRecording(file, 1000, 640, { overload, preset: 'ultrafast' });
      await sleep(600);
      recorder.stopRecording();
      await waitUntil(() => complete > before, 'the end');
      const probed = spawnSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=pts_time',
        '-of', 'csv=p=0', file], { encoding: 'utf8' });
      const places = probed.stdout.trim().split(/[\s,]+/).map((seconds) => Math.round(1000 * seconds));
      assert.ok(places.length > 1, `${places.length} pictures`);
      assert.equal(places.some((place, index) => index > 0 && place > places[index - 1] + 1), jumps, places.join(' '));
    });
  }
});
