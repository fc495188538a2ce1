// Who keeps a process alive: a recording does, for those who listen, until its last event was heard.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fakeModule, patience, runScript, skipWithoutFake, startNode, temporaryFolder, waitUntil } from './rig.mjs';

const options = { skip: skipWithoutFake, timeout: 30000 * patience };
const fake = JSON.stringify(fakeModule);
const env = { DISPLAY: ':fake', FAKE_X11: '1' };
const missing = JSON.stringify('/nonexistent/folder/a.mp4');

// `recorder`; `start()`; `soon(f)`, which calls only while something else keeps the script alive.
function prelude(file) {
  return `
    const recorder = require(${fake});
    recorder.setMonitorSource('records');
    const { registerScreenRecordingCompleteCallback: onComplete, registerRecordingFailedCallback: onFailed,
      registerScreenRecordingStartedCallback: onStarted, registerAudioRMSChangedCallback: onLevel } = recorder;
    const start = (file = ${JSON.stringify(file)}) => recorder.startRecording(file, 30, 640);
    const soon = (f) => setTimeout(f, ${60 * patience}).unref();
    const say = (...words) => console.log(...words);
  `;
}

async function run(context, script) {
  const file = path.join(temporaryFolder(context), 'a.mp4');
  const result = await runScript(context, `${prelude(file)}\n${script}`, { env, timeoutMs: 10000 });
  assert.deepEqual([result.status, result.signal, result.stderr], [0, null, '']);
  return result.stdout.replaceAll(file, 'a.mp4').trim().split('\n');
}

test('a script that waits for the end of its recording records until Ctrl-C', options, async (context) => {
  const file = path.join(temporaryFolder(context), 'a.mp4');
  const child = startNode(
    context,
    `${prelude(file)}
     (async () => {
       const ended = new Promise((ok, no) => { onComplete(ok); onFailed((text) => no(new Error(text))); });
       start();
       process.once('SIGINT', () => recorder.stopRecording());
       soon(() => say('still here'));
       say('complete', await ended);
     })();`,
    { env },
  );
  await waitUntil(() => child.output.stdout.includes('still here') || child.exitCode !== null, 'the recording');
  assert.ok(existsSync(file));
  child.kill('SIGINT');
  const result = await child.ended;
  assert.deepEqual([result.status, result.stdout], [0, `still here\ncomplete ${file}\n`], result.stderr);
});

for (const [name, end] of [
  ['onComplete', ['heard a.mp4']],
  ['onFailed', ['heard invokeScreenRecordingComplete called without registerScreenRecordingCompleteCallback']],
  ['onStarted', []],
  ['onLevel', []],
]) {
  test(`a recording keeps a script alive that listens by ${name} alone`, options, async (context) => {
    const lines = await run(
      context,
      `${name}((value) => { if (typeof value === 'string') say('heard', value); });
       start();
       soon(() => { say('still here'); recorder.stopRecording(); });`,
    );
    assert.deepEqual(lines, ['still here', ...end]);
  });
}

test('a recording that nobody hears ends with its script', options, async (context) => {
  assert.deepEqual(await run(context, 'start(); soon(() => say("still here"));'), ['']);
});

test('listeners that are exchanged while recording keep the script alive, too', options, async (context) => {
  const lines = await run(
    context,
    `onStarted(() => say('old started'));
     start();
     onStarted(() => say('started'));
     soon(() => {
       onComplete(() => say('old'));
       onComplete((file) => say('complete', file));
       soon(() => { say('still here'); recorder.stopRecording(); });
     });`,
  );
  assert.deepEqual(lines, ['started', 'still here', 'complete a.mp4']);
});

test('a listener that comes only while the recording runs keeps the script alive', options, async (context) => {
  const lines = await run(
    context,
    `start();
     onComplete((file) => say('complete', file));
     soon(() => { say('still here'); recorder.stopRecording(); });`,
  );
  assert.deepEqual(lines, ['still here', 'complete a.mp4']);
});

test('an event that is on its way when its listener is exchanged still arrives', options, async (context) => {
  const lines = await run(
    context,
    `onComplete(() => say('old'));
     start();
     soon(() => {
       recorder.stopRecording();
       onComplete((file) => say('complete', file));
     });`,
  );
  assert.deepEqual(lines, ['complete a.mp4']);
});

test('a camera that fails ends nothing', options, async (context) => {
  const lines = await run(
    context,
    `onFailed((text) => say(text));
     onComplete((file) => say('complete', file));
     start();
     recorder.setMonitorSource('camera-failed camera recording failed: no such device');
     soon(() => { say('still here'); recorder.stopRecording(); });`,
  );
  assert.deepEqual(lines, ['camera recording failed: no such device', 'still here', 'complete a.mp4']);
});

