// Uses the functions in a worker, so that stopping a recording never holds up the main thread, as the
// promises do by themselves: node worker.mjs [file] [seconds]
import { once } from 'node:events';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

async function main() {
  const [file = 'recording.mp4', seconds = '5'] = process.argv.slice(2);
  const worker = new Worker(fileURLToPath(import.meta.url), { workerData: file });
  const nextReport = async () => (await once(worker, 'message'))[0];
  const { startedAt, failure } = await nextReport();
  if (failure === undefined) {
    console.log(`recording since ${new Date(startedAt).toISOString()}`);
    const end = nextReport();
    await Promise.race([sleep(Number(seconds) * 1000, undefined, { ref: false }), end]);
    worker.postMessage('stop');
    console.log(await end);
  } else {
    console.error(`failed: ${failure}`);
    process.exitCode = 1;
  }
}

// There is one recorder in a process; its listeners are called on the thread that registered them.
async function recordInWorker() {
  const { default: recorder } = await import('@pelora/media-recorder');
  const report = (/** @type {unknown} */ message) => parentPort?.postMessage(message);
  recorder.registerScreenRecordingStartedCallback((startedAt) => report({ startedAt }));
  recorder.registerRecordingFailedCallback((failure) => {
    report({ failure });
    // Nothing to stop any more: what waits for the word would keep this thread alive.
    parentPort?.unref();
  });
  recorder.registerScreenRecordingCompleteCallback((path) => report({ path }));
  parentPort?.once('message', () => {
    try {
      recorder.stopRecording();
    } catch {
      // It failed by itself meanwhile, which was reported.
    }
  });
  await recorder.reselectCaptureSource('monitor');
  const [monitor] = recorder.getMonitorDevices();
  // None: a portal may call a monitor's stream a window. What was granted is chosen already.
  if (monitor !== undefined) recorder.setMonitorSource(monitor.path);
  recorder.startRecording(workerData, 30, 1920);
}

await (isMainThread ? main() : recordInWorker());
