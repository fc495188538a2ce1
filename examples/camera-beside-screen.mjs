// Records the first camera into a file beside the screen's:
// node camera-beside-screen.mjs [screen file] [camera file] [seconds]
import recorder from '@pelora/media-recorder';
import { setTimeout as sleep } from 'node:timers/promises';

const [screenFile = 'screen.mp4', cameraFile = 'camera.mp4', seconds = '5'] = process.argv.slice(2);
const [camera] = recorder.getCameraDevices();
if (camera === undefined) {
  console.error('there is no camera that this user may open');
  process.exit(1);
}
recorder.registerScreenRecordingCompleteCallback((path) => console.log(`recorded ${path}`));
recorder.registerRecordingFailedCallback((message) => console.error(`failed: ${message}`));
await recorder.reselectCaptureSource('monitor');
const [monitor] = recorder.getMonitorDevices();
// None: a portal may call a monitor's stream a window. What was granted is chosen already.
if (monitor !== undefined) recorder.setMonitorSource(monitor.path);
recorder.setCameraSource(camera.path, cameraFile, '', '');
recorder.startRecording(screenFile, 30, 1920);
await sleep(Number(seconds) * 1000);
recorder.stopRecording();
console.log(`recorded ${camera.title} to ${cameraFile}`);
