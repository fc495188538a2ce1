// Ends and repetitions: exits, workers and servers that go while recording, two hundred recordings.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  assertPlayable,
  processUsage,
  root,
  runScript,
  sharedMemorySegments,
  skipWithout,
  skipWithoutBuild,
  startNode,
  startXvfb,
  temporaryFolder,
  waitUntil,
} from './rig.mjs';

const options = {
  skip: skipWithoutBuild || skipWithout('Xvfb', 'ffmpeg', 'ffprobe'),
  timeout: 120000,
};

// `recorder`, with its events printed; `start(file)`; `started`, a promise.
const prelude = `
  const recorder = require('@pelora/media-recorder');
  recorder.registerScreenRecordingCompleteCallback((file) => console.log('complete', file));
  recorder.registerRecordingFailedCallback((text) => console.log('failed', text));
  const started = () => new Promise((resolve) =>
    recorder.registerScreenRecordingStartedCallback(resolve));
  const start = (file) => {
    recorder.setMonitorSource(recorder.getMonitorDevices()[0].path);
    const begun = started();
    recorder.startRecording(file, 20, 640);
    return begun;
  };
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
`;

const environmentWatch = path.join(root, 'build', 'dev', 'tests', 'rig', 'libenvironment_watch.so');
const forkingHost = path.join(root, 'build', 'dev', 'tests', 'rig', 'libforking_host.so');

test('a recording goes on when a copy of its host exits', {
  ...options,
  skip: options.skip || (!existsSync(forkingHost) && 'libforking_host.so is not built: cmake --build --preset dev'),
}, async (context) => {
  const server = await startXvfb(context);
  const file = path.join(temporaryFolder(context), 'a.mp4');
  const result = await runScript(
    context,
    `${prelude}
     (async () => {
       await start(${JSON.stringify(file)});
       await sleep(300);
       process.kill(process.pid, 'SIGUSR2');
       await sleep(700);
       recorder.stopRecording();
     })();`,
    { env: { DISPLAY: server.display, LD_PRELOAD: forkingHost } },
  );
  assert.equal(result.stderr, 'the copy has ended\n');
  assert.equal(result.stdout, `complete ${file}\n`);
  assertPlayable(file, 10);
});

const ends = [
  ['process.exit()', 'process.exit(3)', 3],
  ['an exception that nobody catches', 'throw new Error("boom")', 1],
  ['a rejection that nobody handles', 'Promise.reject(new Error("boom"))', 1],
];
for (const [what, statement, status] of ends) {
  test(`a process that ends by ${what} while recording finishes the file`, options, async (context) => {
    const server = await startXvfb(context);
    const file = path.join(temporaryFolder(context), 'a.mp4');
    const result = await runScript(
      context,
      `${prelude}
       (async () => {
         const begun = start(${JSON.stringify(file)});
         await Promise.all([begun, sleep(600)]);
         setImmediate(() => { ${statement} });
       })();`,
      { env: { DISPLAY: server.display } },
    );
    assert.deepEqual([result.status, result.signal], [status, null], result.stderr);
    // No JavaScript runs any more when the file is complete.
    assert.equal(result.stdout, '');
    assertPlayable(file, 6);
  });
}

test('a script can wait for the start alone', options, async (context) => {
  const server = await startXvfb(context);
  const folder = temporaryFolder(context);
  const result = await runScript(
    context,
    `${prelude}
     (async () => {
       console.log(Date.now() - (await start(${JSON.stringify(path.join(folder, 'a.mp4'))})) < 10000);
       recorder.stopRecording();
       recorder.startRecording(${JSON.stringify(path.join(folder, 'missing', 'a.mp4'))}, 20, 640);
     })();`,
    { env: { DISPLAY: server.display } },
  );
  assert.equal(result.status, 0, result.stderr);
  assert.match(result.stdout, /^true\ncomplete .*\nfailed avio_open failed.*\n$/);
});

