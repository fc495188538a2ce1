// record() and the sources, above a backend that does what a test tells it.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { existsSync, readdirSync, readlinkSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { afterEach, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { pathToFileURL } from 'node:url';
import { fakeModule, loadFake, patience, root, runScript, skipWithoutFake, temporaryFolder, waitUntil } from './rig.mjs';

const options = { skip: skipWithoutFake, timeout: 20000 * patience };
const require = createRequire(import.meta.url);
const { createLayer } = require(path.join(root, 'lib', 'layer.js'));
const native = skipWithoutFake ? undefined : loadFake();
const { record: recordOnly, sources, permissions, session, RecorderError, Recording } = createLayer(() => fakeModule);

native?.setMonitorSource('records');
// A test that failed leaves no recording to the next one.
let latest;
const record = async (options) => { latest = await recordOnly(options); return latest; };
afterEach(() => latest?.stop().catch(() => {}));
const notes = () => native.getAudioDevices(2).map((record) => record.path);
const tell = (command) => native.setMonitorSource(command);
const asyncDispose = Symbol.asyncDispose ?? Symbol.for('nodejs.asyncDispose');

function fileIn(context, name = 'a.mp4') {
  return path.join(temporaryFolder(context), name);
}

async function rejection(promise) {
  const error = await promise.then(() => assert.fail('it resolved'), (reason) => reason);
  assert.ok(error instanceof RecorderError, error);
  assert.equal(error.name, 'RecorderError');
  return error;
}

test('record resolves with a recording that runs, and stop with what was recorded', options, async (context) => {
  const file = fileIn(context);
  const before = Date.now();
  const recording = await record({ file, keys: true });
  assert.ok(recording instanceof Recording);
  assert.equal(recording.state, 'recording');
  assert.equal(recording.file, file);
  assert.ok(recording.startedAt >= before && recording.startedAt <= Date.now());
  assert.deepEqual(recording.source, { kind: 'monitor', id: 'x11-monitor:0', title: 'first' });
  assert.equal(recording.fileSize, 17);
  const result = await recording.stop();
  assert.equal(recording.state, 'finished');
  const { startedAt, endedAt, movement, clicks, keys, pauses } = result;
  assert.equal(result.file, file);
  assert.equal(startedAt, recording.startedAt);
  assert.ok(endedAt >= startedAt);
  assert.deepEqual(pauses, []);
  assert.deepEqual(movement, [{ position: { x: 1.5, y: -2 }, state: 3, timestamp: 1732147200123 }]);
  assert.deepEqual(clicks, [
    { position: { x: 10, y: 20 }, amount: -1, type: 6, timestamp: 1732147200456 },
    { position: { x: 0, y: 0 }, amount: 0, type: 1, timestamp: 1 },
  ]);
  // The fake's keys are of 2024: typed before this recording began.
  assert.deepEqual(keys, []);
  assert.equal(await recording.stop(), result);
  assert.equal(await recording.finished, result);
});

test('what was chosen reaches the module, and what was not is off', options, async (context) => {
  const folder = temporaryFolder(context);
  const file = path.join(folder, 'a.mp4');
  notes();
  const first = await record({
    file: pathToFileURL(file), monitor: 'second', audio: 'pipewire-audio:7', fps: 25, width: 640, keys: true,
    camera: { device: 0, file: path.join(folder, 'c.mp4') },
  });
  assert.deepEqual(notes(), [
    'setMonitorSource|x11-monitor:1',
    'setCameraSource|none|||',
    'startKeyboardTracking',
    `startRecording|${file}|25|640`,
    `options audio [pipewire-audio:7 0] skip camera /dev/video0 ${path.join(folder, 'c.mp4')} 0 0 0`,
  ]);
  assert.deepEqual((await first.stop()).camera, { file: path.join(folder, 'c.mp4'), error: undefined });
  notes();
  const second = await record({ file, window: 'fenêtre' });
  assert.deepEqual(second.source, { kind: 'window', id: 7, title: 'Fenêtre — 窗' });
  assert.deepEqual(notes(), [
    'setWindowSource|7',
    'setCameraSource|none|||',
    `startRecording|${file}|30|2147483647`,
    'options audio skip',
  ]);
  await second.stop();
});

