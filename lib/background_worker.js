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
  end({ keys }) {
    let refusal;
    try {
      recorder.stopRecording();
    } catch (error) {
      refusal = error.message;
    }
    const { movement, clicks } = recorder.stopCursorTracking();
    return { refusal, tracked: pack({ movement, clicks, keys: keys ? recorder.stopKeyboardTracking() : [] }) };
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
