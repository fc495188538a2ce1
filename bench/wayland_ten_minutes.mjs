// Ten minutes of a Wayland desktop recorded from plain Node, with a pointer that never rests:
//   node bench/wayland_ten_minutes.mjs [seconds, default 600] [module] [rig_portal_desktop]
// A second process owns the private desktop and sends a picture with a new pointer position 60 times
// a second. Prints this process's resident memory every ten seconds, what the list of positions
// costs, and what ffprobe says of the file. Fails when memory grew by more than the list explains,
// when the list took a second or more, or when the file isn't what it should be.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

const self = fileURLToPath(import.meta.url);
const root = path.resolve(path.dirname(self), '..');
const fps = 30;
const sourceHz = 60;
// A position a millisecond and the source's own, of 32 bytes each, in a vector that doubles; twice
// the lot, for what the allocator and the garbage collector keep.
const listMibPerSecond = ((1000 + sourceHz) * 32 * 2 * 2) / 2 ** 20;

function linesOf(stream) {
  const iterator = createInterface({ input: stream })[Symbol.asyncIterator]();
  return async () => (await iterator.next()).value;
}

// The second process: hands on the desktop's environment, then moves the pointer until its input
// ends.
async function runDesktop(rig) {
  const child = spawn(rig, { stdio: ['pipe', 'pipe', 'inherit'] });
  const nextLine = linesOf(child.stdout);
  console.log(await nextLine());
  let over = false;
  process.stdin.resume().on('end', () => (over = true));
  child.stdin.write('monitor\n');
  await nextLine();
  let [sent, lost] = [0, 0];
  const begin = performance.now();
  for (let step = 0; !over; ++step) {
    const shade = step % 200;
    child.stdin.write(`solid ${shade} ${255 - shade} 90 ${step % 317} ${step % 239}\n`);
    (await nextLine()) === 'ok' ? ++sent : ++lost;
    await sleep(Math.max(0, begin + ((step + 1) * 1000) / sourceHz - performance.now()));
  }
  console.log(JSON.stringify({ sent, lost }));
  child.stdin.end();
}

function residentMib() {
  return Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync('/proc/self/status', 'utf8'))[1]) / 1024;
}

function probe(file) {
  const { status, stdout, stderr } = spawnSync('ffprobe', [
    ...['-v', 'error', '-of', 'json', '-count_frames', '-select_streams', 'v'],
    ...['-show_streams', '-show_format', file],
  ]);
  if (status !== 0 || String(stderr) !== '') {
    throw new Error(`ffprobe: ${stderr}`);
  }
  const { streams, format } = JSON.parse(stdout);
  return { frames: Number(streams[0].nb_read_frames), duration: Number(format.duration) };
}

async function measure(seconds, module, rig) {
  const desktop = spawn(process.execPath, [self, 'desktop', rig], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const nextLine = linesOf(desktop.stdout);
  for (const name of ['DISPLAY', 'PELORA_LINUX_SESSION']) {
    delete process.env[name];
  }
  Object.assign(process.env, JSON.parse(await nextLine()), { WAYLAND_DISPLAY: 'wayland-bench' });
  const recorder = createRequire(import.meta.url)(module);
  const failures = [];
  let onStarted;
  const started = new Promise((resolve) => (onStarted = resolve));
  recorder.registerScreenRecordingStartedCallback(onStarted);
  recorder.registerScreenRecordingCompleteCallback(() => {});
  recorder.registerRecordingFailedCallback((text) => failures.push(text));

  const folder = mkdtempSync(path.join(os.tmpdir(), 'media-recorder-'));
  try {
    const file = path.join(folder, 'ten_minutes.mp4');
    await recorder.reselectCaptureSource('monitor');
    recorder.startRecording(file, fps, 4000);
    await started;
    const begin = performance.now();
    let first;
    for (let at = 0; at <= seconds && failures.length === 0; at += 10) {
      await sleep(Math.max(0, begin + at * 1000 - performance.now()));
      const mib = residentMib();
      // The first seconds bring buffers and code in.
      first ??= at >= 10 ? mib : undefined;
      console.log(`at_s=${at} resident_mib=${mib.toFixed(1)}`);
    }
    const last = residentMib();
    const recordedSeconds = (performance.now() - begin) / 1000;
    const stopBegin = performance.now();
    recorder.stopRecording();
    const stopMs = performance.now() - stopBegin;
    const listBegin = performance.now();
    const { movement } = recorder.stopCursorTracking();
    const listMs = performance.now() - listBegin;
    desktop.stdin.end();
    const sent = JSON.parse(await nextLine());

    const moves = movement.filter(
      ({ position }, i) =>
        i === 0 ||
        position.x !== movement[i - 1].position.x ||
        position.y !== movement[i - 1].position.y,
    ).length;
    const { frames, duration } = probe(file);
    const growth = last - (first ?? last);
    const bound = 8 + seconds * listMibPerSecond;
    console.log(
      `recorded_s=${recordedSeconds.toFixed(1)} sent=${sent.sent} not_taken=${sent.lost} ` +
        `entries=${movement.length} moves=${moves}`,
    );
    console.log(`growth_mib=${growth.toFixed(1)} bound_mib=${bound.toFixed(1)}`);
    console.log(`stop_ms=${stopMs.toFixed(0)} list_ms=${listMs.toFixed(0)}`);
    console.log(`frames=${frames} duration_s=${duration.toFixed(2)}`);

    const wrong = [...failures];
    const judge = (right, text) => right || wrong.push(text);
    judge(growth <= bound, 'memory grew by more than the list explains');
    judge(listMs < 1000, 'the list took a second or more');
    judge(moves > seconds * fps * 0.9, 'fewer moves than pictures');
    // The recorder paces its pictures by whole milliseconds: 33 of them for a thirtieth.
    const due = (recordedSeconds * 1000) / Math.floor(1000 / fps);
    judge(Math.abs(frames - due) < fps, 'pictures are missing in the file');
    judge(Math.abs(duration - frames / fps) < 0.1, 'the file has another length than its pictures');
    return wrong;
  } finally {
    desktop.stdin.end();
    rmSync(folder, { recursive: true, force: true });
  }
}

if (process.argv[2] === 'desktop') {
  await runDesktop(process.argv[3]);
} else {
  const [
    seconds = '600',
    module = path.join(root, 'build', 'release', 'MediaRecorder.node'),
    rig = path.join(root, 'build', 'dev', 'tests', 'rig', 'rig_portal_desktop'),
  ] = process.argv.slice(2);
  const wrong = await measure(Number(seconds), path.resolve(module), path.resolve(rig));
  wrong.forEach((text) => console.error(text));
  process.exitCode = wrong.length > 0 ? 1 : 0;
}
