// media-recorder review: one HTML page that holds the video, what was tracked, and all that draws it.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { accessSync, constants, createReadStream, createWriteStream, existsSync, renameSync, rmSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { pipeline } from 'node:stream/promises';
import { readMp4 } from './mp4.mjs';
import { CommandError } from './outcome.mjs';
import { checkPair, readEvents } from './events_file.mjs';
import { confirmOverwriting, isSameFile, removeOnSignal, replaceable } from './overwrite.mjs';
import { reasonOf, tryInput, tryOutput } from './preflight.mjs';
import { reviewData } from './review_data.mjs';
import { formatSize } from './table.mjs';
import { commandLine, fileWord, out } from './terminal.mjs';

const folder = new URL('./review/', import.meta.url);
// Bytes of video in one element of the page; divisible by 3, so that base64 has no padding between.
const chunkBytes = 3 * 1024 * 1024;
// In the order of their needs: in the page they are one script.
const scripts = ['drawing.mjs', 'overlay.js', 'timeline.js', 'event_list.js', 'player.js'];

export async function review(recording, eventsFile, options) {
  const { facts, events } = await readPair(recording, eventsFile, options);
  const page = options.output ?? `${recording.replace(/\.mp4$/i, '')}.review.html`;
  if ([recording, eventsFile].some((file) => isSameFile(file, page))) {
    throw new CommandError('the page would overwrite what it is made of');
  }
  tryOutput(path.resolve(page));
  await confirmOverwriting([page], options);
  const data = reviewData(events, facts, path.basename(recording));
  const bytes = await writePage(page, pageParts(recording, data));
  console.log(`${out.green('\u2713')} ${out.bold(path.resolve(page))}  ${formatSize(bytes)}, ` +
    `${data.clicks.length} clicks, ${data.pressed} keys${options.open ? '' : '; open it in any browser'}`);
  if (options.open) await openPage(path.resolve(page));
}

function mayMakeFiles(folder) {
  try {
    accessSync(folder, constants.W_OK | constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

// Beside it first, so that an earlier page is whole until the new one is; the page holds what was typed, and is
// nobody else's to read. A device, and a page in a folder that isn't ours, can only be written over. Gives the bytes.
export async function writePage(page, parts) {
  const target = replaceable(page);
  if (target === undefined || !mayMakeFiles(path.dirname(target))) {
    const over = createWriteStream(page, { mode: 0o600 });
    await pipeline(parts, over);
    return over.bytesWritten;
  }
  const unfinished = `${target}.unfinished`;
  const forget = removeOnSignal(unfinished);
  const written = createWriteStream(unfinished, { mode: 0o600 });
  try {
    await pipeline(parts, written);
    renameSync(unfinished, target);
  } finally {
    forget();
    rmSync(unfinished, { force: true });
  }
  return written.bytesWritten;
}

// A film and the events that belong to it.
export async function readPair(recording, eventsFile, { force }) {
  for (const file of [recording, eventsFile]) tryInput(file);
  const facts = await readMp4(recording).catch((error) => {
    const unfinished = existsSync(`${recording}.journal`);
    throw unfinished ? new CommandError(error.message, { hint: `this makes it playable: ${commandLine('recover', fileWord(recording))}` }) : error;
  });
  if (!facts.video) {
    throw new CommandError('the recording has no video');
  }
  const events = readEvents(eventsFile);
  if (!force) checkPair(events, facts, { film: recording, events: eventsFile });
  return { facts, events };
}

async function openPage(page) {
  const opener = spawn('xdg-open', [page], { stdio: 'ignore', detached: true });
  try {
    await once(opener, 'spawn');
    opener.unref();
  } catch (error) {
    throw new CommandError(`the page can't be opened: xdg-open: ${reasonOf(error)}`,
      { hint: 'sudo apt-get install xdg-utils, or open the page by hand' });
  }
}

const escapeHtml = (text) => text.replace(/[&<>"]/g, (sign) => `&#${sign.charCodeAt(0)};`);
// In a script element, only "<" could end it.
const inlineJson = (value) => JSON.stringify(value).replaceAll('<', '\\u003c');

// The page, piece by piece, so that a long recording is never in memory as a whole.
async function* pageParts(recording, data) {
  const read = (name) => readFile(new URL(name, folder), 'utf8');
  const template = await read('page.html');
  const code = (await Promise.all(scripts.map(read))).join('\n').replace(/^import .*\n|^export (?=function)/gm, '');
  const values = {
    title: () => escapeHtml(data.title),
    style: () => read('style.css'),
    data: () => inlineJson(data),
    video: () => videoChunks(recording),
    script: () => code,
  };
  for (const [index, part] of template.split(/\{\{(\w+)\}\}/).entries()) {
    if (index % 2 === 0) {
      yield part;
    } else {
      const value = await values[part]();
      if (typeof value === 'string') yield value;
      else yield* value;
    }
  }
}

async function* videoChunks(file) {
  for await (const chunk of evenChunks(createReadStream(file, { highWaterMark: chunkBytes }))) {
    yield `<script type="text/plain" class="video-chunk">${chunk.toString('base64')}</script>\n`;
  }
}

async function* evenChunks(stream) {
  let rest = Buffer.alloc(0);
  for await (const read of stream) {
    rest = rest.length > 0 ? Buffer.concat([rest, read]) : read;
    const whole = rest.length - (rest.length % 3);
    if (whole > 0) yield rest.subarray(0, whole);
    rest = rest.subarray(whole);
  }
  if (rest.length > 0) yield rest;
}
