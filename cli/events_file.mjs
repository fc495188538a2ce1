// The events file: what a recording tracked, and what it takes to draw it over the film. Its format
// is docs/events.schema.json; version 1 is still read.
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { CommandError } from './outcome.mjs';
import { replaceable } from './overwrite.mjs';

export const eventsVersion = 2;

// Keys may be secret: nobody else reads them.
const mode = 0o600;

// Beside the file first, so that the earlier one is whole until the new one is; returns where it lies
// in the end: what was tracked isn't lost to a disk that is full.
export function writeEvents(file, events) {
  const text = `${JSON.stringify({ version: eventsVersion, ...events })}\n`;
  const target = replaceable(file);
  if (target !== undefined) {
    const beside = `${target}.${randomBytes(4).toString('hex')}`;
    try {
      writeFileSync(beside, text, { mode, flag: 'wx' });
      renameSync(beside, target);
      return file;
    } catch {
      rmSync(beside, { force: true });
    }
  }
  try {
    writeFileSync(file, text, { mode });
    return file;
  } catch (error) {
    const other = path.join(mkdtempSync(path.join(os.tmpdir(), 'media-recorder-events-')), path.basename(file));
    try {
      writeFileSync(other, text, { mode });
    } catch {
      throw error;
    }
    return other;
  }
}

export function readEvents(file) {
  const text = readFileSync(file, 'utf8');
  let events;
  try {
    events = JSON.parse(text);
  } catch {
    throw new CommandError(`${file} is no JSON file`);
  }
  return checkEvents(events);
}

function requireNumbers(object, what, ...names) {
  for (const name of names) {
    if (typeof object?.[name] !== 'number' || !Number.isFinite(object[name])) {
      throw new CommandError(`the events file has no number ${what}${name}`);
    }
  }
}

function requirePositive(numbers) {
  for (const [name, number] of Object.entries(numbers)) {
    if (number <= 0) throw new CommandError(`the events file has no number ${name} above 0`);
  }
}

// The events as of the newest version; throws what is wrong with them.
export function checkEvents(events) {
  if (![1, 2].includes(events?.version)) {
    throw new CommandError('the events file is none of "media-recorder record --events" (version 1 or 2)');
  }
  requireNumbers(events, '', 'startedMs', 'stoppedMs', 'fps');
  requireNumbers(events.source, 'source.', 'width', 'height');
  requirePositive({ fps: events.fps, 'source.width': events.source.width, 'source.height': events.source.height });
  // Without a film that could be read nothing is known of it.
  if (events.video) requireNumbers(events.video, 'video.', 'width', 'height');
  if (events.version === 1) {
    requireNumbers(events.source, 'source.', 'x', 'y');
    events = { ...events, places: [{ timestamp: events.startedMs, x: events.source.x, y: events.source.y }] };
  }
  for (const list of ['places', 'pauses', 'movement', 'clicks', 'keys']) {
    if (!Array.isArray(events[list])) throw new CommandError(`the events file has no list ${list}`);
  }
  events.places.forEach((place) => requireNumbers(place, 'places[].', 'timestamp', 'x', 'y'));
  events.pauses.forEach((pause) => requireNumbers(pause, 'pauses[].', 'startMs', 'endMs'));
  events.keys.forEach((key) => requireNumbers(key, 'keys[].', 'vkCode', 'timestamp'));
  for (const entry of events.movement) requirePoint(entry);
  for (const entry of events.clicks) requirePoint(entry);
  return events;
}

function requirePoint(entry) {
  requireNumbers(entry, 'timestamp: ', 'timestamp');
  requireNumbers(entry.position, 'position.', 'x', 'y');
}

// Refuses events that belong to another film.
export function checkPair(events, facts, names) {
  const refuse = (reason) => {
    throw new CommandError(`${names.events} doesn't belong to ${names.film}: ${reason}`,
      { hint: '--force shows them together all the same, for a film that was cut or converted' });
  };
  const { width, height, digest } = events.video ?? { ...facts.video, digest: undefined };
  if (digest !== undefined && digest === facts.digest) return;
  if (width !== facts.video.width || height !== facts.video.height) {
    refuse(`the events are of ${width}x${height} pixels, the film has ${facts.video.width}x${facts.video.height}`);
  }
  if (digest !== undefined) {
    refuse(`the events are of another recording, begun on ${new Date(events.startedMs).toString().slice(0, 24)}`);
  }
  const lived = (events.stoppedMs - events.startedMs) / 1000;
  if (facts.seconds > lived + 2) {
    refuse(`the events are of ${lived.toFixed(1)} seconds, the film has ${facts.seconds.toFixed(1)}`);
  }
}
