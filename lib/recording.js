// A recording that runs, and what became of it.
'use strict';

const { EventEmitter } = require('node:events');
const fs = require('node:fs');
const { RecorderError } = require('./errors.js');
const { isPlayable } = require('./playable.js');
const { unpack } = require('./tracked.js');

const asyncDispose = Symbol.asyncDispose ?? Symbol.for('nodejs.asyncDispose');
// The end is posted before the module's answer, by another way: it may come a moment later.
const lastEventMs = 2000;
const cameraFailure = /^camera recording failed/;

// How often the machine's lateness is looked at.
const lookMs = 1000;

const inner = Symbol('made by record() alone');

// Its writer completes a file also when nobody can find it any more: one that was removed, or that another one has taken the
// place of. Only one that is held open tells; one that was moved is whole, and has a name.
class Film {
  #descriptor;

  constructor(file) {
    try {
      this.#descriptor = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
    } catch { /* It may be another user's to read. */ }
  }

  get isLost() {
    try {
      return this.#descriptor !== undefined && fs.fstatSync(this.#descriptor).nlink === 0;
    } catch {
      return false;
    }
  }

  letGo() {
    if (this.#descriptor !== undefined) {
      fs.closeSync(this.#descriptor);
      this.#descriptor = undefined;
    }
  }
}

/** What record() resolves with. */
class Recording extends EventEmitter {
  #engine;
  #options;
  #source;
  #state = 'starting';
  #startedAt;
  #endedAt;
  #pauses = [];
  #cameraError;
  #heardStart;
  #heardEnd;
  #ending;
  #finished;
  #isWatched = false;
  #isTold = false;
  #lateness;
  #letGo;
  #hush;
  #film;
  #listeners;

  constructor(key, engine) {
    if (key !== inner) {
      throw new TypeError('a Recording is what record() resolves with');
    }
    super();
    const { recorder, work, onEnd, options, source } = engine;
    this.#engine = { recorder, work, onEnd };
    this.#options = options;
    this.#source = source;
    const settled = {};
    this.#finished = new Promise((resolve, reject) => Object.assign(settled, { resolve, reject }));
    // Whoever looks at it handles it; who doesn't is told in #fail().
    this.#finished.catch(() => {});
    this.#finished.settle = settled;
    this.#heardStart = signalled();
    this.#heardEnd = signalled();
    // The module's own hold is told to this thread by a job, before which the loop might come to its end.
    this.#letGo = work.hold();
  }

  get file() { return this.#options.file; }
  get source() { return this.#source; }
  get state() { return this.#state; }
  get startedAt() { return this.#startedAt; }

  get finished() {
    this.#isWatched = true;
    return this.#finished;
  }

  /** Recorded milliseconds, without the pauses. */
  get elapsed() {
    if (this.#startedAt === undefined) {
      return 0;
    }
    const untilMs = this.#endedAt ?? Date.now();
    const pausedMs = this.#pauses.reduce((sum, { startMs, endMs }) => sum + (endMs ?? untilMs) - startMs, 0);
    return Math.max(0, untilMs - this.#startedAt - pausedMs);
  }

  /** The file's bytes up to now; 0 where there is none yet. */
  get fileSize() {
    try {
      return fs.statSync(this.file, { throwIfNoEntry: false })?.size ?? 0;
    } catch {
      return 0;
    }
  }

  async pause() {
    await this.#change('recording', 'paused', 'pauseRecording', (nowMs) => this.#pauses.push({ startMs: nowMs }));
  }

  async resume() {
    await this.#change('paused', 'recording', 'resumeRecording', (nowMs) => { this.#pauses.at(-1).endMs = nowMs; });
  }

  /** Ends it. What it resolves or rejects with is always the same, however often it is called. */
  stop() {
    this.#end();
    return this.finished;
  }

  async [asyncDispose]() {
    // Who was told of a failure by another way isn't told a second time.
    const wasWatched = this.#isWatched;
    try {
      await this.stop();
    } catch (error) {
      if (!wasWatched && !this.#isTold) {
        throw error;
      }
    }
  }

  async #change(from, to, operation, note) {
    if (this.#state === to) {
      return;
    }
    if (this.#state !== from) {
      throw new RecorderError(`the recording can't be ${to === 'paused' ? 'paused' : 'resumed'}: it is ${this.#state}`,
        { code: 'ERR_NOT_RECORDING' });
    }
    this.#state = to;
    note(Date.now());
    try {
      await this.#engine.work.run('call', operation);
    } catch (error) {
      throw RecorderError.from(error);
    }
    // After its end nothing more is told of it.
    if (this.#ending === undefined) {
      this.#tell(to === 'paused' ? 'paused' : 'resumed');
    }
  }

  // The module's events of this recording. They come on this thread, whoever asked for what made them; those
  // of the main entry's recordings go to the main entry's listeners. A number that leads to them.
  static #listen(recording) {
    // The module keeps its listeners until the next recording: all that a recording saw must not stay as long.
    const heard = { by: recording };
    recording.#hush = () => { heard.by = undefined; };
    return recording.#engine.recorder.layer.prepareListeners(
      () => heard.by?.#onEnd({}),
      (timestampMs) => heard.by?.#heardStart.resolve(timestampMs),
      (message) => {
        if (cameraFailure.test(message)) {
          heard.by?.#onCameraFailure(message);
        } else {
          heard.by?.#onEnd({ message });
        }
      },
    );
  }

  #onEnd(end) {
    this.#heardEnd.resolve(end);
    this.#end();
  }

  #onCameraFailure(message) {
    this.#cameraError = RecorderError.from(new Error(message), { code: 'ERR_CAMERA', file: this.#options.native.camera?.file });
    this.emit('warning', this.#cameraError);
  }

  #watchLateness() {
    const { layer } = this.#engine.recorder;
    let known = layer.recordingLateness();
    const look = () => {
      const now = layer.recordingLateness();
      if (['pictures', 'soundDroppedMs', 'skippedPictures'].some((count) => now[count] > known[count])) {
        known = now;
        this.emit('late', now);
      }
    };
    this.#lateness = { look, timer: setInterval(look, lookMs).unref() };
  }

