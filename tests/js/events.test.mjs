// Events: what listeners get, whom they reach, and what happens when a listener's world is gone.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { test } from 'node:test';
import { Worker } from 'node:worker_threads';
import { fakeModule, isSanitized, loadFake, patience, runScript, skipWithoutFake, waitUntil } from './rig.mjs';

const options = { skip: skipWithoutFake, timeout: 60000 * patience };
const fake = JSON.stringify(fakeModule);
const recorder = skipWithoutFake ? undefined : loadFake();
const env = { DISPLAY: ':fake', FAKE_X11: '1' };

const notes = () => recorder.getMonitorDevices().map((record) => record.path);
const emit = (command) => recorder.setMonitorSource(command);

// Runs a script with the fake module as `recorder`, in a process of its own.
function run(context, script, extra = {}) {
  return runScript(context, `const recorder = require(${fake});\n${script}`, {
    env: { ...env, ...extra },
  });
}

test('a completion without a listener is a breach of the contract', options, () => {
  notes();
  emit('complete /tmp/a.mp4');
  assert.deepEqual(notes(), [
    'threw|invokeScreenRecordingComplete called without registerScreenRecordingCompleteCallback',
  ]);
});

test('a start without a listener is ignored, whatever its time', options, () => {
  notes();
  emit('started -1');
  emit('started 5');
  assert.deepEqual(notes(), []);
});

test('a failure without a listener is one line of the debug log', options, async (context) => {
  const script = `recorder.setMonitorSource('failed the disk is full');`;
  const quiet = await run(context, script);
  assert.deepEqual([quiet.status, quiet.stderr], [0, '']);
  const loud = await run(context, script, { PELORA_LINUX_DEBUG: '1' });
  assert.equal(
    loud.stderr.split('\n')[1],
    '[pelora-linux] invokeRecordingFailed called without callback: the disk is full',
  );
});

for (const name of [
  'registerScreenRecordingCompleteCallback',
  'registerScreenRecordingStartedCallback',
  'registerRecordingFailedCallback',
  'registerAudioRMSChangedCallback',
]) {
  test(`${name} accepts functions only`, options, () => {
    for (const wrong of ['x', null, undefined, {}, 5]) {
      assert.throws(() => recorder[name](wrong), { name: 'Error', message: `${name} requires a function` });
    }
    assert.equal(recorder[name](() => {}), undefined);
    assert.equal(recorder[name](class {}), undefined);
  });
}

test('listeners get one argument, no receiver, and exact values', options, async () => {
  const calls = [];
  const listener = (name) =>
    function (...values) {
      calls.push([name, this, ...values]);
    };
  recorder.registerScreenRecordingCompleteCallback(listener('complete'));
  recorder.registerScreenRecordingStartedCallback(listener('started'));
  recorder.registerRecordingFailedCallback(listener('failed'));
  emit('started 1732147200123');
  emit('started 9007199254740991');
  emit('started 0');
  emit('complete /tmp/ä: ö 窗.mp4');
  emit('failed ');
  await waitUntil(() => calls.length === 5, 'the delivery of five events');
  // Each event has a queue of its own: the order holds within one.
  assert.deepEqual(
    calls.filter(([name]) => name === 'started'),
    [1732147200123, 9007199254740991, 0].map((time) => ['started', undefined, time]),
  );
  assert.deepEqual(
    calls.filter(([name]) => name !== 'started'),
    [
      ['complete', undefined, '/tmp/ä: ö 窗.mp4'],
      ['failed', undefined, ''],
    ],
  );
});

test('a negative start time is refused once somebody listens', options, () => {
  recorder.registerScreenRecordingStartedCallback(() => {});
  notes();
  emit('started -1');
  assert.deepEqual(notes(), [
    'threw|invokeScreenRecordingStarted requires a non-negative wall-clock timestamp',
  ]);
});

test('only the latest listener is called, also for what was queued before it came', options, async () => {
  const calls = [];
  recorder.registerRecordingFailedCallback((text) => calls.push(['first', text]));
  emit('failed a');
  emit('failed b');
  recorder.registerRecordingFailedCallback((text) => calls.push(['second', text]));
  emit('failed c');
  await waitUntil(() => calls.length === 3, 'the delivery of three events');
  assert.deepEqual(calls.sort(), [['second', 'a'], ['second', 'b'], ['second', 'c']]);
});

test('registering thirty thousand times keeps no memory and no descriptors', options, async (context) => {
  const script = `
    const recorder = require(${fake});
    const used = () => {
      gc();
      return [process.memoryUsage().rss, require('node:fs').readdirSync('/proc/self/fd').length];
    };
    const turn = () => new Promise((resolve) => setImmediate(resolve));
    const rounds = async (count) => {
      for (let round = 0; round < count; ++round) {
        for (let index = 0; index < 100; ++index) recorder.registerRecordingFailedCallback(() => {});
        await turn();
        await turn();
      }
    };
    (async () => {
      await rounds(50);
      const before = used();
      await rounds(300);
      const after = used();
      console.log(JSON.stringify([(after[0] - before[0]) / 2 ** 20, after[1] - before[1]]));
    })();`;
  const result = await runScript(context, script, { env, flags: ['--expose-gc'] });
  assert.equal(result.status, 0, result.stderr);
  const [mebibytes, descriptors] = JSON.parse(result.stdout);
  // A thread-safe function that nobody releases holds about 1 KiB and its listener: 30 MiB. From Node
  // 22 on V8's own spaces grow once by 6 MiB.
  assert.ok(isSanitized || mebibytes < 12, `${mebibytes} MiB more`);
  assert.equal(descriptors, 0);
});