test('a script with a failed listener and a bad path hears of it, and ends', options, async (context) => {
  assert.deepEqual(await run(context, `onFailed((text) => say('failed', text)); start(${missing});`), [
    'failed avio_open failed',
  ]);
});

test('a script that waits for the start alone hears it, and may stop', options, async (context) => {
  const lines = await run(
    context,
    `(async () => {
       const started = new Promise((resolve) => onStarted(resolve));
       onComplete((file) => say('complete', file));
       start();
       say(typeof (await started));
       recorder.stopRecording();
     })();`,
  );
  assert.deepEqual(lines, ['number', 'complete a.mp4']);
});

test('refused starts hold nobody, and end no recording', options, async (context) => {
  const listen = 'onComplete((file) => say("complete", file)); onFailed(() => {});';
  const refused = 'try { recorder.startRecording("a.mp4", 0, 1); } catch (error) { say(error.message); }';
  assert.deepEqual(await run(context, `${listen} ${refused} soon(() => say('still here'));`), [
    'ScreenRecorder.start requires fps > 0',
  ]);
  assert.deepEqual(
    await run(
      context,
      `${listen} start();
       try { start(); } catch (error) { say(error.message); }
       ${refused}
       soon(() => { say('still here'); recorder.stopRecording(); });`,
    ),
    [
      'startRecording called while already recording',
      'ScreenRecorder.start requires fps > 0',
      'still here',
      'complete a.mp4',
    ],
  );
});

test('recordings one after another, some of which fail, leave nobody held', options, async (context) => {
  const lines = await run(
    context,
    `(async () => {
       for (let round = 0; round < 30; ++round) {
         const ended = new Promise((resolve) => { onComplete(() => resolve('c')); onFailed(() => resolve('f')); });
         start(round % 3 === 1 ? ${missing} : undefined);
         if (round % 3 === 0) recorder.stopRecording();
         if (round % 3 === 2) setImmediate(() => recorder.stopRecording());
         process.stdout.write(await ended);
       }
     })();`,
  );
  assert.deepEqual(lines, ['cfc'.repeat(10)]);
});

test('a recording that the main thread started keeps a worker alive that listens', options, async (context) => {
  const lines = await run(
    context,
    `const { Worker } = require('node:worker_threads');
     const worker = new Worker(\`
       const { parentPort } = require('node:worker_threads');
       const recorder = require(${fake});
       recorder.registerScreenRecordingCompleteCallback((file) => parentPort.postMessage('complete ' + file));
       // Alive by itself until it is told of the start, and then by the recording alone.
       parentPort.once('message', () => setTimeout(() => parentPort.postMessage('alive'), 60).unref());
       parentPort.postMessage('ready');
     \`, { eval: true });
     worker.on('message', (word) => {
       say(word);
       if (word === 'ready') {
         start();
         worker.postMessage('started');
       }
       if (word === 'alive') recorder.stopRecording();
     });
     worker.on('exit', () => say('exit'));`,
  );
  assert.deepEqual(lines, ['ready', 'alive', 'complete a.mp4', 'exit']);
});

test('an end whose listener went with its worker holds nobody else', options, async (context) => {
  const lines = await run(
    context,
    `const { Worker } = require('node:worker_threads');
     onFailed(() => say('failed'));
     const worker = new Worker(\`
       const recorder = require(${fake});
       recorder.registerScreenRecordingCompleteCallback(() => {});
       require('node:worker_threads').parentPort.postMessage('ready');
       Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 300);
       setInterval(() => {}, 1000);
     \`, { eval: true });
     worker.on('message', async () => {
       start();
       recorder.stopRecording();
       await worker.terminate();
       say('terminated');
     });`,
  );
  assert.deepEqual(lines, ['terminated']);
});

test('a worker that waits for the end of a recording holds nobody up', options, async (context) => {
  const lines = await run(
    context,
    `const { Worker } = require('node:worker_threads');
     onComplete((file) => say('complete', file));
     start();
     recorder.setMonitorSource('slow-stop');
     recorder.getAudioDevices(2);
     new Worker('require(' + JSON.stringify(${fake}) + ').stopRecording()', { eval: true });
     const poll = setInterval(() => {
       if (!recorder.getAudioDevices(2).some(({ path }) => path === 'stopRecording')) return;
       clearInterval(poll);
       // The worker is inside of stopRecording(), which waits for the next line.
       say(recorder.isOverlayVisible());
     }, 5);`,
  );
  assert.deepEqual(lines, ['false', 'complete a.mp4']);
});
