// The process that writes the file, as a host of JavaScript sees it: no FFmpeg here, and no harm
// when one of the two goes.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  assertPlayable,
  environmentWithoutDesktop,
  root,
  runScript,
  skipWithout,
  skipWithoutBuild,
  startNode,
  startProgram,
  startXvfb,
  temporaryFolder,
  waitUntil,
} from './rig.mjs';

const builtModule = path.join(root, 'build', 'release', 'MediaRecorder.node');
const options = {
  skip: skipWithoutBuild || skipWithout('Xvfb', 'ffmpeg', 'ffprobe', 'readelf'),
  timeout: 120000,
};

// `record(file)` starts and waits for the start, `stop()` gives the file or the failure.
const prelude = `
  const recorder = require(process.env.MODULE || '@pelora/media-recorder');
  const { readFileSync, readdirSync } = require('node:fs');
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  let ended;
  const record = (file) => new Promise((started) => {
    ended = new Promise((resolve) => {
      recorder.registerScreenRecordingCompleteCallback((path) => resolve('complete ' + path));
      recorder.registerRecordingFailedCallback((text) => resolve('failed ' + text));
    });
    recorder.registerScreenRecordingStartedCallback(started);
    recorder.setMonitorSource(recorder.getMonitorDevices()[0].path);
    recorder.startRecording(file, 20, 640);
  });
  // Of any thread: the one that opens the file starts the next writer where one was refused.
  const children = () => readdirSync('/proc/self/task').flatMap((thread) => {
    try {
      return readFileSync('/proc/self/task/' + thread + '/children', 'utf8').trim().split(' ').filter(Boolean).map(Number);
    } catch {
      return [];  // it has ended meanwhile
    }
  });
`;

const foreign = /lib(av(codec|format|util|filter|device)|sw(scale|resample)|x264|postproc)/;

test('the module neither links nor loads FFmpeg or x264', options, async (context) => {
  const linked = spawnSync('readelf', ['-d', builtModule], { encoding: 'utf8' });
  assert.equal(linked.status, 0, linked.stderr);
  assert.match(linked.stdout, /NEEDED.*libX11/);
  assert.doesNotMatch(linked.stdout, foreign);

  const server = await startXvfb(context);
  const file = path.join(temporaryFolder(context), 'a.mp4');
  const result = await runScript(
    context,
    `${prelude}
     (async () => {
       await record(${JSON.stringify(file)});
       await sleep(500);
       console.log(JSON.stringify({ own: readFileSync('/proc/self/maps', 'utf8'),
         writers: readFileSync('/proc/' + children()[0] + '/maps', 'utf8') }));
       recorder.stopRecording();
       await ended;
     })();`,
    { env: { DISPLAY: server.display } },
  );
  assert.equal(result.status, 0, result.stderr);
  const maps = JSON.parse(result.stdout);
  assert.match(maps.writers, foreign);
  assert.deepEqual(maps.own.split('\n').filter((line) => foreign.test(line)), []);
  assertPlayable(file, 5);
});

for (const beside of [null, 'not a program']) {
  test(`a module that was copied elsewhere ${beside ? 'beside what can not be executed' : 'alone'} records`, options, async (context) => {
    const server = await startXvfb(context);
    const folder = temporaryFolder(context);
    const module = path.join(folder, 'MediaRecorder.node');
    copyFileSync(builtModule, module);
    if (beside) {
      writeFileSync(path.join(folder, 'media-recorder-writer'), beside);
      chmodSync(path.join(folder, 'media-recorder-writer'), 0o644);
    }
    const file = path.join(folder, 'a.mp4');
    const result = await runScript(
      context,
      `${prelude}
       (async () => {
         await record(${JSON.stringify(file)});
         await sleep(300);
         recorder.stopRecording();
         console.log(await ended);
       })();`,
      { env: { DISPLAY: server.display, MODULE: module } },
    );
    assert.deepEqual([result.status, result.stdout], [0, `complete ${file}\n`], result.stderr);
    assertPlayable(file, 3);
  });
}

