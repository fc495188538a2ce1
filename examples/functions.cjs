// The same as record.mjs with the functions of the main entry: node functions.cjs [file] [seconds]
'use strict';

const recorder = require('@pelora/media-recorder');

const [file = 'recording.mp4', seconds = '5'] = process.argv.slice(2);
/** @type {NodeJS.Timeout | undefined} */
let timer;

recorder.registerScreenRecordingCompleteCallback((path) => {
  console.log(`recorded ${path}, ${recorder.stopCursorTracking().clicks.length} clicks`);
});
recorder.registerRecordingFailedCallback((message) => {
  // From now on stopRecording() throws: there is nothing to stop.
  clearTimeout(timer);
  console.error(`failed: ${message}`);
  process.exitCode = 1;
});

async function start() {
  await recorder.reselectCaptureSource('monitor'); // the Share dialog on Wayland, nothing on X11
  const [monitor] = recorder.getMonitorDevices();
  // None: a portal may call a monitor's stream a window. What was granted is chosen already.
  if (monitor !== undefined) recorder.setMonitorSource(monitor.path);
  recorder.startRecording(file, 30, 1920);
  timer = setTimeout(() => recorder.stopRecording(), Number(seconds) * 1000);
}

start();
