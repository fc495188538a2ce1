// media-recorder doctor: what is missing for recording here, and the command that mends it.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createConnection } from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { readMp4 } from './mp4.mjs';
import { exitCodes, hintFor } from './outcome.mjs';
import { inputDevices } from './preflight.mjs';
import { loadRecorder } from './recorder.mjs';
import { commandLine, out } from './terminal.mjs';

const require = createRequire(import.meta.url);
const { nativeFile } = require('../lib/loader.cjs');
const { runWriter } = require('../lib/writer_programs.cjs');

// A check's state: 'ok'; 'missing', without which nothing is recorded; 'limited', without which
// something of it isn't.
const ok = (name, detail) => ({ name, state: 'ok', detail });
const missing = (name, detail, remedy) => ({ name, state: 'missing', detail, remedy });
const limited = (name, detail, remedy) => ({ name, state: 'limited', detail, remedy });

const debugCommand = `PELORA_LINUX_DEBUG=1 ${commandLine('record', '--duration', '2', 'try.mp4')}`;

export async function doctor({ json }) {
  const checks = await examine();
  if (json) {
    console.log(JSON.stringify(checks, null, 2));
  } else {
    print(checks);
  }
  if (checks.some(({ state }) => state === 'missing')) {
    process.exitCode = exitCodes.missing;
  }
}

async function examine() {
  let recorder;
  try {
    recorder = await loadRecorder();
  } catch (error) {
    return [missing('session', error.message, hintFor(error.message)), await pipewire(), input()];
  }
  const wayland = recorder.session() === 'wayland-portal';
  const permissions = await recorder.permissions();
  const checks = [ok('session', recorder.session()), wayland ? portal(permissions) : await monitors(recorder)];
  const graph = await pipewire(wayland);
  checks.push(graph, ...(graph.state === 'ok' ? [audio(permissions)] : []), input(), camera(permissions));
  checks.push(wayland ? linkedEncoder() : await trialRecording(recorder));
  return checks;
}

function portal({ screenRecording }) {
  return screenRecording
    ? ok('portal', 'xdg-desktop-portal answers; "media-recorder pick" tries its dialog')
    : missing('portal', 'xdg-desktop-portal does not answer', hintFor('xdg-desktop-portal'));
}

async function monitors({ sources }) {
  const count = (await sources.monitors()).length;
  if (count === 0) {
    return missing('monitors', 'the X server shows none', 'xrandr --auto');
  }
  return ok('monitors', String(count));
}

// Whether something listens on PipeWire's socket; Wayland's pictures come through it, sound always.
async function pipewire(needed = false) {
  const folder = process.env.PIPEWIRE_RUNTIME_DIR || process.env.XDG_RUNTIME_DIR;
  const socket = folder && path.join(folder, process.env.PIPEWIRE_REMOTE || 'pipewire-0');
  const answers = socket !== undefined && existsSync(socket) && await new Promise((resolve) => {
    const connection = createConnection(socket);
    connection.once('connect', () => resolve(true)).once('error', () => resolve(false));
    connection.once('connect', () => connection.destroy());
  });
  if (answers) {
    return ok('PipeWire', socket);
  }
  const lost = needed ? 'nothing can be recorded' : 'no sound can be recorded';
  const [detail, remedy] = folder
    ? [`nothing answers at ${socket}`,
      'sudo apt-get install pipewire wireplumber && systemctl --user enable --now pipewire wireplumber']
    : ['XDG_RUNTIME_DIR is not set', 'export XDG_RUNTIME_DIR="/run/user/$(id -u)"   # a desktop\'s login sets it'];
  return (needed ? missing : limited)('PipeWire', `${detail}; ${lost}`, remedy);
}

function audio({ microphone, systemAudio }) {
  if (microphone || systemAudio) {
    return ok('sound', [microphone && 'microphone', systemAudio && 'what plays'].filter(Boolean).join(', '));
  }
  return limited('sound', 'no device that plays or hears', 'systemctl --user restart pipewire wireplumber');
}

function input() {
  const devices = inputDevices();
  if (devices.length === 0) {
    return limited('input', 'there is no input device here: no keys can be noted');
  }
  const readable = devices.filter((device) => device.readable);
  return readable.length > 0
    ? ok('input', `${readable.length} of ${devices.length} devices can be read`)
    : limited('input', "keys can't be noted: this user may not read /dev/input",
      'sudo usermod -aG input "$USER"   # then log out and in again');
}

function camera({ camera: usable }) {
  if (usable) {
    return ok('camera', 'there is one that can be opened');
  }
  const present = readdirSync('/dev').some((name) => /^video\d+$/.test(name));
  return present
    ? limited('camera', "this user can't open it", 'sudo usermod -aG video "$USER"   # then log out and in again')
    : limited('camera', 'there is none');
}

// On Wayland a trial would open a dialog; that the encoder's library is there must do.
function linkedEncoder() {
  const { program } = runWriter(nativeFile(), []);
  const { stdout } = spawnSync('ldd', [program ?? ''], { encoding: 'utf8' });
  return /libx264\.so/.test(stdout ?? '')
    ? ok('encoder', 'libx264 is linked')
    : limited('encoder', "can't tell whether FFmpeg has libx264", debugCommand);
}

// Half a second of the first monitor into a file that is deleted again; more where the machine is
// too slow to get a picture in that time.
async function trialRecording(recorder) {
  const [monitor] = await recorder.sources.monitors();
  if (monitor === undefined) {
    return missing('recording', 'not tried: there is no monitor', 'xrandr --auto');
  }
  const folder = mkdtempSync(path.join(os.tmpdir(), 'media-recorder-doctor-'));
  try {
    for (const lengthMs of [500, 5000]) {
      const { video } = await recordFor(recorder, monitor, lengthMs, path.join(folder, 'trial.mp4'));
      if (video) {
        return ok('encoder', `a trial recording gave ${video.width}x${video.height}, ${video.codec}`);
      }
    }
    return missing('recording', 'a trial gave no picture in 5 seconds', debugCommand);
  } catch (error) {
    const name = /avcodec|encoder/.test(error.message) ? 'encoder' : 'recording';
    return missing(name, `a trial failed: ${error.message}`, hintFor(error.message) ?? debugCommand);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

async function recordFor(recorder, monitor, lengthMs, file) {
  const recording = await recorder.record({ file, monitor: monitor.path, fps: 10, width: 640 });
  // The wait may not hold the program once the recording has failed.
  const wait = new AbortController();
  await Promise.race([sleep(lengthMs, undefined, { signal: wait.signal }).catch(() => {}), recording.finished]);
  wait.abort();
  await recording.stop();
  return readMp4(file);
}

function print(checks) {
  const marks = { ok: out.green('\u2713'), missing: out.red('\u2717'), limited: out.yellow('!') };
  for (const { name, state, detail, remedy } of checks) {
    console.log(`${marks[state]} ${out.bold(name.padEnd(9))} ${detail}`);
    if (remedy) {
      console.log(`${' '.repeat(12)}${out.cyan(remedy)}`);
    }
  }
  const broken = checks.filter(({ state }) => state === 'missing').length;
  console.log(broken === 0 ? '\nRecording works here.' : `\n${broken} of ${checks.length} checks stand in the way of recording.`);
}