  #end() {
    if (this.#ending !== undefined) {
      return;
    }
    this.#state = 'stopping';
    this.#ending = this.#finish().then(
      (result) => this.#succeed(result),
      (error) => this.#fail(error),
    );
  }

  // Also after a failure: a camera may still run, and what was tracked is kept.
  async #finish() {
    if (this.#lateness !== undefined) {
      clearInterval(this.#lateness.timer);
      // What a listener throws is the program's, and mustn't keep the recording from its end.
      process.nextTick(this.#lateness.look);
    }
    this.#endedAt = Date.now();
    const { refusal, tracked } = await this.#engine.work.run('end',
      { listeners: this.#listeners, keys: this.#options.keys });
    const end = await within(lastEventMs, this.#heardEnd.promise, { message: refusal });
    const lists = await unpack(tracked);
    if (this.#startedAt !== undefined) {
      lists.keys = lists.keys.filter(({ timestamp }) => timestamp >= this.#startedAt);
    }
    const lastPause = this.#pauses.at(-1);
    if (lastPause !== undefined) {
      lastPause.endMs ??= this.#endedAt;
    }
    const { file, native: { camera } } = this.#options;
    const result = {
      file,
      ...(camera === undefined ? {} : { camera: { file: camera.file, error: this.#cameraError } }),
      source: this.#source,
      startedAt: this.#startedAt,
      endedAt: this.#endedAt,
      pauses: this.#pauses,
      ...lists,
    };
    if (end.message !== undefined) {
      throw RecorderError.from(new Error(end.message), { tracked: result, file, playable: await isPlayable(file) });
    }
    if (this.#film?.isLost) {
      throw new RecorderError('the output file is gone: it was removed or replaced while it was recorded',
        { tracked: result, file, playable: false });
    }
    return result;
  }

  #succeed(result) {
    this.#state = 'finished';
    this.#ended();
    this.#finished.settle.resolve(result);
    this.#tell('finished', result);
  }

  // Whether somebody listens. What a listener throws is the program's uncaught exception, as with every other
  // event, and no failure of what was asked for.
  #tell(name, ...values) {
    try {
      return this.emit(name, ...values);
    } catch (error) {
      process.nextTick(() => { throw error; });
      return true;
    }
  }

  #ended() {
    this.#hush();
    this.#film?.letGo();
    this.#letGo();
    this.#engine.onEnd();
  }

  #fail(reason) {
    const error = RecorderError.from(reason);
    this.#state = 'failed';
    this.#ended();
    this.#finished.settle.reject(error);
    this.#isTold = this.#tell('failed', error);
    if (!this.#isTold && !this.#isWatched && this.#startedAt !== undefined) {
      process.emitWarning(`The recording of ${this.file} failed: ${error.message}`, { code: error.code });
    }
  }

  static async [inner]({ signal, ...engine }) {
    const recording = new Recording(inner, engine);
    const { work, options } = engine;
    recording.#listeners = Recording.#listen(recording);
    const onAbort = () => recording.stop().catch(() => {});
    try {
      await work.run('start', { ...options, listeners: recording.#listeners });
    } catch (error) {
      recording.#hush();
      recording.#letGo();
      throw RecorderError.from(error, { file: options.file });
    }
    signal?.addEventListener('abort', onAbort, { once: true });
    if (signal?.aborted) {
      onAbort();
    }
    recording.#finished.then(() => {}, () => {}).then(() => signal?.removeEventListener('abort', onAbort));
    const startedAt = await Promise.race([recording.#heardStart.promise, recording.#finished]);
    if (signal?.aborted) {
      await recording.#finished.catch(() => {});
      throw new RecorderError('the recording was cancelled', { code: 'ERR_CANCELLED', cause: signal.reason, file: options.file });
    }
    if (typeof startedAt !== 'number') {
      throw new RecorderError('the recording was stopped before it began', { code: 'ERR_STOPPED', file: options.file });
    }
    recording.#startedAt = startedAt;
    // One that has come to its end meanwhile has nobody any more who would let go of these.
    if (recording.#state === 'starting') {
      recording.#state = 'recording';
      recording.#film = new Film(options.file);
      recording.#watchLateness();
    }
    return recording;
  }
}

function signalled() {
  const signal = {};
  signal.promise = new Promise((resolve) => { signal.resolve = resolve; });
  return signal;
}

// What `promise` gives, or after so long `otherwise`. No timer is left, which would keep the process from its end.
async function within(ms, promise, otherwise) {
  let timer;
  try {
    return await Promise.race([promise, new Promise((resolve) => { timer = setTimeout(resolve, ms, otherwise); })]);
  } finally {
    clearTimeout(timer);
  }
}

const begin = Recording[inner];

module.exports = { Recording, begin };
