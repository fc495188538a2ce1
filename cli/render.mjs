// media-recorder render: what the review page shows, burnt into a new film. The page's own drawing
// runs on a canvas in memory, and the program ffmpeg lays it over the film.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { renameSync, rmSync } from 'node:fs';
import path from 'node:path';
import { readMp4 } from './mp4.mjs';
import { CommandError } from './outcome.mjs';
import { confirmOverwriting, isSameFile, removeOnSignal, replaceable } from './overwrite.mjs';
import { requireMp4, tryOutput } from './preflight.mjs';
import { Canvas } from './render/canvas.mjs';
import { drawCaptions } from './render/captions.mjs';
import { readPair } from './review.mjs';
import { createDrawing } from './review/drawing.mjs';
import { reviewData } from './review_data.mjs';
import { formatClock, formatSize } from './table.mjs';
import { err, fitLine, out } from './terminal.mjs';

// Signs are as large as the page shows them beside a picture of this width.
const pageWidth = 960;

export async function render(recording, eventsFile, options) {
  const output = path.resolve(options.output ?? `${recording.replace(/\.mp4$/i, '')}.rendered.mp4`);
  requireMp4(output);
  const { facts, events } = await readPair(recording, eventsFile, options);
  if ([recording, eventsFile].some((file) => isSameFile(file, output))) {
    throw new CommandError('the new film would overwrite what it is made of');
  }
  tryOutput(output);
  await confirmOverwriting([output], options);
  const data = reviewData(events, facts, path.basename(recording));
  const target = replaceable(output);
  if (target === undefined) {
    throw new CommandError(`${output} is no ordinary file`, { hint: 'choose another name' });
  }
  const unfinished = `${target}.unfinished`;
  try {
    await encode({ recording: path.resolve(recording), unfinished, data, facts, fps: events.fps, options });
    renameSync(unfinished, target);
  } finally {
    rmSync(unfinished, { force: true });
  }
  const { bytes, seconds, video } = await readMp4(output);
  console.log(`${out.green('\u2713')} ${out.bold(output)}  ${seconds.toFixed(2)} s, ${formatSize(bytes)}, ${video.frames} frames`);
}

// Where pictures were left out the one before them is shown for longer: it is repeated, for the signs go on.
function evenly({ video }, fps) {
  return video.seconds * fps - video.frames > 1 ? `fps=${fps}` : 'null';
}

function ffmpegArguments({ recording, unfinished, data, facts, fps }) {
  return [
    ...['-v', 'error', '-nostdin', '-y', '-i', `file:${recording}`],
    ...['-f', 'rawvideo', '-pix_fmt', 'rgba', '-video_size', `${data.width}x${data.height}`, '-framerate', String(fps), '-i', 'pipe:3'],
    // A moment early, so that rounding never leaves a picture without its own drawing.
    ...['-filter_complex', `[1:v]settb=1/90000,setpts=PTS-180[signs];[0:v]${evenly(facts, fps)}[film];` +
      '[film][signs]overlay=format=yuv420:eof_action=repeat[drawn]'],
    ...['-map', '[drawn]', '-map', '0:a?', '-c:a', 'copy', '-c:v', 'libx264', '-preset', 'superfast', '-crf', '20', '-pix_fmt', 'yuv420p'],
    ...['-movflags', '+faststart', '-f', 'mp4', `file:${unfinished}`],
  ];
}

async function encode(job) {
  const encoder = spawn('ffmpeg', ffmpegArguments(job), { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let said = '';
  encoder.stderr.setEncoding('utf8').on('data', (text) => { said = (said + text).slice(-4000); });
  const ended = new Promise((resolve) => {
    encoder.once('error', (error) => resolve({ error }));
    encoder.once('close', (code, signal) => resolve({ code, signal }));
  });
  // Its end is told by `ended`; a broken pipe says nothing more.
  encoder.stdio[3].on('error', () => {});
  const stop = removeOnSignal(job.unfinished, async () => {
    encoder.kill('SIGKILL');
    if (encoder.exitCode === null && encoder.signalCode === null) await once(encoder, 'close');
  });
  const progress = progressLine(job.data.seconds);
  try {
    await Promise.race([writeSigns(encoder.stdio[3], job, progress), ended]);
    const { error, code } = await ended;
    if (error) {
      throw new CommandError('"render" needs the program ffmpeg', { hint: 'sudo apt-get install ffmpeg' });
    }
    if (code !== 0) {
      throw new CommandError(`ffmpeg failed: ${said.trim().split('\n').at(-1) || `exit code ${code}`}`);
    }
  } finally {
    progress.end();
    stop();
  }
}

// One canvas for each picture's time: while one is written, the next is drawn.
async function writeSigns(pipe, { data, facts, fps, options }, progress) {
  const canvases = [0, 1].map(() => new Canvas(data.width, data.height));
  const written = [undefined, undefined];
  const draw = createDrawing(data);
  const unit = data.width / pageWidth;
  const shown = { path: options.pointer ?? !data.cursor, clicks: options.clicks !== false };
  // No more than the film has pictures: a longer overlay would make the film longer.
  const count = Math.max(1, Math.round(facts.video.seconds * fps));
  for (let index = 0; index < count && !pipe.destroyed; ++index) {
    const canvas = canvases[index % 2];
    await written[index % 2];
    draw(canvas, index / fps, { scale: 1, unit, shown });
    if (options.keys !== false) drawCaptions(canvas, data.keys, index / fps, unit);
    written[index % 2] = new Promise((resolve) => { pipe.write(canvas.pixels, resolve); });
    progress.at(index / fps);
  }
  await Promise.all(written);
  pipe.end();
}

function progressLine(total) {
  const begin = performance.now();
  let drawn = -Infinity;
  return {
    at(seconds) {
      const now = performance.now();
      if (!process.stderr.isTTY || now - drawn < 250) return;
      drawn = now;
      const speed = seconds / ((now - begin) / 1000);
      process.stderr.write(`\r\u001b[K${fitLine([
        `rendering ${err.bold(`${Math.min(100, Math.floor((seconds / total) * 100))} %`)}`,
        `${formatClock(seconds)} of ${formatClock(total)}`,
        `${speed.toFixed(1)} times life's speed`,
        err.dim('Ctrl-C gives up'),
      ], process.stderr.columns)}`);
    },
    end() {
      if (process.stderr.isTTY) process.stderr.write('\r\u001b[K');
    },
  };
}