test('the options of a recording reach the module', options, async (context) => {
  const folder = temporaryFolder(context);
  const [file, film] = ['a.mp4', 'c.mp4'].map((name) => path.join(folder, name));
  for (const [wanted, expected] of [
    [{ cursor: true }, 'cursor audio skip'],
    [{ cursor: false, preset: 'medium', crf: 23, overload: 'late', cameraPauses: false }, 'audio'],
    [{ area: { x: 2, y: 4, width: 6, height: 8 } }, 'area 2 4 6 8 audio skip'],
    [{ preset: 'ultrafast', crf: 18.5 }, 'preset ultrafast crf 18.5 audio skip'],
    [{ overload: 'skip' }, 'audio skip'],
    [{ overload: undefined }, 'audio skip'],
    [{ camera: { device: '/dev/video3', file: film, width: 640, height: 480, fps: 15 }, cameraPauses: true },
      `audio skip camera /dev/video3 ${film} 640 480 15 cameraPauses`],
    [{ camera: { path: '/dev/video4', file: pathToFileURL(film), fps: undefined } }, `audio skip camera /dev/video4 ${film} 0 0 0`],
    [{ camera: { ...(await sources.cameras())[0], file: film } }, `audio skip camera /dev/video0 ${film} 0 0 0`],
  ]) {
    notes();
    await (await record({ file, ...wanted })).stop();
    assert.deepEqual(notes().filter((note) => note.startsWith('options')), [`options ${expected}`]);
  }
});

test('sound is named by what people know', options, async (context) => {
  const file = fileIn(context);
  for (const [audio, expected] of [
    ['desktop', '[audio|0 0]'],
    ['microphone', '[audio|1 0]'],
    [{ path: 'pipewire-audio:3', title: 'x' }, '[pipewire-audio:3 0]'],
    [{ path: 'microphone', gain: 6.5 }, '[audio|1 6.5]'],
    [['desktop', 'microphone'], '[audio|0 0] [audio|1 0]'],
    [['pipewire-audio:3', { path: 'desktop', gain: -12 }], '[pipewire-audio:3 0] [audio|0 -12]'],
    [[], ''],
    [undefined, ''],
    [null, ''],
    [false, ''],
  ]) {
    notes();
    await (await record({ file, audio })).stop();
    assert.ok(notes().includes(`options audio ${`${expected} skip`.trim()}`), expected);
  }
});

test('a signal and a URL of another realm are what they are here', options, async (context) => {
  const file = fileIn(context);
  const inner = new AbortController();
  const signal = {
    get aborted() { return inner.signal.aborted; },
    get reason() { return inner.signal.reason; },
    addEventListener: (...values) => inner.signal.addEventListener(...values),
    removeEventListener: (...values) => inner.signal.removeEventListener(...values),
  };
  const recording = await record({ file: { href: pathToFileURL(file).href }, signal });
  assert.equal(recording.file, file);
  inner.abort();
  assert.equal((await recording.finished).file, file);
});