test('a script without listeners that ends while recording finishes the file', options, async (context) => {
  const server = await startXvfb(context);
  const folder = temporaryFolder(context);
  const files = ['at-once', 'later'].map((name) => path.join(folder, `${name}.mp4`));
  for (const [index, file] of files.entries()) {
    const result = await runScript(
      context,
      `const recorder = require('@pelora/media-recorder');
       recorder.setMonitorSource(recorder.getMonitorDevices()[0].path);
       recorder.startRecording(${JSON.stringify(file)}, 20, 640);
       if (${index}) setTimeout(() => { process.exitCode = 4; }, 600);`,
      { env: { DISPLAY: server.display } },
    );
    assert.deepEqual([result.status, result.signal, result.stdout], [index * 4, null, ''], result.stderr);
  }
  assertPlayable(files[1], 6);
});

test('a recording goes on until Ctrl-C in a script that waits for its end', options, async (context) => {
  const server = await startXvfb(context);
  const file = path.join(temporaryFolder(context), 'a.mp4');
  const child = startNode(
    context,
    `const recorder = require('@pelora/media-recorder');
     (async () => {
       const ended = new Promise((ok, no) => {
         recorder.registerScreenRecordingCompleteCallback(ok);
         recorder.registerRecordingFailedCallback((text) => no(new Error(text)));
       });
       recorder.setMonitorSource(recorder.getMonitorDevices()[0].path);
       recorder.startRecording(${JSON.stringify(file)}, 20, 640);
       process.once('SIGINT', () => recorder.stopRecording());
       setTimeout(() => console.log('still here'), 500).unref();
       console.log('complete', await ended);
     })();`,
    { env: { DISPLAY: server.display } },
  );
  await waitUntil(() => child.output.stdout.includes('still here') || child.exitCode !== null, 'the recording');
  child.kill('SIGINT');
  const result = await child.ended;
  assert.deepEqual([result.status, result.stdout], [0, `still here\ncomplete ${file}\n`], result.stderr);
  assertPlayable(file, 5);
});

test('a camera that can not be opened ends neither the recording nor the wait for its start', options, async (context) => {
  const server = await startXvfb(context);
  const folder = temporaryFolder(context);
  const [file, cameraFile] = ['a.mp4', 'c.mp4'].map((name) => JSON.stringify(path.join(folder, name)));
  for (let round = 0; round < 3; ++round) {
    const result = await runScript(
      context,
      `${prelude}
       recorder.setCameraSource('/dev/none', ${cameraFile}, '', '');
       start(${file}).then(() => {
         console.log('started');
         setTimeout(() => { console.log('still here'); recorder.stopRecording(); }, 200).unref();
       });`,
      { env: { DISPLAY: server.display } },
    );
    assert.equal(result.status, 0, result.stderr);
    const lines = result.stdout.trim().split('\n').sort();
    assert.equal(lines.length, 4, result.stdout);
    assert.match(lines[0], /^complete /);
    assert.match(lines[1], /^failed camera recording failed: /);
    assert.deepEqual(lines.slice(2), ['started', 'still here']);
  }
});

test('a worker that records reads nothing of the environment, which the program may be changing', {
  ...options,
  skip: options.skip || (!existsSync(environmentWatch) && 'libenvironment_watch.so is not built: cmake --build --preset dev'),
}, async (context) => {
  const server = await startXvfb(context);
  const file = path.join(temporaryFolder(context), 'a.mp4');
  const result = await runScript(
    context,
    `${prelude}
     recorder.setMonitorSource('x11-monitor:0');
     const { Worker } = require('node:worker_threads');
     new Worker(\`
       const recorder = require('@pelora/media-recorder');
       recorder.startRecording(${JSON.stringify(file)}, 30, 64);
       recorder.getWindowRect(5);
       setTimeout(() => recorder.stopRecording(), 500);\`, { eval: true });`,
    { env: { DISPLAY: server.display, LD_PRELOAD: environmentWatch } },
  );
  assert.deepEqual([result.status, result.signal], [0, null], result.stderr);
  assertPlayable(file);
  // X's own library looks where its authority lies, each time it connects.
  assert.match(result.stderr, / reads XAUTHORITY$/m);
  assert.doesNotMatch(result.stderr, /MediaRecorder\.node reads /);
});

