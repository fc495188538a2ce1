// Runs the module's functions that block on another thread.
'use strict';

const path = require('node:path');
const { SHARE_ENV, Worker } = require('node:worker_threads');

// One worker, started with the first call, that runs one call after the other. The recorder is the
// process's: what is selected and started there is so everywhere. A call keeps the process alive
// until it is answered, and so does a hold; the idle worker doesn't.
class Background {
  #nativeFile;
  #worker;
  #waiting = new Map();
  #number = 0;
  #lastAnswer = Promise.resolve();
  #holds = 0;

  constructor(nativeFile) {
    this.#nativeFile = nativeFile;
  }

  // What background_worker.js's operation of that name returns or throws.
  run(operation, ...values) {
    this.#worker ??= this.#start();
    const number = ++this.#number;
    const answer = new Promise((resolve, reject) => {
      try {
        this.#worker.postMessage({ number, operation, values });
      } catch (error) {
        // A value that can't be handed over: there is nothing to wait for.
        this.#rest();
        throw error;
      }
      this.#waiting.set(number, { resolve, reject });
      this.#worker.ref();
    });
    this.#lastAnswer = answer.catch(() => {});
    return answer;
  }

  // Resolves once all that was asked for so far is answered.
  async idle() {
    await this.#lastAnswer;
  }

  // Keeps the process alive until what it returns is called, which may be often.
  hold() {
    this.#worker ??= this.#start();
    this.#holds += 1;
    this.#worker.ref();
    let letGo = () => {
      letGo = () => {};
      this.#holds -= 1;
      this.#rest();
    };
    return () => letGo();
  }

  #rest() {
    if (this.#waiting.size === 0 && this.#holds === 0) {
      this.#worker?.unref();
    }
  }

  #start() {
    const worker = new Worker(path.join(__dirname, 'background_worker.js'), {
      name: 'media-recorder',
      workerData: this.#nativeFile,
      // Nothing of the host's: neither its options nor a copy of its environment.
      execArgv: [],
      env: SHARE_ENV,
    });
    worker.on('message', ({ number, value, failure }) => {
      const { resolve, reject } = this.#waiting.get(number);
      this.#waiting.delete(number);
      this.#rest();
      if (failure === undefined) {
        resolve(value);
      } else {
        reject(new Error(failure));
      }
    });
    const onEnd = (error) => {
      if (this.#worker !== worker) {
        return;
      }
      this.#worker = undefined;
      const waiting = [...this.#waiting.values()];
      this.#waiting.clear();
      waiting.forEach(({ reject }) => reject(error));
    };
    worker.on('error', onEnd);
    worker.on('exit', () => onEnd(new Error('the recorder\'s worker thread ended')));
    return worker;
  }
}

module.exports = { Background };