test('what is not there is refused before anything begins', options, async (context) => {
  const file = fileIn(context);
  notes();
  for (const [wrong, code, message] of [
    [{ monitor: 2 }, 'ERR_NO_SOURCE', 'there is no monitor 2'],
    [{ monitor: 'DP-9' }, 'ERR_NO_SOURCE', 'there is no monitor DP-9'],
    [{ window: 12 }, 'ERR_NO_SOURCE', 'there is no window "12"'],
    [{ window: 'nothing of that name' }, 'ERR_NO_SOURCE', 'there is no window "nothing of that name"'],
    [{ camera: { device: 3, file } }, 'ERR_NO_SOURCE', 'there is no camera 3'],
    [{ monitor: 0, window: 7 }, 'ERR_INVALID_ARGUMENT', 'record requires a monitor or a window, not both'],
    [{ windo: 'Bank' }, 'ERR_INVALID_ARGUMENT', 'record has no option "windo"'],
    [{ monitor: {} }, 'ERR_INVALID_ARGUMENT', 'record requires monitor as an index or a path'],
    [{ fps: 29.97 }, 'ERR_INVALID_ARGUMENT', 'record requires fps as a whole number above 0'],
    [{ fps: '30' }, 'ERR_INVALID_ARGUMENT', 'record requires fps as a whole number above 0'],
    [{ width: 0 }, 'ERR_INVALID_ARGUMENT', 'record requires width as a whole number above 0'],
    [{ file: '' }, 'ERR_INVALID_ARGUMENT', 'record requires file'],
    [{ file: 5 }, 'ERR_INVALID_ARGUMENT', 'record requires file'],
    [{ audio: 5 }, 'ERR_INVALID_ARGUMENT', 'record requires audio as "desktop", "microphone" or a path'],
    [{ camera: { device: 0 } }, 'ERR_INVALID_ARGUMENT', 'record requires camera.file'],
    [{ camera: null }, 'ERR_INVALID_ARGUMENT', 'record requires camera.file'],
    [{ audio: ['desktop', false] }, 'ERR_INVALID_ARGUMENT', 'record requires audio as "desktop", "microphone" or a path'],
    [{ audio: [{ gain: 3 }] }, 'ERR_INVALID_ARGUMENT', 'record requires audio as "desktop", "microphone" or a path'],
    [{ signal: {} }, 'ERR_INVALID_ARGUMENT', 'record requires signal as an AbortSignal'],
    [{ audio: ['desktop', { path: 'microphone', gain: 61 }] }, 'ERR_INVALID_ARGUMENT',
      'startRecording options: audio[1].gain must be a number of decibels from -60 to 60'],
    [{ cursor: 1 }, 'ERR_INVALID_ARGUMENT', 'startRecording options: cursor must be true or false'],
    [{ area: [0, 0, 2, 2] }, 'ERR_INVALID_ARGUMENT', 'startRecording options: area must be { x, y, width, height }'],
    [{ preset: 'quick' }, 'ERR_INVALID_ARGUMENT',
      'startRecording options: preset must be one of libx264\'s presets, from "ultrafast" to "placebo"'],
    [{ crf: 52 }, 'ERR_INVALID_ARGUMENT', 'startRecording options: crf must be a number from 0 to 51'],
    [{ overload: 'drop' }, 'ERR_INVALID_ARGUMENT', 'startRecording options: overload must be "late" or "skip"'],
    [{ camera: { device: 0, file, width: 0 } }, 'ERR_INVALID_ARGUMENT',
      'startRecording options: camera.width must be a whole number from 1'],
    [{ cameraPauses: 1 }, 'ERR_INVALID_ARGUMENT', 'startRecording options: cameraPauses must be true or false'],
  ]) {
    const error = await rejection(record({ file, ...wrong }));
    assert.deepEqual([error.code, error.message], [code, message]);
  }
  assert.equal((await rejection(record())).code, 'ERR_INVALID_ARGUMENT');
  assert.deepEqual(notes().filter((note) => note.startsWith('start')), []);
  assert.ok(!existsSync(file));
});

test('a refusal of the module is a rejection with its text as the cause', options, async (context) => {
  const error = await rejection(record({ file: `${fileIn(context)}\0.mp4` }));
  assert.deepEqual([error.code, error.message], ['ERR_FILE', 'startRecording requires outputPath without NUL']);
  assert.equal(error.cause.message, 'startRecording requires outputPath without NUL');
});

test('a recording that can not begin rejects record, and the next one works', options, async (context) => {
  const folder = temporaryFolder(context);
  const error = await rejection(record({ file: path.join(folder, 'missing', 'a.mp4') }));
  assert.deepEqual([error.code, error.message, error.playable], ['ERR_FILE', 'avio_open failed', false]);
  assert.equal(error.cause.message, 'avio_open failed');
  const recording = await record({ file: path.join(folder, 'a.mp4') });
  await recording.stop();
});

test('a failure reaches every listener, and carries what was tracked', options, async (context) => {
  const recording = await record({ file: fileIn(context) });
  const heard = [];
  recording.on('failed', (error) => heard.push(['a', error]));
  recording.on('failed', (error) => heard.push(['b', error]));
  tell('breaks X11 composite capture error 3: BadWindow (invalid Window parameter)');
  const error = await rejection(recording.finished);
  assert.deepEqual(heard.map(([name]) => name), ['a', 'b']);
  assert.ok(heard.every(([, one]) => one === error));
  assert.equal(error.code, 'ERR_SOURCE_GONE');
  assert.equal(error.tracked.movement.length, 1);
  assert.equal(error.tracked.clicks.length, 2);
  assert.equal(error.playable, false);
  assert.equal(recording.state, 'failed');
  assert.equal(await rejection(recording.stop()), error);
  // A camera may still run, and threads wait to be joined.
  assert.deepEqual((await rejection(recording.pause())).code, 'ERR_NOT_RECORDING');
});

