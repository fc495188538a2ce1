// Records the desktop for some seconds and tells the file's facts: node scripts/demo.mjs OUTPUT SECONDS
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { record, session } from '../lib/promises.mjs';

const output = path.resolve(process.argv[2] ?? 'recording.mp4');
const seconds = Number(process.argv[3] ?? 5);
const fps = 30;

function bar(elapsed, size) {
  const width = 30;
  const filled = Math.min(width, Math.round((elapsed / seconds) * width));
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

if (session() === 'wayland-portal') console.log('Choose a monitor in the Share dialog ...');
try {
  const recording = await record({ file: output, fps });
  console.log(`Recording ${recording.source.title} for ${seconds} seconds ...`);
  const timer = setInterval(() => bar(recording.elapsed / 1000, recording.fileSize), 200);
  const time = setTimeout(() => recording.stop().catch(() => {}), seconds * 1000);
  try {
    await recording.finished;
  } finally {
    clearInterval(timer);
    clearTimeout(time);
  }
  console.log(`${process.stdout.isTTY ? '\r' : ''}${bar(seconds, recording.fileSize)}`);
  printFacts();
  console.log(`The recording lies at ${output}`);
} catch (error) {
  console.error(`The recording failed: ${error.message}`);
  process.exitCode = 1;
}
