// The examples, as a reader would run them.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import {
  decodeAll,
  environmentWithoutDesktop,
  probeVideo,
  root,
  skipWithout,
  skipWithoutBuild,
  startProgram,
  startXvfb,
  temporaryFolder,
} from './rig.mjs';

const options = { skip: skipWithoutBuild || skipWithout('Xvfb', 'ffmpeg', 'ffprobe'), timeout: 60000 };

async function runExample(context, name, args, env) {
  const child = startProgram(context, process.execPath, [path.join(root, 'examples', name), ...args], {
    env: environmentWithoutDesktop(env),
  });
  return child.ended;
}

test('record.mjs records', options, async (context) => {
  const server = await startXvfb(context);
  const file = path.join(temporaryFolder(context), 'a.mp4');
  const result = await runExample(context, 'record.mjs', [file, '1'], { DISPLAY: server.display });
  assert.deepEqual([result.status, result.stdout, result.stderr], [0, `recorded ${file}\n`, '']);
  decodeAll(file);
  const { width, height, frames } = probeVideo(file);
  assert.deepEqual([width, height], [640, 480]);
  assert.ok(frames >= 15 && frames <= 45, `${frames} frames`);
});

test('record.mjs says what is wrong where there is no desktop', options, async (context) => {
  const result = await runExample(context, 'record.mjs', [], {});
  assert.notEqual(result.status, 0);
  assert.match(result.stderr, /Error: No supported Linux desktop session detected/);
});

test('worker.mjs records in a worker', options, async (context) => {
  const server = await startXvfb(context);
  const file = path.join(temporaryFolder(context), 'a.mp4');
  const result = await runExample(context, 'worker.mjs', [file, '1'], { DISPLAY: server.display });
  assert.equal(result.status, 0, result.stderr);
  assert.match(result.stdout, /^recording since \d{4}-.*Z\n/);
  assert.ok(result.stdout.includes(`{ path: '${file}' }`), result.stdout);
  decodeAll(file);
});

test('camera-beside-screen.mjs says that there is no camera, or records it', options, async (context) => {
  const server = await startXvfb(context);
  const folder = temporaryFolder(context);
  const files = ['screen.mp4', 'camera.mp4'].map((name) => path.join(folder, name));
  const result = await runExample(context, 'camera-beside-screen.mjs', [...files, '1'], {
    DISPLAY: server.display,
  });
  if (result.status === 1) {
    context.diagnostic('no camera here: only the refusal was tried');
    assert.equal(result.stderr, 'there is no camera that this user may open\n');
    return;
  }
  assert.equal(result.status, 0, result.stderr);
  files.forEach(decodeAll);
});
