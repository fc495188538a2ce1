// The examples, as a reader would run them.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  decodeAll,
  environmentWithoutDesktop,
  probeVideo,
  root,
  runScript,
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

// Whatever shows how to record: what it says of a file, and of one that can't be made.
const unwritable = '/nonexistent/folder/a.mp4';
const recorders = [
  ['record.mjs', (file) => `recorded ${file}, 0 clicks\n`, /^ERR_FILE: avio_open failed/],
  ['functions.cjs', (file) => `recorded ${file}, 0 clicks\n`, /^failed: avio_open failed/],
  ['worker.mjs', undefined, /^failed: avio_open failed/],
];
for (const [name, expected, failure] of recorders) {
  test(`${name} records`, options, async (context) => {
    const server = await startXvfb(context);
    const file = path.join(temporaryFolder(context), 'a.mp4');
    const result = await runExample(context, name, [file, '1'], { DISPLAY: server.display });
    assert.deepEqual([result.status, result.stderr], [0, '']);
    if (expected !== undefined) {
      assert.equal(result.stdout, expected(file));
    } else {
      assert.match(result.stdout, /^recording since \d{4}-.*Z\n/);
      assert.ok(result.stdout.includes(`{ path: '${file}' }`), result.stdout);
    }
    decodeAll(file);
    const { width, height, frames } = probeVideo(file);
    assert.deepEqual([width, height], [640, 480]);
    assert.ok(frames >= 15 && frames <= 45, `${frames} frames`);
  });

  test(`${name} survives a recording that fails, and says why`, options, async (context) => {
    const server = await startXvfb(context);
    const result = await runExample(context, name, [unwritable, '1'], { DISPLAY: server.display });
    assert.equal(result.status, 1, result.stderr);
    assert.match(result.stderr, failure);
    assert.doesNotMatch(result.stderr, /\n\s+at /, 'no stack');
  });
}

test('record.mjs says what is wrong where there is no desktop', options, async (context) => {
  const result = await runExample(context, 'record.mjs', [], {});
  assert.equal(result.status, 1);
  assert.match(result.stderr, /^ERR_NO_SESSION: No supported Linux desktop session detected/);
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

const readme = readFileSync(path.join(root, 'README.md'), 'utf8');
const blocks = [...readme.matchAll(/^```js\n(.*?)^```$/gms)].map(([, code]) => code)
  .filter((code) => code.includes("'recording.mp4'"));
for (const [index, code] of blocks.entries()) {
  const flags = code.startsWith('import') ? ['--input-type=module'] : [];
  const run = (context, server, file) => runScript(
    context,
    code.replaceAll("'recording.mp4'", JSON.stringify(file)).replaceAll('5000', '700'),
    { env: { DISPLAY: server.display }, flags, timeoutMs: 30000 },
  );

  test(`the README's lines record (${index + 1})`, options, async (context) => {
    const server = await startXvfb(context);
    const file = path.join(temporaryFolder(context), 'a.mp4');
    const result = await run(context, server, file);
    assert.deepEqual([result.status, result.stdout, result.stderr], [0, `recorded ${file} []\n`, '']);
    decodeAll(file);
  });

  test(`the README's lines survive a recording that fails (${index + 1})`, options, async (context) => {
    const server = await startXvfb(context);
    const result = await run(context, server, unwritable);
    assert.deepEqual([result.status, result.stdout], [0, ''], result.stderr);
    assert.match(result.stderr, /^(ERR_FILE )?avio_open failed.*\n$/);
  });
}

test('the README shows both ways', options, () => assert.equal(blocks.length, 2));
