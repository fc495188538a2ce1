// Records the first monitor: node record.mjs [file] [seconds]
import recorder from '@pelora/media-recorder';
import { setTimeout as sleep } from 'node:timers/promises';

const [file = 'recording.mp4', seconds = '5'] = process.argv.slice(2);
recorder.registerScreenRecordingCompleteCallback((path) => console.log(`recorded ${path}`));
recorder.registerRecordingFailedCallback((message) => console.error(`failed: ${message}`));
await recorder.reselectCaptureSource('monitor'); // the Share dialog on Wayland, nothing on X11
const [monitor] = recorder.getMonitorDevices();
// None: a portal may call a monitor's stream a window. What was granted is chosen already.
if (monitor !== undefined) recorder.setMonitorSource(monitor.path);
recorder.startRecording(file, 30, 1920);
await sleep(Number(seconds) * 1000);
recorder.stopRecording();
