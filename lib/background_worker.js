// The thread of background.js: calls the module, one message after the other.
'use strict';

const { parentPort, workerData } = require('node:worker_threads');
const { pack } = require('./tracked.js');

const recorder = require(workerData);

const operations = {
  call: (name, ...values) => recorder[name](...values),

  start({ listeners, file, fps, width, keys, monitor, window, native }) {
    recorder.layer.startPrepared(listeners, { monitor, window, keys }, file, fps, width, native);
  },

  // Ends what still runs, also beside a recording that failed, and gives what was tracked.
  end({ listeners, keys }) {
    const ended = recorder.layer.endPrepared(listeners, keys) ??
      { refusal: 'ScreenRecorder.stop called while not recording', movement: [], clicks: [], keys: [] };
    return { refusal: ended.refusal, tracked: pack(ended) };
  },
};

parentPort.on('message', ({ number, operation, values }) => {
  try {
    const value = operations[operation](...values);
    parentPort.postMessage({ number, value }, Object.values(value?.tracked ?? {}).map(({ buffer }) => buffer));
  } catch (error) {
    parentPort.postMessage({ number, failure: error.message });
  }
});
