// media-recorder record
import { accessSync, constants, readdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import pc from 'picocolors';
import { sourceOrigin } from './geometry.mjs';
import { readMp4 } from './mp4.mjs';
import { CommandError, usageError } from './outcome.mjs';
import { loadRecorder, openShareDialog } from './recorder.mjs';
import { formatClock, formatSize, printable } from './table.mjs';

// A terminal, npm and a shell may each pass on the same Ctrl-C: what follows the first one this
// soon is the same one.
const sameSignalMs = 60;

export async function record(output, options) {
  checkOptions(output, options);
  const recorder = loadRecorder();
  const source = await selectSource(recorder, options);
  const file = path.resolve(output);
  if (options.audio !== undefined) {
    recorder.setAudioDevice(options.audio);
  }
  if (options.camera !== undefined) {
    recorder.setCameraSource(options.camera, path.resolve(options.cameraOutput), '', '');
  }
  const width = Math.min(options.width ?? source.width, source.width);
  const run = await runRecording(recorder, { ...options, file, width });
  const facts = await readMp4(file);
  if (!facts.video) {
    throw new CommandError('the recording ended before its first picture');
  }
  printFacts(file, facts);
  warnIfSlow('This machine', run, facts, options.fps);
  if (options.camera !== undefined) {
    const cameraFile = path.resolve(options.cameraOutput);
    const cameraFacts = await readMp4(cameraFile);
    printFacts(cameraFile, cameraFacts);
    warnIfSlow('The camera', run, cameraFacts, options.fps);
  }
  if (options.events !== undefined) {
    writeEvents(options.events, { run, source, facts, fps: options.fps });
    console.log(pc.dim(`See it: media-recorder review ${output} ${options.events}`));
  }
}

function checkOptions(output, options) {
  const files = [output, options.cameraOutput, options.events].filter((file) => file !== undefined)
    .map((file) => path.resolve(file));
  if (new Set(files).size < files.length) {
    throw usageError('the recording, the camera\'s file and the events need a file each');
  }
  if (options.monitor !== undefined && options.window !== undefined) {
    throw usageError('--monitor and --window exclude each other');
  }
  if ((options.camera === undefined) !== (options.cameraOutput === undefined)) {
    throw usageError('--camera and --camera-output belong together');
  }
  if (options.keys) {
    if (options.events === undefined) {
      throw usageError('--keys needs --events: keys are noted there, and nowhere else');
    }
    if (!keyboardsReadable()) {
      console.error(pc.yellow('Keys can\'t be read from /dev/input; "media-recorder doctor" tells the remedy.'));
    }
  }
}

export function keyboardsReadable() {
  try {
    return readdirSync('/dev/input').filter((name) => name.startsWith('event')).some((name) => {
      try {
        accessSync(`/dev/input/${name}`, constants.R_OK);
        return true;
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

// Selects what the options name, after the Share dialog where there is one; its size and place.
async function selectSource(recorder, { monitor, window, events }) {
  const wayland = await openShareDialog(recorder, window === undefined ? 'monitor' : 'window');
  const chosen = window === undefined
    ? selectMonitor(recorder, monitor ?? 0)
    : selectWindow(recorder, window, wayland);
  const { x, y, certain } = sourceOrigin(recorder, { wayland, ...chosen });
  if (events !== undefined && !certain && recorder.getMonitorDevices().length > 1) {
    console.error(pc.yellow('Where this monitor lies can\'t be told without xrandr: "review" will show clicks at ' +
      'wrong places (sudo apt-get install x11-xserver-utils).'));
  }
  return { ...recorder.getScreenSource(), x, y };
}

function selectMonitor(recorder, number) {
  const monitors = recorder.getMonitorDevices();
  const monitor = monitors[number];
  if (monitor === undefined) {
    throw usageError(`there is no monitor ${number}; "media-recorder list" shows ${monitors.length}`);
  }
  recorder.setMonitorSource(monitor.path);
  console.error(`Recording monitor ${printable(monitor.title)}`);
  return { monitor };
}

function selectWindow(recorder, id, wayland) {
  const windows = recorder.getWindowDevices(0);
  if (id === true && !wayland) {
    throw usageError('--window needs an id here', '"media-recorder list" shows them');
  }
  const found = id === true ? windows[0] : windows.find(({ windowId }) => windowId === id);
  if (found === undefined) {
    throw usageError(`there is no window ${id === true ? 'shared' : id}`, '"media-recorder list" shows them');
  }
  recorder.setWindowSource(found.windowId);
  console.error(`Recording window ${printable(found.title)}`);
  return { window: found.windowId };
}

// Records until a signal, the duration or a failure; what was seen of it.
async function runRecording(recorder, { file, fps, width, duration, keys }) {
  const heard = listen(recorder);
  const pauses = [];
  const onPause = () => togglePause(recorder, pauses);
  const end = endRequest();
  try {
    recorder.startRecording(file, fps, width);
    if (keys) {
      recorder.startKeyboardTracking();
    }
    const startedMs = await Promise.race([heard.started, heard.failed]);
    const line = liveLine({ file, fps, startedMs, pauses, duration });
    end.after(duration);
    process.on('SIGUSR2', onPause);
    try {
      await Promise.race([end.requested, heard.failed]);
    } finally {
      line.end();
      process.removeListener('SIGUSR2', onPause);
    }
    // Also here, as the time may have ended it: a Ctrl-C from now on quits.
    end.forget();
    const stoppedMs = Date.now();
    if (pauses.at(-1)?.endMs === undefined && pauses.length > 0) {
      pauses.at(-1).endMs = stoppedMs;
    }
    recorder.stopRecording();
    await Promise.race([heard.complete, heard.failed]);
    return {
      startedMs,
      stoppedMs,
      pauses,
      ...recorder.stopCursorTracking(),
      keys: keys ? recorder.stopKeyboardTracking() : [],
    };
  } catch (error) {
    end.forget();
    // One of camera and screen may have failed while the other still records.
    try {
      recorder.stopRecording();
    } catch {
      // The failure that is reported already.
    }
    throw error;
  } finally {
    heard.end();
  }
}

function listen(recorder) {
  const heard = {};
  heard.started = new Promise((resolve) => recorder.registerScreenRecordingStartedCallback(resolve));
  heard.complete = new Promise((resolve) => recorder.registerScreenRecordingCompleteCallback(resolve));
  heard.failed = new Promise((_, reject) => {
    recorder.registerRecordingFailedCallback((message) => reject(new CommandError(message)));
  });
  heard.failed.catch(() => {});
  // Listeners don't keep the process alive.
  const alive = setInterval(() => {}, 1000);
  return { ...heard, end: () => clearInterval(alive) };
}

function togglePause(recorder, pauses) {
  const open = pauses.at(-1);
  if (open !== undefined && open.endMs === undefined) {
    recorder.resumeRecording();
    open.endMs = Date.now();
  } else {
    recorder.pauseRecording();
    pauses.push({ startMs: Date.now() });
  }
}

// Waits for the signal or the time that ends a recording. Afterwards the signals have their default
// action again, so that a second Ctrl-C works even while the encoders are drained, which blocks this
// thread.
function endRequest() {
  const signals = ['SIGINT', 'SIGTERM', 'SIGHUP'];
  let end;
  let timer;
  const requested = new Promise((resolve) => { end = resolve; });
  const forget = () => {
    clearTimeout(timer);
    signals.forEach((signal) => process.removeListener(signal, onSignal));
  };
  function onSignal() {
    setTimeout(() => {
      forget();
      end();
    }, sameSignalMs);
  }
  signals.forEach((signal) => process.on(signal, onSignal));
  return {
    requested,
    forget,
    after(seconds) {
      if (seconds !== undefined) {
        // A longer timer would fire at once.
        timer = setTimeout(end, Math.min(seconds * 1000, 0x7fffffff));
      }
    },
  };
}

export function pausedMs(pauses, untilMs) {
  return pauses.reduce(
    (sum, { startMs, endMs }) => sum + Math.max(0, Math.min(endMs ?? untilMs, untilMs) - startMs), 0);
}

// The frames are those that are due by now: the file alone knows how many there are, at its end.
function liveLine({ file, fps, startedMs, pauses, duration }) {
  if (!process.stderr.isTTY) {
    return { end() {} };
  }
  const draw = () => {
    const nowMs = Date.now();
    const seconds = (nowMs - startedMs - pausedMs(pauses, nowMs)) / 1000;
    const paused = pauses.length > 0 && pauses.at(-1).endMs === undefined;
    const size = statSync(file, { throwIfNoEntry: false })?.size ?? 0;
    const total = duration === undefined ? '' : ` of ${formatClock(duration)}`;
    const state = paused ? pc.yellow('\u275a\u275a paused') : pc.red('\u25cf recording');
    process.stderr.write(`\r\u001b[K${state}  ${pc.bold(formatClock(seconds))}${total}  ` +
      `${Math.floor(seconds * fps)} frames due  ${formatSize(size)}  ${pc.dim('Ctrl-C ends it')}`);
  };
  draw();
  const timer = setInterval(draw, 250);
  return {
    end() {
      clearInterval(timer);
      process.stderr.write('\r\u001b[K');
    },
  };
}

function printFacts(file, { bytes, seconds, video, audio }) {
  console.log(`${pc.green('\u2713')} ${pc.bold(file)}  ${seconds.toFixed(2)} s, ${formatSize(bytes)}`);
  if (video) {
    const profile = video.profile ? ` (${video.profile})` : '';
    console.log(`  video: ${video.codec}${profile}, ${video.width}x${video.height}, ` +
      `${Number(video.fps.toFixed(2))} frames/s, ${video.frames} frames`);
  }
  console.log(audio
    ? `  audio: ${audio.codec}, ${audio.sampleRate} Hz, channels: ${audio.channels}`
    : pc.dim('  audio: none'));
}

function warnIfSlow(who, { startedMs, stoppedMs, pauses }, { seconds }, fps) {
  const lived = (stoppedMs - startedMs - pausedMs(pauses, stoppedMs)) / 1000;
  if (lived > 1 && seconds < lived * 0.85) {
    const managed = ((seconds / lived) * fps).toFixed(1);
    console.error(pc.yellow(`${who} managed ${managed} of ${fps} frames a second: the file plays ` +
      'faster than life. Choose a smaller --fps or --width.'));
  }
}

function writeEvents(file, { run, source, facts, fps }) {
  const { startedMs, stoppedMs, pauses, movement, clicks, keys } = run;
  const { width, height } = facts.video;
  const events = { version: 1, startedMs, stoppedMs, fps, pauses, source, video: { width, height }, movement, clicks, keys };
  // Keys may be secret: nobody else reads them.
  writeFileSync(file, `${JSON.stringify(events)}\n`, { mode: 0o600 });
  console.log(`${pc.green('\u2713')} ${pc.bold(file)}  ${movement.length} positions, ` +
    `${clicks.length} clicks, ${keys.length} key events`);
}