test('the completion reaches a script that ends with stopRecording', options, async (context) => {
  const server = await startXvfb(context);
  const file = path.join(temporaryFolder(context), 'a.mp4');
  const result = await runScript(
    context,
    `${prelude}
     (async () => {
       await Promise.all([start(${JSON.stringify(file)}), sleep(200)]);
       recorder.stopRecording();
     })();`,
    { env: { DISPLAY: server.display } },
  );
  assert.deepEqual([result.status, result.stdout], [0, `complete ${file}\n`], result.stderr);
  assertPlayable(file);
});

test('a worker that is terminated while recording leaves the recording to the others', options, async (context) => {
  const server = await startXvfb(context);
  const file = path.join(temporaryFolder(context), 'a.mp4');
  const script = `
    const { Worker } = require('node:worker_threads');
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const workerScript = ${JSON.stringify(`${prelude}
      start(${JSON.stringify(file)}).then(() => require('node:worker_threads').parentPort.postMessage(0));
      setInterval(() => {}, 1000);`)};
    (async () => {
      const worker = new Worker(workerScript, { eval: true });
      await new Promise((resolve) => worker.on('message', resolve));
      await sleep(300);
      await worker.terminate();
      await sleep(300);
      const recorder = require('@pelora/media-recorder');
      recorder.registerScreenRecordingCompleteCallback((file) => console.log('heard', file));
      recorder.stopRecording();
    })();`;
  const result = await runScript(context, script, { env: { DISPLAY: server.display } });
  assert.deepEqual([result.status, result.stdout], [0, `heard ${file}\n`], result.stderr);
  assertPlayable(file, 6);
});

test('a worker that alone loaded the module may end while recording', options, async (context) => {
  const server = await startXvfb(context);
  const file = path.join(temporaryFolder(context), 'a.mp4');
  const script = `
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(${JSON.stringify(`${prelude}
      start(${JSON.stringify(file)}).then(() => sleep(300)).then(() => process.exit(5));`)},
      { eval: true });
    worker.on('exit', (code) => setTimeout(() => console.log('alive', code), 200));`;
  const result = await runScript(context, script, { env: { DISPLAY: server.display } });
  assert.deepEqual([result.status, result.stdout], [0, 'alive 5\n'], result.stderr);
  assertPlayable(file, 6);
});

test('an X server that dies ends the recording, and not the host', options, async (context) => {
  const server = await startXvfb(context);
  const file = path.join(temporaryFolder(context), 'a.mp4');
  const child = startNode(
    context,
    `${prelude}
     const attempt = (name, call) => {
       try { call(); console.log(name, 'worked'); } catch (error) {
         console.log(name, 'threw', error instanceof Error, error.message.length > 0);
       }
     };
     recorder.registerRecordingFailedCallback((text) => {
       console.log('failed', text);
       setImmediate(() => {
         attempt('stopRecording', () => recorder.stopRecording());
         attempt('getMonitorDevices', () => recorder.getMonitorDevices());
         attempt('getWindowDevices', () => recorder.getWindowDevices(0));
         attempt('getScreenSource', () => recorder.getScreenSource());
         attempt('showOverlay', () => recorder.showOverlay(0, 0, 10, 10));
         console.log('end');
         clearInterval(timer);
       });
     });
     const timer = setInterval(() => {}, 1000);
     start(${JSON.stringify(file)}).then(() => sleep(500)).then(() => console.log('recording'));`,
    { env: { DISPLAY: server.display } },
  );
  await waitUntil(() => child.output.stdout.includes('recording'), 'the recording');
  server.kill();
  const result = await child.ended;
  assert.deepEqual([result.status, result.signal], [0, null], result.stderr);
  const lines = result.stdout.trim().split('\n');
  assert.equal(lines.filter((line) => line.startsWith('failed ')).length, 1, result.stdout);
  assert.match(result.stdout, /^failed .*X/m);
  assert.doesNotMatch(result.stdout, /^complete/m);
  for (const name of ['stopRecording', 'getMonitorDevices', 'getWindowDevices', 'getScreenSource', 'showOverlay']) {
    assert.ok(lines.includes(`${name} threw true true`), result.stdout);
  }
  assert.equal(lines.at(-1), 'end');
  assertPlayable(file, 4);
});

