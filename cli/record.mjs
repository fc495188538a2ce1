// media-recorder record: tries everything, records, and says what came of it.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { areaOf, chooseWithArea, geometry, refusePickWithoutX11 } from './area.mjs';
import { capture } from './capture.mjs';
import { writeEvents } from './events_file.mjs';
import { readMp4 } from './mp4.mjs';
import { CommandError, exitCodes, report, usageError } from './outcome.mjs';
import { confirmOverwriting, isSameFile, setAside } from './overwrite.mjs';
import { requireMp4, tryCamera, tryKeyboards, tryOutput } from './preflight.mjs';
import { loadRecorder } from './recorder.mjs';
import { measure } from './source.mjs';
import { fileFacts, lateWords, printFacts, tooSlow, warnIfSlow } from './summary.mjs';
import { commandLine, err, fileWord, out, printable } from './terminal.mjs';

export async function record(output, options) {
  const files = checkOptions(output ?? defaultName(), options);
  const recorder = await loadRecorder();
  refusePickWithoutX11(recorder, options);
  refuseWhatIsBeingRecorded(recorder, files);
  await confirmOverwriting([files.film, files.camera, files.events], options);
  const source = await chooseWithArea(recorder, options);
  try {
    await recordSource(recorder, source, files, options);
  } finally {
    source.watch?.end();
  }
}

// "recording-2026-11-22-153000.mp4", by this place's clock; "...-2.mp4" where there is such a file: nobody chose
// that name, and nobody is asked whether to overwrite it.
export function defaultName(date = new Date(), isTaken = existsSync) {
  const two = (value) => String(value).padStart(2, '0');
  const [day, time] = [
    [date.getFullYear(), two(date.getMonth() + 1), two(date.getDate())],
    [date.getHours(), date.getMinutes(), date.getSeconds()].map(two),
  ];
  const name = `recording-${day.join('-')}-${time.join('')}`;
  for (let number = 1; ; ++number) {
    const file = `${name}${number === 1 ? '' : `-${number}`}.mp4`;
    if (!isTaken(file)) return file;
  }
}

// Everything that can be told to fail fails here, before any file is touched.
function checkOptions(output, options) {
  if (typeof options.window === 'string' && /\.mp4$/i.test(options.window)) {
    throw usageError(`--window ${options.window}: that is a file's name`, 'where no window is named, write --window after the file');
  }
  requireMp4(output);
  requireMp4(options.cameraOutput);
  const resolved = (file) => file && path.resolve(file);
  const files = { film: path.resolve(output), camera: resolved(options.cameraOutput), events: resolved(options.events) };
  const named = Object.values(files).filter(Boolean);
  if (named.some((file, index) => named.slice(0, index).some((other) => isSameFile(file, other)))) {
    throw usageError('the recording, the camera\'s file and the events need a file each');
  }
  if (options.monitor !== undefined && options.window !== undefined) {
    throw usageError('--monitor and --window exclude each other');
  }
  if ((options.camera === undefined) !== (options.cameraOutput === undefined)) {
    throw usageError('--camera and --camera-output belong together');
  }
  if (options.camera === undefined && (options.cameraSize ?? options.cameraFps ?? options.cameraPauses) !== undefined) {
    throw usageError('--camera-size, --camera-fps and --camera-pauses need --camera');
  }
  if (options.keys && options.events === undefined) {
    throw usageError('--keys needs --events: keys are noted there, and nowhere else');
  }
  if (options.keys) tryKeyboards();
  if (options.camera !== undefined) tryCamera(options.camera);
  named.forEach(tryOutput);
  return files;
}

// Moved out of the way, it would be deleted when this recording is complete, while its own goes on into nothing.
function refuseWhatIsBeingRecorded({ isBeingRecorded }, { film, camera }) {
  for (const file of [film, camera].filter(Boolean)) {
    if (isBeingRecorded(file)) {
      throw new CommandError(`${file} is being recorded by another program`, { hint: 'choose another name, or end that recording first' });
    }
  }
}

// The recorder makes both sides even, and can't make a picture without height.
function chooseWidth(source, wanted) {
  const width = Math.min(wanted ?? source.width, source.width);
  const least = Math.max(2, Math.ceil((2 * source.width) / source.height));
  if (width < least) {
    throw usageError(`--width ${width} leaves no picture of ${source.width}x${source.height}`, `${least} is the least`);
  }
  return width;
}

