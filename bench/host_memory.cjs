// Resident memory of a Node that records monitor 0 of $DISPLAY at its full size, and of the process
// that writes the file, in MiB: host_memory.cjs SECONDS
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const recorder = require('..');

const seconds = Number(process.argv[2] ?? 20);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'media-recorder-'));

function residentMiB(pid) {
  const [, kib] = /^VmRSS:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return (Number(kib) / 1024).toFixed(1);
}

recorder.registerRecordingFailedCallback((text) => {
  console.error(text);
  process.exitCode = 1;
});
recorder.registerScreenRecordingCompleteCallback(() => fs.rmSync(folder, { recursive: true }));
const monitor = recorder.getMonitorDevices()[0];
recorder.setMonitorSource(monitor.path);
recorder.startRecording(path.join(folder, 'memory.mp4'), 30, 1920);
setTimeout(() => {
  const writer = fs.readFileSync(`/proc/self/task/${process.pid}/children`, 'utf8').trim();
  console.log(`host_mib=${residentMiB(process.pid)} writer_mib=${residentMiB(writer)}`);
  recorder.stopRecording();
}, 1000 * seconds);