test('a failed recording whose file is whole says that it plays', options, async (context) => {
  const recording = await record({ file: fileIn(context) });
  const box = (type, length) => {
    const bytes = Buffer.alloc(length);
    bytes.writeUInt32BE(length);
    bytes.write(type, 4);
    return bytes;
  };
  for (const [parts, playable] of [
    [[box('ftyp', 32), box('mdat', 100), box('moov', 50)], true],
    [[box('ftyp', 32), box('moov', 50), box('moof', 20), box('mdat', 40)], true],
    [[box('ftyp', 32), box('mdat', 100)], false],
    [[box('ftyp', 32), box('mdat', 8), box('moov', 50)], false],
    [[box('ftyp', 32), box('mdat', 100), box('moov', 50).subarray(0, 20)], false],
    [[], false],
  ]) {
    writeFileSync(recording.file, Buffer.concat(parts));
    assert.equal(await require(path.join(root, 'lib', 'playable.js')).isPlayable(recording.file), playable);
  }
  writeFileSync(recording.file, Buffer.concat([box('ftyp', 32), box('mdat', 100), box('moov', 50)]));
  tell('breaks sharing ended');
  assert.equal((await rejection(recording.finished)).playable, true);
});

for (const [what, lose] of [
  ['removes', (file) => rmSync(file)],
  ['replaces', (file) => { writeFileSync(`${file}.new`, 'another'); renameSync(`${file}.new`, file); }],
]) {
  test(`a recording whose file somebody ${what} meanwhile is none, and says so`, options, async (context) => {
    const recording = await record({ file: fileIn(context) });
    lose(recording.file);
    const error = await rejection(recording.stop());
    assert.equal(error.message, 'the output file is gone: it was removed or replaced while it was recorded');
    assert.equal(error.code, 'ERR_FILE');
    assert.equal(error.playable, false);
    assert.equal(error.tracked.movement.length, 1);
    assert.equal(recording.state, 'failed');
  });
}

test('a recording whose file somebody moves meanwhile is whole, and leaves no descriptor', options, async (context) => {
  const recording = await record({ file: fileIn(context) });
  const held = () => readdirSync('/proc/self/fd').filter((fd) => {
    try {
      return readlinkSync(`/proc/self/fd/${fd}`).startsWith(path.dirname(recording.file));
    } catch {
      return false;
    }
  }).length;
  assert.equal(held(), 1);
  renameSync(recording.file, `${recording.file}.moved`);
  assert.equal((await recording.stop()).file, recording.file);
  assert.equal(held(), 0);
});

test('a failure that nobody looks at is a warning of the process', options, async (context) => {
  const warned = once(process, 'warning');
  await record({ file: fileIn(context) });
  tell('breaks av_write_trailer failed');
  const [warning] = await warned;
  assert.equal(warning.code, 'ERR_FILE');
  assert.match(warning.message, /^The recording of .* failed: av_write_trailer failed$/);
});

test('a camera that fails is a warning, and the recording goes on', options, async (context) => {
  const folder = temporaryFolder(context);
  const recording = await record({ file: path.join(folder, 'a.mp4'), camera: { device: '/dev/video0', file: path.join(folder, 'c.mp4') } });
  const warned = once(recording, 'warning');
  tell('camera-failed camera recording failed: VIDIOC_DQBUF failed for camera: No such device');
  const [error] = await warned;
  assert.deepEqual([error.code, error.file], ['ERR_CAMERA', path.join(folder, 'c.mp4')]);
  assert.equal(recording.state, 'recording');
  assert.equal((await recording.stop()).camera.error, error);
});

test('pauses are told, and are no recorded time', options, async (context) => {
  const recording = await record({ file: fileIn(context) });
  const events = [];
  recording.on('paused', () => events.push('paused')).on('resumed', () => events.push('resumed'));
  notes();
  await recording.resume();
  assert.deepEqual(notes(), []);
  await recording.pause();
  await recording.pause();
  assert.equal(recording.state, 'paused');
  const paused = recording.elapsed;
  await sleep(30);
  assert.equal(recording.elapsed, paused);
  await recording.resume();
  assert.equal(recording.state, 'recording');
  await sleep(5);
  assert.ok(recording.elapsed > paused);
  await recording.pause();
  const { pauses, endedAt } = await recording.stop();
  assert.deepEqual(events, ['paused', 'resumed', 'paused']);
  assert.equal(pauses.length, 2);
  assert.ok(pauses[0].endMs - pauses[0].startMs >= 30);
  assert.equal(pauses[1].endMs, endedAt);
  assert.equal((await rejection(recording.pause())).message, "the recording can't be paused: it is finished");
  assert.ok(notes().includes('pauseRecording'));
});

