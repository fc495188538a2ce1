// record() on a real X server, judged by its file.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { decodeAll, probeVideo, runScript, skipWithout, skipWithoutBuild, startXvfb, temporaryFolder } from './rig.mjs';

const options = { skip: skipWithoutBuild || skipWithout('Xvfb', 'ffmpeg', 'ffprobe'), timeout: 60000 };

test('import and require give the same promises', options, async (context) => {
  const server = await startXvfb(context);
  const result = await runScript(
    context,
    `const required = require('@pelora/media-recorder/promises');
     import('@pelora/media-recorder/promises').then((imported) => {
       const names = Object.keys(required).sort();
       console.log(JSON.stringify([names, Object.keys(imported).sort().join() === names.join(),
         names.every((name) => imported[name] === required[name]), required.session()]));
     });`,
    { env: { DISPLAY: server.display } },
  );
  assert.deepEqual(JSON.parse(result.stdout), [
    ['Recording', 'RecorderError', 'errorCodes', 'permissions', 'record', 'session', 'sources'].sort(), true, true, 'x11',
  ], result.stderr);
});

test('a recording of two seconds, with a pause', options, async (context) => {
  const server = await startXvfb(context);
  const file = path.join(temporaryFolder(context), 'a.mp4');
  const result = await runScript(
    context,
    `const { record } = require('@pelora/media-recorder/promises');
     const { setTimeout: sleep } = require('node:timers/promises');
     (async () => {
       const recording = await record({ file: ${JSON.stringify(file)}, fps: 20, width: 320 });
       await sleep(500);
       await recording.pause();
       await sleep(500);
       await recording.resume();
       await sleep(500);
       const { elapsed } = recording;
       const { file, movement, pauses } = await recording.stop();
       console.log(JSON.stringify({ file, elapsed, movement: movement.length, pauses: pauses.length, size: recording.fileSize }));
     })();`,
    { env: { DISPLAY: server.display } },
  );
  assert.equal(result.status, 0, result.stderr);
  const said = JSON.parse(result.stdout);
  assert.equal(said.file, file);
  assert.equal(said.pauses, 1);
  assert.ok(said.elapsed >= 1000 && said.elapsed < 5000, `${said.elapsed} ms`);
  assert.ok(said.size > 500);
  decodeAll(file);
  const { width, frames } = probeVideo(file);
  assert.equal(width, 320);
  // A busy machine leaves some out.
  assert.ok(frames >= 2, `${frames} frames`);
});

test('failures of the real module have codes', options, async (context) => {
  const server = await startXvfb(context);
  const folder = temporaryFolder(context);
  const result = await runScript(
    context,
    `const { record, sources } = require('@pelora/media-recorder/promises');
     const attempt = (options) => record(options).then(() => 'began', (error) => error.code + ' ' + error.cause?.message.slice(0, 12));
     (async () => {
       console.log(await attempt({ file: ${JSON.stringify(path.join(folder, 'missing', 'a.mp4'))} }));
       console.log(await attempt({ file: ${JSON.stringify(path.join(folder, 'a.mp4'))}, audio: 'elsewhere:1' }));
       console.log(await attempt({ file: ${JSON.stringify(path.join(folder, 'a.mp4'))}, window: 1 }));
       console.log((await sources.monitors()).length);
     })();`,
    { env: { DISPLAY: server.display } },
  );
  assert.deepEqual(result.stdout.trim().split('\n'), [
    'ERR_FILE avio_open fa', 'ERR_AUDIO audio device', 'ERR_NO_SOURCE undefined', '1',
  ], result.stderr);
});