test('what a listener throws is an uncaught exception of the program', options, async (context) => {
  const result = await run(
    context,
    `process.on('uncaughtException', (error) => { console.log('uncaught', error.message); });
     recorder.registerRecordingFailedCallback(() => { throw new Error('from the listener'); });
     recorder.setMonitorSource('failed x');`,
  );
  assert.deepEqual([result.status, result.stdout, result.stderr], [0, 'uncaught from the listener\n', '']);
  const fatal = await run(
    context,
    `recorder.registerRecordingFailedCallback(() => { throw new Error('from the listener'); });
     recorder.setMonitorSource('failed x');`,
  );
  assert.notEqual(fatal.status, 0);
  assert.match(fatal.stderr, /from the listener/);
});

test('promises that a listener settles go on at once', options, async (context) => {
  const result = await run(
    context,
    `(async () => {
       const failed = new Promise((resolve) => recorder.registerRecordingFailedCallback(resolve));
       recorder.setMonitorSource('failed x');
       console.log(await failed);
     })();`,
  );
  assert.deepEqual([result.status, result.stdout], [0, 'x\n']);
});

test('a listener does not keep a script from ending', options, async (context) => {
  const result = await run(
    context,
    `for (const name of Object.keys(recorder).filter((name) => /^register/.test(name)))
       recorder[name](() => {});`,
  );
  assert.deepEqual([result.status, result.signal], [0, null]);
});

test('what happened before the end of a script still reaches its listeners', options, async (context) => {
  const result = await run(
    context,
    `recorder.registerScreenRecordingCompleteCallback((path) => console.log('complete', path));
     recorder.registerRecordingFailedCallback((text) => console.log('old', text));
     setTimeout(() => {
       recorder.setMonitorSource('complete a.mp4');
       recorder.setMonitorSource('failed x');
       recorder.registerRecordingFailedCallback((text) => console.log('new', text));
     }, 5);`,
  );
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(result.stdout.trim().split('\n').sort(), ['complete a.mp4', 'new x']);
});

test('events that come while the process exits are dropped', options, async (context) => {
  for (const end of ['process.exit(3)', 'process.exitCode = 3', 'setTimeout(() => process.exit(3), 20)']) {
    const result = await run(
      context,
      `recorder.registerRecordingFailedCallback(() => {});
       recorder.setMonitorSource('flood');
       ${end};`,
    );
    assert.deepEqual([result.status, result.signal, result.stderr], [3, null, ''], end);
  }
});

const workerScript = `
  const { parentPort, workerData } = require('node:worker_threads');
  const recorder = require(workerData);
  recorder.registerRecordingFailedCallback((text) => parentPort.postMessage(text));
  parentPort.postMessage('ready');
  setInterval(() => {}, 1000);`;

test('a worker hears events, and is forgotten when it is terminated', options, async () => {
  const worker = new Worker(workerScript, { eval: true, workerData: fakeModule });
  await once(worker, 'message');
  const heard = once(worker, 'message');
  emit('failed for the worker');
  assert.deepEqual(await heard, ['for the worker']);
  await worker.terminate();
  notes();
  emit('failed for nobody');
  emit('failed for nobody again');
  assert.deepEqual(notes(), []);
  // And the next listener is heard again.
  const texts = [];
  recorder.registerRecordingFailedCallback((text) => texts.push(text));
  emit('failed for the main thread');
  await waitUntil(() => texts.length > 0, 'the delivery');
  assert.deepEqual(texts, ['for the main thread']);
});

test('workers may be terminated while a thread reports without pause', options, async () => {
  emit('flood');
  for (let round = 0; round < 20; ++round) {
    const worker = new Worker(workerScript, { eval: true, workerData: fakeModule });
    await once(worker, 'message');
    await once(worker, 'message');
    await worker.terminate();
  }
  let last;
  recorder.registerRecordingFailedCallback((text) => (last = text));
  await waitUntil(() => last !== undefined, 'the delivery to the main thread');
  recorder.stopRecording();
});

test('a module that only a worker loaded survives the end of the worker', options, async (context) => {
  const result = await runScript(
    context,
    `const { Worker } = require('node:worker_threads');
     const worker = new Worker(
       'const recorder = require(' + JSON.stringify(${fake}) + ');' +
       'recorder.registerRecordingFailedCallback(() => {}); recorder.setMonitorSource("flood");',
       { eval: true });
     worker.on('exit', () => setTimeout(() => {
       console.log(Object.keys(require(${fake})).length);
     }, 50));`,
    { env },
  );
  assert.deepEqual([result.status, result.signal, result.stdout], [0, null, '33\n'], result.stderr);
});

test('two threads may call at the same time', options, async () => {
  const script = `
    const { parentPort, workerData } = require('node:worker_threads');
    const recorder = require(workerData);
    for (let index = 0; index < 2000; ++index) recorder.setWindowSource(index);
    parentPort.postMessage('done');`;
  notes();
  const workers = [1, 2].map(() => new Worker(script, { eval: true, workerData: fakeModule }));
  for (let index = 0; index < 2000; ++index) {
    recorder.setWindowSource(index);
  }
  await Promise.all(workers.map((worker) => once(worker, 'exit')));
  assert.equal(notes().length, 6000);
});