test('there is one recording at a time', options, async (context) => {
  const folder = temporaryFolder(context);
  const [first, second] = await Promise.allSettled([
    record({ file: path.join(folder, 'a.mp4') }),
    record({ file: path.join(folder, 'b.mp4') }),
  ]);
  assert.equal(second.reason.code, 'ERR_BUSY');
  assert.equal((await rejection(record({ file: path.join(folder, 'c.mp4') }))).code, 'ERR_BUSY');
  await first.value.stop();
  await (await record({ file: path.join(folder, 'd.mp4') })).stop();
});

test('a recording of the main entry keeps everything when record() is refused beside it', options, async (context) => {
  const folder = temporaryFolder(context);
  const file = path.join(folder, 'a.mp4');
  const heard = [];
  native.registerScreenRecordingStartedCallback(() => heard.push('started'));
  native.registerScreenRecordingCompleteCallback((name) => heard.push(`complete ${path.basename(name)}`));
  native.registerRecordingFailedCallback((message) => heard.push(`failed ${message}`));
  const hears = (count) => waitUntil(() => heard.length >= count, `event ${count}`);
  native.startRecording(file, 30, 640);
  await hears(1);
  notes();
  const error = await rejection(recordOnly({ file: path.join(folder, 'b.mp4'), keys: true }));
  assert.deepEqual([error.code, error.message], ['ERR_BUSY', 'startRecording called while already recording']);
  assert.deepEqual(notes(), [], 'neither its source nor its camera nor its keys were touched');
  tell('camera-failed camera recording failed: gone');
  await hears(2);
  native.stopRecording();
  await hears(3);
  assert.deepEqual(heard, ['started', 'failed camera recording failed: gone', 'complete a.mp4']);
  // And each hears its own from then on.
  await (await record({ file: path.join(folder, 'c.mp4') })).stop();
  native.startRecording(file, 30, 640);
  await hears(4);
  native.stopRecording();
  await hears(5);
  assert.deepEqual(heard.slice(3), ['started', 'complete a.mp4']);
});

test('a start of the main entry that is refused beside record() takes none of its events', options, async (context) => {
  const folder = temporaryFolder(context);
  const recording = await record({ file: path.join(folder, 'a.mp4') });
  const heard = [];
  native.registerScreenRecordingCompleteCallback((name) => heard.push(name));
  native.registerRecordingFailedCallback((message) => heard.push(message));
  assert.throws(() => native.startRecording(path.join(folder, 'b.mp4'), 30, 640),
    { message: 'startRecording called while already recording' });
  const failed = once(recording, 'failed');
  tell('breaks sharing ended');
  assert.equal((await failed)[0].code, 'ERR_SOURCE_GONE');
  await new Promise(setImmediate);
  assert.deepEqual(heard, []);
});

test('a recording that the main entry ended is not ended a second time, nor another one in its place', options, async (context) => {
  const folder = temporaryFolder(context);
  native.registerScreenRecordingCompleteCallback(() => {});
  native.registerRecordingFailedCallback(() => {});
  for (const end of [() => native.stopRecording(), () => tell('breaks sharing ended')]) {
    const recording = await record({ file: path.join(folder, 'a.mp4'), keys: true });
    end();
    native.startRecording(path.join(folder, 'b.mp4'), 30, 640);
    notes();
    await recording.finished.catch(({ code }) => assert.equal(code, 'ERR_SOURCE_GONE'));
    assert.deepEqual(notes(), []);
    native.stopRecording();
  }
});

test('two copies of the layer over one module are refused like one', options, async (context) => {
  const folder = temporaryFolder(context);
  const other = createLayer(() => fakeModule);
  const recording = await record({ file: path.join(folder, 'a.mp4') });
  assert.equal((await rejection(other.record({ file: path.join(folder, 'b.mp4') }))).code, 'ERR_BUSY');
  assert.equal((await recording.stop()).file, recording.file);
  await (await other.record({ file: path.join(folder, 'b.mp4') })).stop();
});

