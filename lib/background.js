// Runs the module's functions that block on another thread.
'use strict';

const path = require('node:path');
const { SHARE_ENV, Worker } = require('node:worker_threads');

// One worker, started with the first call, that runs one call after the other. The recorder is the
// process's: what is selected and started there is so everywhere. A call keeps the process alive
// until it is answered; the idle worker doesn't.
class Background {
  #nativeFile;
  #worker;
  #waiting = new Map();
  #number = 0;

  constructor(nativeFile) {
    this.#nativeFile = nativeFile;
  }

  // What background_worker.js's operation of that name returns or throws.
  run(operation, ...values) {
    this.#worker ??= this.#start();
    this.#worker.ref();
    const number = ++this.#number;
    return new Promise((resolve, reject) => {
      this.#waiting.set(number, { resolve, reject });
      this.#worker.postMessage({ number, operation, values });
    });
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
      if (this.#waiting.size === 0) {
        worker.unref();
      }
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