test('a writer that is killed fails the recording, and the next one works', options, async (context) => {
  const server = await startXvfb(context);
  const file = path.join(temporaryFolder(context), 'a.mp4');
  const result = await runScript(
    context,
    `${prelude}
     (async () => {
       await record(${JSON.stringify(file)});
       await sleep(300);
       process.kill(children()[0], 'SIGKILL');
       console.log(await ended);
       console.log('left', children().length);
       await record(${JSON.stringify(file)});
       await sleep(300);
       recorder.stopRecording();
       console.log(await ended);
       console.log('left', children().length);
     })();`,
    { env: { DISPLAY: server.display } },
  );
  assert.deepEqual(
    [result.status, result.stdout.trim().split('\n')],
    [0, ['failed recording writer was ended by signal 9 (Killed)', 'left 0', `complete ${file}`, 'left 0']],
    result.stderr,
  );
  assertPlayable(file, 3);
});

test('the file of a host that is killed is finished', options, async (context) => {
  const server = await startXvfb(context, '1920x1080');
  const file = path.join(temporaryFolder(context), 'a.mp4');
  const host = startNode(
    context,
    `${prelude}
     record(${JSON.stringify(file)}).then(() => sleep(1000)).then(() => console.log(children()[0]));
     setInterval(() => {}, 1000);`,
    { env: { DISPLAY: server.display } },
  );
  const writer = await waitUntil(() => Number(host.output.stdout), 'a second of recording');
  host.kill('SIGKILL');
  await host.ended;
  await waitUntil(() => !existsSync(`/proc/${writer}`) ||
    /^State:\s+Z/m.test(readFileSync(`/proc/${writer}/status`, 'utf8')), "the writer's end");
  assertPlayable(file, 15);
});

test('a host that ignores SIGCHLD records, and one that waits for children of its own gets them', options, async (context) => {
  const server = await startXvfb(context);
  const folder = temporaryFolder(context);
  const script = `${prelude}
    (async () => {
      await record(process.env.OUTPUT);
      const { spawn } = require('node:child_process');
      const code = process.env.SPAWN === 'no' ? 7 : await new Promise((resolve) =>
        spawn('/bin/sh', ['-c', 'exit 7']).on('exit', resolve));
      await sleep(300);
      recorder.stopRecording();
      console.log(code, (await ended).split(' ')[0], children().length);
    })();`;
  // libuv takes SIGCHLD for itself as soon as it has a child.
  for (const [trap, spawns] of [['', 'yes'], ["trap '' CHLD; ", 'no']]) {
    const file = path.join(folder, `${spawns}.mp4`);
    const host = startProgram(
      context,
      '/bin/sh',
      ['-c', `${trap}exec "$0" -e "$1"`, process.execPath, script],
      { cwd: root, env: environmentWithoutDesktop({ DISPLAY: server.display, OUTPUT: file, SPAWN: spawns }) },
    );
    const result = await host.ended;
    assert.deepEqual([result.status, result.stdout], [0, '7 complete 0\n'], result.stderr);
    assertPlayable(file, 3);
  }
});

test('workers of one host record one after the other', options, async (context) => {
  const server = await startXvfb(context);
  const folder = temporaryFolder(context);
  const result = await runScript(
    context,
    `const { Worker } = require('node:worker_threads');
     const work = (file) => new Promise((resolve, reject) => new Worker(${JSON.stringify(`${prelude}
       (async () => {
         await record(require('node:worker_threads').workerData);
         await sleep(300);
         recorder.stopRecording();
         console.log(await ended);
       })();`)}, { eval: true, workerData: file }).on('exit', resolve).on('error', reject));
     (async () => {
       await work(${JSON.stringify(path.join(folder, '0.mp4'))});
       await work(${JSON.stringify(path.join(folder, '1.mp4'))});
     })();`,
    { env: { DISPLAY: server.display } },
  );
  assert.equal(result.status, 0, result.stderr);
  for (const name of readdirSync(folder)) {
    assertPlayable(path.join(folder, name), 3);
  }
  assert.deepEqual(readdirSync(folder).sort(), ['0.mp4', '1.mp4']);
});
