// Random calls with random values end in results or errors, and leave nothing behind.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import {
  environmentWithoutDesktop,
  fakeModule,
  root,
  skipWithout,
  skipWithoutBuild,
  skipWithoutFake,
  startProgram,
  startXvfb,
} from './rig.mjs';

async function run(context, file, seed, env) {
  const child = startProgram(context, process.execPath, [
    ...['--expose-gc', '--force-node-api-uncaught-exceptions-policy=true'],
    ...[path.join(root, 'tests', 'js', 'random_calls.mjs'), file, String(seed)],
  ], { env: environmentWithoutDesktop({ MALLOC_ARENA_MAX: '1', ...env }) });
  const result = await child.ended;
  assert.deepEqual([result.status, result.signal], [0, null], `seed ${seed}: ${result.stderr}`);
  const { before, after } = JSON.parse(result.stdout.trim().split('\n').at(-1));
  const facts = `seed ${seed}: ${JSON.stringify([before, after])}`;
  assert.ok(after.descriptors <= before.descriptors, facts);
  assert.ok(after.threads <= before.threads, facts);
  assert.ok(after.residentKib - before.residentKib < 24 * 1024, facts);
}

test('a thousand random calls, ten times, above a fake backend', { skip: skipWithoutFake, timeout: 120000 }, async (context) => {
  for (let seed = 1; seed <= 10; ++seed) {
    await run(context, fakeModule, seed, { DISPLAY: ':fake', FAKE_X11: '1' });
  }
});

const real = { skip: skipWithoutBuild || skipWithout('Xvfb'), timeout: 240000 };
test('a thousand random calls, three times, above X11', real, async (context) => {
  const server = await startXvfb(context);
  for (let seed = 1; seed <= 3; ++seed) {
    await run(context, path.join(root, 'build', 'release', 'MediaRecorder.node'), seed, { DISPLAY: server.display });
  }
});
