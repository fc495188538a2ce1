// File systems that refuse something: programs, writing, files beyond a size.
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  assertPlayable,
  environmentWithoutDesktop,
  root,
  skipWithout,
  skipWithoutBuild,
  startProgram,
  startXvfb,
  temporaryFolder,
} from './rig.mjs';

const options = {
  skip: skipWithoutBuild || skipWithout('Xvfb', 'ffmpeg', 'ffprobe', 'unshare', 'mount'),
  timeout: 120000,
};

// Records FILE by the package in ROOT for a while; says what became of it.
const recording = `
  const recorder = require(process.env.ROOT);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref());  // the recording holds the process
  const ended = new Promise((resolve) => {
    recorder.registerScreenRecordingCompleteCallback(() => resolve('complete'));
    recorder.registerRecordingFailedCallback((text) => resolve('failed ' + text));
  });
  recorder.setMonitorSource(recorder.getMonitorDevices()[0].path);
  recorder.registerScreenRecordingStartedCallback(async () => {
    await Promise.race([ended, sleep(Number(process.env.MS))]);
    try { recorder.stopRecording(); } catch {}
  });
  recorder.startRecording(process.env.FILE, 20, 640);
  ended.then((text) => console.log(text));
`;

// Runs shell commands, which may mount, and then `$NODE -e "$RECORDING"` where they say so. Nothing where nobody may mount.
async function runWithMounts(context, commands, env) {
  const result = await startProgram(
    context,
    'unshare',
    ['--user', '--map-root-user', '--mount', 'sh', '-ec', commands],
    { env: environmentWithoutDesktop({ NODE: process.execPath, RECORDING: recording, ROOT: root, MS: '500', ...env }) },
  ).ended;
  if (/unshare failed|permission denied/i.test(result.stderr)) {
    context.skip('this machine lets nobody mount a file system of their own');
    return undefined;
  }
  return result;
}

test('a film can lie where nothing may be executed', options, async (context) => {
  const server = await startXvfb(context);
  const folder = temporaryFolder(context);
  const mount = path.join(folder, 'mount');
  mkdirSync(mount);
  const result = await runWithMounts(context, `
    mount -t tmpfs -o noexec,size=20m tmpfs '${mount}'
    cd '${mount}' && TMPDIR='${mount}' "$NODE" -e "$RECORDING"
    ls '${mount}' && cp '${mount}/a.mp4' '${folder}'`, { DISPLAY: server.display, FILE: 'a.mp4' });
  if (!result) return;
  assert.deepEqual([result.status, result.stdout], [0, 'complete\na.mp4\n'], result.stderr);
  assertPlayable(path.join(folder, 'a.mp4'), 5);
});

test('a module that lies where nothing may be executed says what to do', options, async (context) => {
  const server = await startXvfb(context);
  const folder = temporaryFolder(context);
  for (const name of ['package.json', 'lib', 'build/release/MediaRecorder.node', 'build/release/media-recorder-writer']) {
    cpSync(path.join(root, name), path.join(folder, 'package', name), { recursive: true });
  }
  const mount = path.join(folder, 'mount');
  mkdirSync(mount);
  const result = await runWithMounts(context, `
    mount -t tmpfs -o noexec,size=20m tmpfs '${mount}' && cp -r '${folder}/package/.' '${mount}'
    ROOT='${mount}' "$NODE" -e "$RECORDING"`, { DISPLAY: server.display, FILE: path.join(folder, 'a.mp4') });
  if (!result) return;
  assert.equal(result.status, 1);
  assert.ok(result.stderr.includes(`${mount}/build/release/MediaRecorder.node: failed to map segment from shared object; ` +
    `${mount}/build/release/MediaRecorder.node lies where nothing may be executed: install it on a mount without noexec`),
  result.stderr);
  assert.ok(!existsSync(path.join(folder, 'a.mp4')));
});

test('a folder on a read-only file system fails the recording, and the command line says why', options, async (context) => {
  const server = await startXvfb(context);
  const folder = temporaryFolder(context);
  const mount = path.join(folder, 'mount');
  mkdirSync(mount);
  const result = await runWithMounts(context, `
    mount -t tmpfs -o ro tmpfs '${mount}'
    "$NODE" -e "$RECORDING"
    "$NODE" '${root}/cli/media-recorder.mjs' record --duration 1 "$FILE" || echo "ended with $?"`,
  { DISPLAY: server.display, FILE: path.join(mount, 'a.mp4'), NO_COLOR: '1' });
  if (!result) return;
  assert.deepEqual([result.status, result.stdout], [0, 'failed avio_open failed\nended with 1\n'], result.stderr);
  assert.match(result.stderr, /^media-recorder: \S+a\.mp4 can't be written: the file system is read-only\nhint: choose another folder\n$/m);
});

// RLIMIT_FSIZE, which would end a process that knows nothing of it by SIGXFSZ: the host and its writer both live.
test('a limit of the size of files ends the recording, and the film is complete up to there', options, async (context) => {
  const mostBytes = 8 * 1024 * 1024;
  const server = await startXvfb(context);
  const folder = temporaryFolder(context);
  const file = path.join(folder, 'a.mp4');
  const noise = setInterval(() => server.paintNoise(), 40);
  const host = startProgram(
    context,
    'sh',
    // In units of 512 bytes.
    ['-c', `ulimit -f ${mostBytes / 512}; exec "$0" -e "$RECORDING"`, process.execPath],
    { env: environmentWithoutDesktop({ DISPLAY: server.display, RECORDING: recording, ROOT: root, MS: '60000', FILE: file }) },
  );
  const result = await host.ended;
  clearInterval(noise);
  assert.deepEqual([result.status, result.signal], [0, null], result.stderr);
  assert.match(result.stdout, /^failed av_interleaved_write_frame failed for video\n$/);
  assert.deepEqual(readdirSync(folder), ['a.mp4']);
  const { size } = statSync(file);
  assert.ok(size <= mostBytes && size > mostBytes - 1024 * 1024, `${size} bytes`);
  assertPlayable(file, 5);
});
