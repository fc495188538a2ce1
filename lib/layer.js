// record() and what leads to it: finds the module, the source and the devices, and starts.
'use strict';

const path = require('node:path');
const { fileURLToPath } = require('node:url');
const { Background } = require('./background.js');
const { RecorderError, codes } = require('./errors.js');
const { loadFile } = require('./loader.cjs');
const { Recording, begin } = require('./recording.js');
const { createSources } = require('./sources.js');

const widest = 0x7fffffff;

function refuse(message) {
  throw new RecorderError(message, { code: 'ERR_INVALID_ARGUMENT' });
}

function wholeNumber(name, value) {
  if (!Number.isSafeInteger(value) || value < 1 || value > widest) {
    refuse(`record requires ${name} as a whole number above 0`);
  }
  return value;
}

// Known by what they do, not by their class: what runs a program's tests, or shows its pages, has classes of its own.
const isSignal = (value) => typeof value?.aborted === 'boolean' && typeof value.addEventListener === 'function';

function filePath(name, value) {
  if (typeof value?.href === 'string') {
    return fileURLToPath(value.href);
  }
  if (typeof value !== 'string' || value === '') {
    refuse(`record requires ${name}`);
  }
  return path.resolve(value);
}

const optionNames = ['file', 'monitor', 'window', 'audio', 'camera', 'cameraPauses', 'fps', 'width', 'cursor', 'area', 'preset',
  'crf', 'overload', 'keys', 'signal'];

function checked(options) {
  if (typeof options !== 'object' || options === null) {
    refuse('record requires an object of options');
  }
  // A slip in "window" must not record the whole screen.
  const unknown = Object.keys(options).find((name) => !optionNames.includes(name));
  if (unknown !== undefined) {
    refuse(`record has no option "${unknown}"`);
  }
  const { file, fps = 30, width = widest, keys = false, monitor, window, audio, camera, signal } = options;
  const { cursor, area, preset, crf, overload = 'skip', cameraPauses } = options;
  if (monitor !== undefined && window !== undefined) {
    refuse('record requires a monitor or a window, not both');
  }
  if (signal !== undefined && !isSignal(signal)) {
    refuse('record requires signal as an AbortSignal');
  }
  return {
    file: filePath('file', file),
    fps: wholeNumber('fps', fps),
    width: wholeNumber('width', width),
    keys: Boolean(keys),
    monitor,
    window,
    audio: sounds(audio),
    camera: camera === undefined ? undefined : cameraOf(camera),
    signal,
    // As startRecording() takes them, and reads them strictly.
    told: { cursor, area, preset, crf, overload, cameraPauses },
  };
}

// One or several, each as { name, gain }, with the name as people use it.
function sounds(wanted) {
  if (wanted === undefined || wanted === null || wanted === false) {
    return [];
  }
  return (Array.isArray(wanted) ? wanted : [wanted]).map((sound) => {
    const { path: name, gain } = typeof sound === 'object' && sound !== null ? sound : { path: sound };
    if (typeof name !== 'string' || name === '') {
      refuse('record requires audio as "desktop", "microphone" or a path');
    }
    return { name, gain };
  });
}

function cameraOf(wanted) {
  const { device, path: devicePath, file, width, height, fps } = wanted ?? {};
  return { device: device ?? devicePath, file: filePath('camera.file', file), size: { width, height, fps } };
}

function cancelled(signal) {
  return new RecorderError('the recording was cancelled', { code: 'ERR_CANCELLED', cause: signal.reason });
}

// What `promise` gives, or a rejection as soon as `signal` is aborted.
async function unlessAborted(signal, promise) {
  if (signal === undefined) {
    return promise;
  }
  let onAbort;
  try {
    return await Promise.race([
      promise,
      new Promise((_, reject) => {
        onAbort = () => reject(cancelled(signal));
        if (signal.aborted) {
          onAbort();
        }
        signal.addEventListener('abort', onAbort, { once: true });
      }),
    ]);
  } finally {
    signal.removeEventListener('abort', onAbort);
  }
}

// A layer above the module that `nativeFile` names: loaded with the first call, so that importing
// works on a machine without a session, and tried again with the next one where that failed.
function createLayer(nativeFile) {
  let loaded;
  let isBusy = false;

  function load() {
    if (loaded === undefined) {
      try {
        const file = nativeFile();
        const recorder = loadFile(file);
        // Two threads: a list needn't wait for the end of a recording.
        const ask = new Background(file);
        const work = new Background(file);
        loaded = { recorder, ask, work, sources: createSources(recorder, ask, work) };
      } catch (error) {
        throw RecorderError.from(error);
      }
    }
    return loaded;
  }

  async function start(options, onEnd) {
    const { signal, told, audio, camera, ...wanted } = checked(options);
    if (signal?.aborted) {
      throw cancelled(signal);
    }
    const { recorder, work, sources } = load();
    // Before anybody is asked for a source.
    recorder.layer.checkRecordingOptions({
      ...told,
      audio: audio.map(({ name, gain }) => ({ path: name, gain })),
      camera: camera && { path: 'any', file: camera.file, ...camera.size },
    });
    const source = await unlessAborted(signal, sources.choose({ ...wanted, cursor: told.cursor }));
    const paths = await unlessAborted(signal, Promise.all(audio.map(({ name }) => sources.audioPath(name))));
    const { area } = told;
    const native = {
      ...told,
      // Another thread can be given numbers, but nothing that stands before an object, as a framework's observer does.
      area: area && { x: area.x, y: area.y, width: area.width, height: area.height },
      audio: paths.map((devicePath, index) => ({ path: devicePath, gain: audio[index].gain })),
      camera: camera && { path: await sources.cameraPath(camera.device), file: camera.file, ...camera.size },
    };
    if (signal?.aborted) {
      throw cancelled(signal);
    }
    return begin({ recorder, work, signal, onEnd, options: { ...wanted, ...source.selection, native }, source: source.facts });
  }

  async function record(options) {
    if (isBusy) {
      throw new RecorderError('record called while already recording', { code: 'ERR_BUSY' });
    }
    isBusy = true;
    const free = () => { isBusy = false; };
    try {
      return await start(options, free);
    } catch (error) {
      free();
      throw RecorderError.from(error);
    }
  }

  const through = (name) => async (...values) => {
    try {
      return await load().sources[name](...values);
    } catch (error) {
      throw RecorderError.from(error);
    }
  };
  const sources = Object.fromEntries(
    ['monitors', 'windows', 'outputs', 'inputs', 'cameras', 'pick'].map((name) => [name, through(name)]),
  );
  return {
    record,
    sources,
    permissions: through('permissions'),
    session: () => load().recorder.layer.sessionKind(),
    Recording,
    RecorderError,
    errorCodes: codes,
  };
}

module.exports = { createLayer };