test('a signal ends a recording, or prevents it', options, async (context) => {
  const file = fileIn(context);
  const early = await rejection(record({ file, signal: AbortSignal.abort('early') }));
  assert.deepEqual([early.code, early.cause], ['ERR_CANCELLED', 'early']);
  assert.ok(!existsSync(file));
  const controller = new AbortController();
  const recording = await record({ file, signal: controller.signal });
  controller.abort();
  assert.equal((await recording.finished).file, file);
  // While it starts.
  const soon = new AbortController();
  const starting = record({ file, signal: soon.signal });
  setImmediate(() => soon.abort('soon'));
  const cancelled = await rejection(starting);
  assert.deepEqual([cancelled.code, cancelled.cause], ['ERR_CANCELLED', 'soon']);
  await (await record({ file })).stop();
});

test('it may be disposed of, once or often', options, async (context) => {
  const file = fileIn(context);
  const recording = await record({ file });
  await recording[asyncDispose]();
  assert.equal(recording.state, 'finished');
  await recording[asyncDispose]();
  const failing = await record({ file });
  tell('breaks av_write_trailer failed');
  assert.equal((await rejection(failing[asyncDispose]())).code, 'ERR_FILE');
  await failing[asyncDispose]();
  const told = await record({ file });
  tell('breaks av_write_trailer failed');
  await rejection(told.stop());
  await told[asyncDispose]();
  // By the event, be it before or while it is disposed of.
  for (const early of [true, false]) {
    const heard = await record({ file });
    const failed = once(heard, 'failed');
    tell('breaks av_write_trailer failed');
    if (early) await failed;
    await heard[asyncDispose]();
    assert.equal((await failed)[0].code, 'ERR_FILE');
  }
});

test('a pause while it ends by itself is refused, and leaves no half a pause', options, async (context) => {
  const recording = await record({ file: fileIn(context) });
  const events = [];
  for (const name of ['paused', 'resumed', 'failed']) recording.on(name, () => events.push(name));
  tell('breaks sharing ended');
  const asked = [];
  while (recording.state !== 'failed') {
    asked.push(recording.pause().catch(() => {}));
    await new Promise(setImmediate);
    asked.push(recording.resume().catch(() => {}));
  }
  await Promise.all(asked);
  const { tracked: { pauses, endedAt } } = await rejection(recording.finished);
  assert.deepEqual(pauses.filter(({ startMs, endMs }) => !(startMs <= endMs && endMs <= endedAt)), []);
  assert.equal(events.at(-1), 'failed');
});

test('a machine that is late is told of, without a debug log', options, async (context) => {
  const recording = await record({ file: fileIn(context) });
  const late = once(recording, 'late');
  tell('late 7');
  assert.deepEqual(await late, [{ pictures: 7, worstMs: 70, soundDroppedMs: 21, skippedPictures: 14 }]);
  const more = once(recording, 'late');
  tell('late 8');
  assert.equal((await more)[0].pictures, 8);
  let last;
  recording.on('late', (lateness) => { last = lateness; });
  tell('late 9');
  await recording.stop();
  assert.equal(last.pictures, 9, 'also of the moments before its end');
  tell('late 0');
});

test('what a framework observes may be an area, and a call that can\'t be handed over keeps nobody waiting', options, async (context) => {
  const file = fileIn(context);
  const observed = new Proxy({ x: 2, y: 4, width: 6, height: 8 }, {});
  notes();
  await (await record({ file, area: observed })).stop();
  assert.ok(notes().includes('options area 2 4 6 8 audio skip'));
  const result = await runScript(
    context,
    `const { Background } = require('./lib/background.js');
     new Background(${JSON.stringify(fakeModule)}).run('call', 'getWindowDevices', () => {}).catch((error) => console.log(error.name));`,
    { env: { DISPLAY: ':fake', FAKE_X11: '1' }, timeoutMs: 15000 },
  );
  assert.deepEqual([result.status, result.stdout], [0, 'DataCloneError\n'], result.stderr);
});