test('two hundred recordings leave nothing behind', { ...options, timeout: 300000 }, async (context) => {
  const server = await startXvfb(context, '320x240');
  const folder = temporaryFolder(context);
  const child = startNode(
    context,
    `const recorder = require('@pelora/media-recorder');
     recorder.setMonitorSource(recorder.getMonitorDevices()[0].path);
     const next = (register) => new Promise((resolve) => register(resolve));
     const keepAlive = setInterval(() => {}, 1000);
     // A server that has no time for a tenth of a second fails the recording that is stopped just then.
     let unanswered = 0;
     const failed = (text) => {
       if (text === 'X server did not answer before the recording ended' && ++unanswered <= 10) return;
       console.log('failed', text);
       process.exit(1);
     };
     const record = async () => {
       const started = next(recorder.registerScreenRecordingStartedCallback);
       const complete = Promise.race([
         next(recorder.registerScreenRecordingCompleteCallback),
         next(recorder.registerRecordingFailedCallback).then(failed),
       ]);
       recorder.startRecording(${JSON.stringify(path.join(folder, 'a.mp4'))}, 60, 320);
       await started;
       recorder.stopRecording();
       await complete;
     };
     const rest = () => new Promise((resolve) => process.stdin.once('data', resolve));
     (async () => {
       for (let round = 0; round < 40; ++round) await record();
       gc(); console.log('before'); await rest();
       for (let round = 0; round < 200; ++round) await record();
       gc(); console.log('after'); await rest();
       clearInterval(keepAlive);
       process.stdin.destroy();
     })();`,
    // One heap: that glibc gives another thread a heap of its own is no leak of ours.
    {
      env: { DISPLAY: server.display, MALLOC_ARENA_MAX: '1' },
      flags: ['--expose-gc'],
      stdin: 'pipe',
    },
  );
  const measure = async (word) => {
    await waitUntil(() => child.output.stdout.includes(word) || child.exitCode !== null, word, 120000);
    assert.equal(child.exitCode, null, child.output.stdout + child.output.stderr);
    return { ...processUsage(child.pid), segments: sharedMemorySegments(child.pid) };
  };
  const before = await measure('before');
  child.stdin.write('on\n');
  const after = await measure('after');
  child.stdin.write('on\n');
  assert.equal((await child.ended).status, 0);
  context.diagnostic(`before ${JSON.stringify(before)}, after ${JSON.stringify(after)}`);
  assert.equal(after.descriptors, before.descriptors);
  assert.equal(after.threads, before.threads);
  assert.equal(after.segments, before.segments);
  assert.ok(after.residentKib - before.residentKib < 6 * 1024, `${after.residentKib - before.residentKib} KiB more`);
});

test('a full disk is a failure with a message, and the next recording works', options, async (context) => {
  const full = '/dev/full';
  assert.ok(existsSync(full));
  const server = await startXvfb(context);
  const file = path.join(temporaryFolder(context), 'a.mp4');
  const result = await runScript(
    context,
    `${prelude}
     const failed = new Promise((resolve) => recorder.registerRecordingFailedCallback(resolve));
     const keepAlive = setInterval(() => {}, 1000);
     (async () => {
       start(${JSON.stringify(full)});
       await sleep(300);
       try { recorder.stopRecording(); } catch (error) { console.log(error.message); }
       console.log('failed', await failed);
       await start(${JSON.stringify(file)});
       await sleep(500);
       recorder.stopRecording();
       clearInterval(keepAlive);
     })();`,
    { env: { DISPLAY: server.display } },
  );
  assert.deepEqual([result.status, result.signal], [0, null], result.stderr);
  assert.match(result.stdout, /^failed \S/m);
  assert.ok(result.stdout.endsWith(`complete ${file}\n`), result.stdout);
  assertPlayable(file, 3);
});
