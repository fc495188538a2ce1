// reselectCaptureSource on Wayland: a Promise that the portal's answer settles.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeModule, loadFake, patience, runScript, skipWithoutFake } from './rig.mjs';

const options = { skip: skipWithoutFake, timeout: 20000 * patience };
const env = { WAYLAND_DISPLAY: 'fake', FAKE_PORTAL: '1' };
const recorder = skipWithoutFake ? undefined : loadFake(env);
const fake = JSON.stringify(fakeModule);

test('it resolves with undefined', options, async () => {
  const promise = recorder.reselectCaptureSource('monitor');
  assert.ok(promise instanceof Promise);
  assert.equal(await promise, undefined);
});

test('it rejects with a plain Error of the backend\'s text', options, async () => {
  await assert.rejects(recorder.reselectCaptureSource('refuse Screencast canceled: ünï'), (error) => {
    assert.equal(error.message, 'Screencast canceled: ünï');
    assert.equal(Object.getPrototypeOf(error), Error.prototype);
    return true;
  });
});

test('it rejects, too, when the picker cannot be started', options, async () => {
  await assert.rejects(recorder.reselectCaptureSource('throw no bus'), { message: 'no bus' });
});

test('it passes on whether the pointer is wanted in the pictures', options, async () => {
  recorder.getMonitorDevices();
  for (const [index, value] of [undefined, {}, { cursor: true }, { cursor: false }, { cursor: undefined }, [], 'cursor'].entries()) {
    await recorder.reselectCaptureSource(`note ${index}`, value);
  }
  assert.deepEqual(recorder.getMonitorDevices().map(({ path }) => path), [
    'reselectCaptureSource|0|plain', 'reselectCaptureSource|1|plain', 'reselectCaptureSource|2|cursor', 'reselectCaptureSource|3|plain',
    'reselectCaptureSource|4|plain', 'reselectCaptureSource|5|plain', 'reselectCaptureSource|6|plain',
  ]);
  for (const [value, reason] of [
    [{ cursor: 1 }, 'cursor must be true or false'],
    [{ Cursor: true }, 'unknown option "Cursor"'],
    [{ cursor: true, area: {} }, 'unknown option "area"'],
  ]) {
    assert.throws(() => recorder.reselectCaptureSource('monitor', value), { name: 'Error', message: `reselectCaptureSource options: ${reason}` });
  }
});

test('wrong arguments throw at once', options, () => {
  const plain = { name: 'Error' };
  assert.throws(() => recorder.reselectCaptureSource(), {
    ...plain,
    message: 'reselectCaptureSource requires kind',
  });
  assert.throws(() => recorder.reselectCaptureSource(5), { ...plain, message: 'A string was expected' });
});

test('a thousand requests are all answered', options, async () => {
  const requests = Array.from({ length: 1000 }, (_, index) =>
    recorder.reselectCaptureSource(index % 2 ? `refuse ${index}` : 'window'),
  );
  const outcomes = await Promise.allSettled(requests);
  outcomes.forEach((outcome, index) => {
    assert.equal(outcome.status, index % 2 ? 'rejected' : 'fulfilled');
    assert.equal(outcome.reason?.message, index % 2 ? String(index) : undefined);
  });
});

test('a script waits for the answer, and then ends', options, async (context) => {
  const result = await runScript(
    context,
    `require(${fake}).reselectCaptureSource('window').then(() => console.log('picked'));`,
    { env },
  );
  assert.deepEqual([result.status, result.stdout], [0, 'picked\n'], result.stderr);
});

test('a worker that ends before the answer is no harm', options, async (context) => {
  const result = await runScript(
    context,
    `const { Worker } = require('node:worker_threads');
     require(${fake});
     const script = 'const recorder = require(' + JSON.stringify(${fake}) + ');' +
       'for (let index = 0; index < 50; ++index) recorder.reselectCaptureSource("window"); process.exit();';
     (async () => {
       for (let round = 0; round < 20; ++round)
         await new Promise((resolve) => new Worker(script, { eval: true }).on('exit', resolve));
       console.log('alive');
     })();`,
    { env },
  );
  assert.deepEqual([result.status, result.signal, result.stdout], [0, null, 'alive\n'], result.stderr);
});