test('the event loop turns while a recording is being stopped', options, async (context) => {
  const recording = await record({ file: fileIn(context) });
  tell('slow-stop');
  notes();
  const stopped = recording.stop();
  assert.equal(recording.state, 'stopping');
  await waitUntil(() => notes().includes('stopRecording'), 'the call');
  // The module waits for the next line, or for 20 seconds.
  assert.equal(native.isOverlayVisible(), false);
  await stopped;
  assert.ok(!notes().includes('nobody asked while stopRecording ran'));
});

test('a dialog that is asked for while a recording is being stopped waits without holding up the event loop', options, async (context) => {
  const recording = await record({ file: fileIn(context) });
  tell('slow-stop');
  notes();
  const stopped = recording.stop();
  await waitUntil(() => notes().includes('stopRecording'), 'the call');
  const picked = rejection(sources.pick());
  await new Promise(setImmediate);
  // The module waits for this, or for 20 seconds.
  assert.equal(native.isOverlayVisible(), false);
  await stopped;
  assert.equal((await picked).code, 'ERR_UNSUPPORTED');
  assert.ok(!notes().includes('nobody asked while stopRecording ran'));
});

test('ten minutes of pointer movement are handed over in portions', options, async (context) => {
  const recording = await record({ file: fileIn(context) });
  const count = 600000;
  tell(`movement ${count}`);
  let turns = 0;
  const turn = () => { turns += 1; next = setImmediate(turn); };
  let next = setImmediate(turn);
  const { movement } = await recording.stop();
  clearImmediate(next);
  assert.equal(movement.length, count);
  assert.deepEqual(movement[count - 1], {
    position: { x: count - 1, y: 7 }, state: 0, timestamp: 1732147200123 + count - 1,
  });
  assert.ok(turns > 100, `${turns} turns of the event loop`);
});

test('lists and permissions are promises', options, async () => {
  assert.equal(session(), 'x11');
  assert.deepEqual((await sources.monitors()).map(({ path: id }) => id), ['x11-monitor:0', 'x11-monitor:1']);
  assert.deepEqual((await sources.windows()).map(({ windowId }) => windowId), [7, 0]);
  assert.deepEqual(await sources.outputs(), [{ path: 'audio|0', title: 'title' }]);
  assert.deepEqual(await sources.inputs(), [{ path: 'audio|1', title: 'title' }]);
  assert.equal((await sources.cameras()).length, 1);
  assert.equal((await permissions()).screenRecording, true);
  for (const args of [[], ['monitor'], ['window', null], ['window', {}]]) {
    assert.equal((await rejection(sources.pick(...args))).code, 'ERR_UNSUPPORTED');
  }
  assert.throws(() => new Recording(), { name: 'TypeError', message: 'a Recording is what record() resolves with' });
});

// In a process of its own, with the layer as `layer` and the fake module as `native`.
async function run(context, script, env = { DISPLAY: ':fake', FAKE_X11: '1' }) {
  return runScript(
    context,
    `const layer = require('./lib/layer.js').createLayer(() => ${JSON.stringify(fakeModule)});
     const load = () => { const native = require(${JSON.stringify(fakeModule)}); native.setMonitorSource('records'); return native; };
     ${script}`,
    { env, timeoutMs: 15000 },
  );
}

test('a script that stops its recording ends by itself', options, async (context) => {
  const file = fileIn(context);
  const result = await run(
    context,
    `load();
     layer.record({ file: ${JSON.stringify(file)} }).then(async (recording) => {
       await new Promise((resolve) => setTimeout(resolve, 50).unref());
       console.log((await recording.stop()).file);
       // Nothing is left that it would wait for.
       console.log(process.getActiveResourcesInfo().filter((resource) => resource === 'Timeout').length);
     });`,
  );
  assert.deepEqual([result.status, result.stdout, result.stderr], [0, `${file}\n0\n`, '']);
});

test('the recording of a worker that ended can be stopped by the main entry, which hears so', options, async (context) => {
  const file = fileIn(context);
  const result = await run(
    context,
    `const native = load();
     const { Worker } = require('node:worker_threads');
     native.registerScreenRecordingCompleteCallback((name) => console.log('complete', name));
     const worker = new Worker(${JSON.stringify(`
       const { createLayer } = require('./lib/layer.js');
       createLayer(() => ${JSON.stringify(fakeModule)}).record({ file: ${JSON.stringify(file)} })
         .then(() => require('node:worker_threads').parentPort.postMessage('recording'));
       setInterval(() => {}, 1000);`)}, { eval: true });
     worker.once('message', async () => {
       await worker.terminate();
       await layer.record({ file: 'b.mp4' }).catch(({ code }) => console.log(code));
       native.stopRecording();
       const recording = await layer.record({ file: ${JSON.stringify(file)} });
       console.log((await recording.stop()).file);
     });`,
  );
  assert.deepEqual([result.status, result.stdout, result.stderr], [0, `ERR_BUSY\ncomplete ${file}\n${file}\n`, '']);
});

