// Milliseconds from startRecording() to the started callback, in JavaScript:
//   node bench/latency.cjs [rounds]
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const recorder = require('..');

const rounds = Number(process.argv[2] ?? 5);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'latency-'));
const latencies = [];

function startedOnce(file, width) {
  return new Promise((resolve, reject) => {
    recorder.registerRecordingFailedCallback((message) => reject(new Error(message)));
    const begin = performance.now();
    recorder.registerScreenRecordingStartedCallback(() => resolve(performance.now() - begin));
    recorder.startRecording(file, 30, width);
  });
}

async function main() {
  const [monitor] = recorder.getMonitorDevices();
  recorder.setMonitorSource(monitor.path);
  const { width } = recorder.getMonitorMaxResolution();
  for (let round = 0; round < rounds; round += 1) {
    const completed = new Promise((resolve) => {
      recorder.registerScreenRecordingCompleteCallback(resolve);
    });
    latencies.push(await startedOnce(path.join(folder, 'latency.mp4'), width));
    recorder.stopRecording();
    await completed;
  }
  latencies.sort((a, b) => a - b);
  const median = latencies[Math.floor(rounds / 2)].toFixed(1);
  console.log(`started_ms_median=${median} started_ms_worst=${latencies.at(-1).toFixed(1)}`);
}

// The recorder's callbacks alone don't keep the process alive.
const keepAlive = setInterval(() => {}, 1000);
main().finally(() => {
  clearInterval(keepAlive);
  fs.rmSync(folder, { recursive: true });
});
