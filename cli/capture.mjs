// Runs one recording from its start to its end, whatever ends it, and hands back what was seen of it.
import { CommandError } from './outcome.mjs';
import { liveLine } from './live_line.mjs';

// A terminal, npm and a shell may each pass on the same Ctrl-C: what follows the first one this
// soon is the same one.
const sameSignalMs = 60;

// { startedMs, stoppedMs, pauses, movement, clicks, keys, ended, error }: `ended` is 'signal',
// 'duration' or 'failed', and `startedMs` undefined where it never began.
export async function capture(recorder, { file, fps, width, duration, keys }) {
  const heard = listen(recorder);
  const run = { pauses: [], movement: [], clicks: [], keys: [], ended: 'failed' };
  const onPause = () => togglePause(recorder, run.pauses);
  const end = endRequest();
  try {
    // First: what can't be read is known before a file is made.
    if (keys) recorder.startKeyboardTracking();
    recorder.startRecording(file, fps, width);
    run.startedMs = await Promise.race([heard.started, heard.failed]);
    const line = liveLine({ file, duration, state: () => liveState(run) });
    end.after(duration);
    process.on('SIGUSR2', onPause);
    try {
      run.ended = await Promise.race([end.requested, heard.failed]);
    } finally {
      line.end();
      process.removeListener('SIGUSR2', onPause);
      endRunningPause(run);
    }
    // Also here, as the time may have ended it: a Ctrl-C from now on quits.
    end.forget();
    recorder.stopRecording();
    await Promise.race([heard.complete, heard.failed]);
  } catch (error) {
    end.forget();
    run.ended = 'failed';
    run.error = error;
    // One of camera and screen may have failed while the other still records.
    attempt(() => recorder.stopRecording());
  } finally {
    heard.end();
  }
  run.stoppedMs ??= Date.now();
  Object.assign(run, attempt(() => recorder.stopCursorTracking()));
  if (keys) run.keys = attempt(() => recorder.stopKeyboardTracking()) ?? [];
  // What was typed before it began is nobody's business.
  run.keys = run.keys.filter(({ timestamp }) => timestamp >= run.startedMs);
  return run;
}

function attempt(ask) {
  try {
    return ask();
  } catch {
    return undefined;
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

function endRunningPause(run) {
  run.stoppedMs = Date.now();
  const last = run.pauses.at(-1);
  if (last && last.endMs === undefined) last.endMs = run.stoppedMs;
}

export function pausedMs(pauses, untilMs) {
  return pauses.reduce(
    (sum, { startMs, endMs }) => sum + Math.max(0, Math.min(endMs ?? untilMs, untilMs) - startMs), 0);
}

function liveState({ startedMs, pauses }) {
  const nowMs = Date.now();
  const last = pauses.at(-1);
  return {
    seconds: (nowMs - startedMs - pausedMs(pauses, nowMs)) / 1000,
    paused: last !== undefined && last.endMs === undefined,
    late: 0,
  };
}

// Waits for the signal or the time that ends a recording. Afterwards Ctrl-C and SIGTERM have their
// default action again, so that a second one works even while the encoders are drained. SIGHUP comes
// from the kernel and the shell both when a terminal closes: it never quits.
function endRequest() {
  const signals = ['SIGINT', 'SIGTERM'];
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
      end('signal');
    }, sameSignalMs);
  }
  [...signals, 'SIGHUP'].forEach((signal) => process.on(signal, onSignal));
  return {
    requested,
    forget,
    after(seconds) {
      if (seconds !== undefined) {
        // A longer timer would fire at once.
        timer = setTimeout(() => end('duration'), Math.min(seconds * 1000, 0x7fffffff));
      }
    },
  };
}
