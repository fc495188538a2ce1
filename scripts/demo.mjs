// Records the desktop for some seconds and tells the file's facts: node scripts/demo.mjs OUTPUT SECONDS
import { spawnSync } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import path from 'node:path';
import recorder from '../lib/index.js';

const output = path.resolve(process.argv[2] ?? 'recording.mp4');
const seconds = Number(process.argv[3] ?? 5);
const fps = 30;

function bar(elapsed) {
  const width = 30;
  const filled = Math.min(width, Math.round((elapsed / seconds) * width));
  const size = existsSync(output) ? statSync(output).size : 0;
  const line = `Recording [${'#'.repeat(filled)}${'.'.repeat(width - filled)}] ` +
    `${elapsed.toFixed(1)} of ${seconds} s, ${(size / 1024).toFixed(0)} KiB`;
  process.stdout.write(process.stdout.isTTY ? `\r${line}` : '');
  return line;
}

function printFacts() {
  const probe = spawnSync('ffprobe', ['-v', 'error', '-of', 'json', '-count_frames', '-show_entries',
    'format=duration,size:stream=codec_name,profile,width,height,avg_frame_rate,nb_read_frames', output],
  { encoding: 'utf8' });
  if (probe.status !== 0) throw new Error(`ffprobe can't read ${output}: ${probe.stderr}`);
  const facts = JSON.parse(probe.stdout);
  for (const stream of facts.streams) {
    const picture = stream.width ? ` ${stream.width}x${stream.height}, ${stream.avg_frame_rate} frames/s,` : '';
    console.log(`  ${stream.codec_name} (${stream.profile}):${picture} ${stream.nb_read_frames} frames`);
  }
  console.log(`  ${Number(facts.format.duration).toFixed(2)} s, ${facts.format.size} bytes`);
}

async function selectSource() {
  const listed = recorder.getMonitorDevices();
  if (listed.length === 0) {
    // On Wayland nothing is listed until the user has shared something.
    console.log('Choose a monitor in the Share dialog ...');
    await recorder.reselectCaptureSource('monitor');
  }
  const [monitor] = recorder.getMonitorDevices();
  if (!monitor) throw new Error('no monitor to record');
  recorder.setMonitorSource(monitor.path);
  return monitor;
}

const monitor = await selectSource();
const { width } = recorder.getMonitorMaxResolution();
const ended = new Promise((resolve, reject) => {
  recorder.registerScreenRecordingCompleteCallback(resolve);
  recorder.registerRecordingFailedCallback((message) => reject(new Error(message)));
});
const started = new Promise((resolve) => recorder.registerScreenRecordingStartedCallback(resolve));

console.log(`Recording ${monitor.title} for ${seconds} seconds ...`);
recorder.startRecording(output, fps, width);
await Promise.race([started, ended]);
const begin = performance.now();
const timer = setInterval(() => bar((performance.now() - begin) / 1000), 200);
await Promise.race([new Promise((resolve) => { setTimeout(resolve, seconds * 1000); }), ended]);
clearInterval(timer);
recorder.stopRecording();
await ended;
console.log(`${process.stdout.isTTY ? '\r' : ''}${bar(seconds)}`);
printFacts();
console.log(`The recording lies at ${output}`);