test('what a listener throws is an uncaught exception, and no failure of what was asked for', options, async (context) => {
  const file = fileIn(context);
  const result = await run(
    context,
    `load();
     process.on('uncaughtException', (error, origin) => console.log(error.message, origin));
     const fail = (name) => () => { throw new Error('in ' + name); };
     layer.record({ file: ${JSON.stringify(file)} }).then(async (recording) => {
       for (const name of ['paused', 'resumed', 'finished']) recording.on(name, fail(name));
       await recording.pause();
       await recording.resume();
       console.log((await recording.stop()).file);
     });`,
  );
  assert.deepEqual([result.status, result.stderr], [0, '']);
  assert.deepEqual(result.stdout.trim().split('\n').sort(), [
    file, ...['finished', 'paused', 'resumed'].map((name) => `in ${name} uncaughtException`),
  ]);
});

test('a recording that has ended is kept by those alone who still want it', options, async (context) => {
  const file = JSON.stringify(fileIn(context));
  const result = await run(
    context,
    `load();
     require('node:v8').setFlagsFromString('--expose-gc');
     const gc = require('node:vm').runInNewContext('gc');
     const recordOnce = async () => {
       const recording = await layer.record({ file: ${file} });
       await recording.stop();
       return new WeakRef(recording);
     };
     recordOnce().then(async (ended) => {
       for (let turn = 0; turn < 50 && ended.deref(); ++turn) {
         await new Promise((resolve) => setTimeout(resolve, 5));
         gc();
       }
       console.log(ended.deref() === undefined);
     });`,
  );
  assert.deepEqual([result.status, result.stdout, result.stderr], [0, 'true\n', '']);
});

test('a machine without a session rejects, and may be asked again', options, async (context) => {
  const result = await run(
    context,
    `(async () => {
       const say = (error) => console.log(error.name, error.code, error.cause.message === error.message);
       await layer.record({ file: 'a.mp4' }).catch(say);
       await layer.sources.monitors().catch(say);
       try { layer.session(); } catch (error) { say(error); }
       Object.assign(process.env, { DISPLAY: ':fake', FAKE_X11: '1' });
       console.log(layer.session());
     })();`,
    {},
  );
  assert.equal(result.stdout, `${'RecorderError ERR_NO_SESSION true\n'.repeat(3)}x11\n`, result.stderr);
});

test('on Wayland the Share dialog is opened, and what was granted is taken', options, async (context) => {
  const file = JSON.stringify(fileIn(context));
  const result = await run(
    context,
    `const native = load();
     const notes = () => native.getAudioDevices(2).map(({ path }) => path);
     const { reselectCaptureSource } = native;
     const asked = [];
     native.reselectCaptureSource = (kind) => { asked.push(kind); return reselectCaptureSource(kind); };
     (async () => {
       const first = await layer.record({ file: ${file} });
       console.log(JSON.stringify(first.source));
       await first.stop();
       console.log(JSON.stringify(await layer.sources.pick('monitor')));
       // What was granted and not used yet needs no second dialog.
       await (await layer.record({ file: ${file}, monitor: 'x11-monitor:1' })).stop();
       console.log(asked.join(), notes().filter((note) => note.startsWith('setMonitor')).join());
       native.reselectCaptureSource = () => reselectCaptureSource('refuse Screencast canceled');
       await layer.record({ file: ${file} }).catch((error) => console.log(error.code, error.message));
     })();`,
    { WAYLAND_DISPLAY: 'fake', FAKE_PORTAL: '1' },
  );
  assert.deepEqual(result.stdout.trim().split('\n'), [
    '{"kind":"monitor","id":"x11-monitor:0","title":"first"}',
    '{"kind":"monitor","id":"x11-monitor:0","title":"first"}',
    'monitor,monitor setMonitorSource|x11-monitor:0,setMonitorSource|x11-monitor:1',
    'ERR_CANCELLED Screencast canceled',
  ], result.stderr);
});