async function recordSource(recorder, source, files, options) {
  const say = (text) => { if (!options.quiet) console.error(text); };
  Object.assign(source, { facts: measure(recorder, source) });
  const area = areaOf(source, options.area);
  const width = chooseWidth(area ?? source.facts, options.width);
  if (files.events && !source.place) {
    console.error(err.yellow(`Where this ${source.kind} lies can't be told: the events will have no places to draw.`));
  }
  say(`Recording ${area ? `${geometry(area)} of ` : ''}${source.kind} ${printable(source.title)}`);

  refuseWhatIsBeingRecorded(recorder, files);
  const earlier = setAside([files.film, files.camera]);
  const { fps, keys, cursor, preset, crf, audio, overload, cameraPauses, duration } = options;
  const wanted = { file: files.film, [source.kind]: source.id, fps, width, keys, cursor, area, preset, crf, audio, overload,
    camera: files.camera && { device: options.camera, file: files.camera, ...options.cameraSize, fps: options.cameraFps }, cameraPauses };
  const onWarning = (error) => console.error(err.yellow(error.message));
  const run = await capture(recorder.record, wanted, { duration, quiet: options.quiet, onWarning });
  const film = await readMp4(files.film).catch(() => undefined);
  // Of a film that can't be read nobody knows that: it stays, and so does the earlier one.
  const isEmpty = film ? !film.video : !existsSync(files.film);
  if (run.startedMs === undefined || (run.ended !== 'failed' && isEmpty)) {
    earlier.restore();
    const stopped = ['ERR_CANCELLED', 'ERR_STOPPED'].includes(run.error?.code);
    throw run.error && !stopped ? run.error : new CommandError('the recording ended before its first picture');
  }
  const camera = files.camera && await readMp4(files.camera).catch(() => undefined);
  const events = files.events && saveEvents(files, { run, source, area, film, fps, overload, cursor });
  if (film?.video) earlier.forget(files.film);
  if (camera?.video) earlier.forget(files.camera);
  const result = describe({ run, source, files, film, camera, events, options });
  if (options.json) console.log(JSON.stringify(result, null, 2));
  else tell(result, { film, camera, files, options, earlier });
  const cameraError = run.cameraError ??
    (files.camera && !camera?.video ? new CommandError('the camera gave no picture before the recording ended') : undefined);
  if (result.ended === 'failed') process.exitCode = report(run.error);
  else if (cameraError) process.exitCode = report(cameraError);
  else process.exitCode = film ? exitCodes.done : exitCodes.failed;
}

// A window that its user closes, or sharing that they end, ends a recording as well as Ctrl-C does.
function endOf(run, source) {
  if (run.ended !== 'failed') return { ended: run.ended };
  if (/sharing ended$/.test(run.error.message)) return { ended: 'sharing ended', why: 'Sharing ended: so does the recording.' };
  if (source.watch?.closed) return { ended: 'window closed', why: 'The window was closed: the recording ends there.' };
  if (source.watch?.hidden) {
    return { ended: 'failed', why: 'The window was minimised or its workspace left: from there on it has no picture.' };
  }
  return { ended: 'failed' };
}

function describe({ run, source, files, film, camera, events, options }) {
  return {
    ...fileFacts(files.film, film, { managedFps: film && tooSlow(run, film, options.fps) }),
    ...endOf(run, source),
    error: run.error?.message,
    startedMs: run.startedMs,
    stoppedMs: run.stoppedMs,
    ...(run.late && { late: run.late }),
    ...(files.camera && { camera: fileFacts(files.camera, camera, { error: run.cameraError?.message }) }),
    ...(events && { events }),
  };
}

function saveEvents(files, { run, source, area, film, fps, overload, cursor }) {
  const { startedMs, stoppedMs, pauses, movement, clicks, keys } = run;
  const { type, id } = source.facts;
  const { width, height } = area ?? source.facts;
  const whole = source.watch?.places ?? (source.place ? [{ timestamp: startedMs, ...source.place }] : []);
  // What is recorded begins at the area's corner.
  const places = whole.map(({ timestamp, x, y }) => ({ timestamp, x: x + (area?.x ?? 0), y: y + (area?.y ?? 0) }));
  const counts = { movement: movement.length, clicks: clicks.length, keys: keys.length };
  try {
    const file = writeEvents(files.events, {
      startedMs, stoppedMs, fps, overload, pauses,
      source: { type, id, width, height, ...(area && { area }) },
      ...(cursor && { cursor }),
      places,
      video: film?.video && { width: film.video.width, height: film.video.height, frames: film.video.frames, digest: film.digest },
      movement, clicks, keys,
    });
    return { file, ...counts };
  } catch (error) {
    return { file: files.events, ...counts, error: error.message };
  }
}

// The last lines: which files are complete, and why it ended.
function tell(result, { film, camera, files, options, earlier }) {
  const facts = (file, found) => {
    if (found?.video) {
      if (!options.quiet) printFacts(file, found);
      return;
    }
    console.error(err.red(`${file} can't be played.`));
    // Its writer was killed, or didn't answer.
    if (existsSync(`${file}.journal`)) console.error(`This makes it playable: ${commandLine('recover', file)}`);
  };
  facts(files.film, film);
  warnIfSlow(result.managedFps, options.fps);
  const late = film?.video && lateWords(result.late, film.video.frames);
  if (late) console.error(err.yellow(late));
  if (files.camera) facts(files.camera, camera);
  for (const place of earlier.places()) console.error(`The earlier file is ${place}`);
  if (result.events) tellEvents(result.events, { files, film, options });
  if (result.why) console.error(err.yellow(result.why));
  if (result.ended === 'failed' && film?.video) console.error(`The recording failed; ${files.film} plays up to there.`);
}

function tellEvents({ file, movement, clicks, keys, error }, { files, film, options }) {
  if (error) {
    console.error(err.red(`The events could not be written to ${file}: ${error}`));
    return;
  }
  if (file !== files.events) console.error(err.yellow(`${files.events} could not be written; the events lie at ${file}`));
  if (options.quiet) return;
  console.log(`${out.green('\u2713')} ${out.bold(file)}  ${movement} positions, ${clicks} clicks, ${keys} key events`);
  if (film?.video) {
    const shown = (name) => { const near = path.relative('.', name); return near.startsWith('..') ? name : fileWord(near); };
    console.log(out.dim(`See it: ${commandLine('review', shown(files.film), shown(file))}`));
  }
}
