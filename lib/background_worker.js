// The thread of background.js: calls the module, one message after the other.
'use strict';

const { parentPort, workerData } = require('node:worker_threads');
const { pack } = require('./tracked.js');

const recorder = require(workerData);

const operations = {
  call: (name, ...values) => recorder[name](...values),

  // The keys first: where they can't be read, nothing was begun yet.
  start({ file, fps, width, keys, monitor, window, native }) {
    if (window === undefined) {
      recorder.setMonitorSource(monitor);
    } else {
      recorder.setWindowSource(window);
    }
    // What the main entry's user selected is no part of this recording.
    recorder.setCameraSource('none', '', '', '');
    if (keys) {
      recorder.startKeyboardTracking();
    }
    try {
      recorder.startRecording(file, fps, width, native);
    } catch (error) {
      if (keys) {
        recorder.stopKeyboardTracking();
      }
      throw error;
    }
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
