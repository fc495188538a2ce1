// Runs one recording from its start to its end, whatever ends it, and hands back what was seen of it.
import { liveLine } from './live_line.mjs';

// A terminal, npm and a shell may each pass on the same Ctrl-C, on a busy machine some time later: what follows
// the first one this soon is the same one.
const sameSignalMs = 400;
// What has just begun gets its first picture.
const endAfterMs = 60;

// { startedMs, stoppedMs, pauses, movement, clicks, keys, late, ended, error, cameraError }: `ended` is
// 'signal', 'duration' or 'failed', and `startedMs` undefined where it never began.
export async function capture(record, wanted, { duration, quiet, onWarning }) {
  const end = endRequest();
  const run = { pauses: [], movement: [], clicks: [], keys: [], ended: 'failed' };
  let recording;
  const onPause = () => togglePause(recording).catch(onWarning);
  let line;
  try {
    recording = await record({ ...wanted, signal: end.signal });
    run.startedMs = recording.startedAt;
    recording.on('late', (late) => { run.late = late; });
    recording.on('warning', onWarning);
    if (!quiet) line = liveLine({ recording, fps: wanted.fps, duration, late: () => run.late });
    end.after(duration);
    process.on('SIGUSR2', onPause);
    note(run, await recording.finished);
    run.ended = end.reason() ?? 'signal';
  } catch (error) {
    run.error = error;
    note(run, error.tracked);
  } finally {
    line?.end();
    end.forget();
    process.removeListener('SIGUSR2', onPause);
  }
  return run;
}

function note(run, result) {
  if (result === undefined) return;
  const { startedAt, endedAt, pauses, movement, clicks, keys, camera } = result;
  Object.assign(run, { startedMs: startedAt, stoppedMs: endedAt, pauses, movement, clicks, keys, cameraError: camera?.error });
}

const togglePause = async (recording) => (recording.state === 'paused' ? recording.resume() : recording.pause());

// The signal or the time that ends a recording, as an AbortSignal. Soon afterwards Ctrl-C and SIGTERM have
// their default action again, so that a second one quits even while the file is completed. SIGHUP comes
// from the kernel and the shell both when a terminal closes: it never quits.
function endRequest() {
  const signals = ['SIGINT', 'SIGTERM'];
  const controller = new AbortController();
  let timer;
  let reason;
  let isSignalled = false;
  const letQuit = () => signals.forEach((signal) => process.removeListener(signal, onSignal));
  const forget = () => {
    clearTimeout(timer);
    if (!isSignalled) letQuit();
  };
  function end(why) {
    forget();
    reason ??= why;
    controller.abort();
  }
  function onSignal() {
    if (isSignalled) return;
    isSignalled = true;
    setTimeout(letQuit, sameSignalMs).unref();
    setTimeout(end, endAfterMs, 'signal');
  }
  [...signals, 'SIGHUP'].forEach((signal) => process.on(signal, onSignal));
  return {
    signal: controller.signal,
    reason: () => reason,
    forget,
    after(seconds) {
      if (seconds !== undefined) {
        // A longer timer would fire at once.
        timer = setTimeout(end, Math.min(seconds * 1000, 0x7fffffff), 'duration');
      }
    },
  };
}
