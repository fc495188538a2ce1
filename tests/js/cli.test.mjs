// The command line, as a user runs it, against a private X server.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { readMp4 } from '../../cli/mp4.mjs';
import { checkEvents } from '../../cli/events_file.mjs';
import { reviewData } from '../../cli/review_data.mjs';
import {
  decodeAll,
  environmentWithoutDesktop,
  probeVideo,
  skipWithout,
  skipWithoutBuild,
  startCli,
  startProgram,
  startXvfb,
  temporaryFolder,
  waitUntil,
} from './rig.mjs';

const options = { skip: skipWithoutBuild || skipWithout('Xvfb', 'ffprobe', 'ffmpeg'), timeout: 300000 };

const start = startCli;
const run = (context, args, env) => startCli(context, args, env).ended;

// Whether a process has a handler of its own for a signal.
function catches(pid, signal) {
  const [, mask] = /^SigCgt:\s+(\w+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return ((BigInt(`0x${mask}`) >> BigInt(os.constants.signals[signal] - 1)) & 1n) === 1n;
}

const childrenOf = (parent) => readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number).filter((pid) => {
  try {
    return Number(/^PPid:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) === parent;
  } catch {
    return false;
  }
});

describe('without a desktop', { timeout: 60000 }, () => {
  test('--help names the exit codes', async (context) => {
    const { status, stdout } = await run(context, ['--help']);
    assert.equal(status, 0);
    assert.match(stdout, /Exit codes:\n {2}0 {2}done/);
  });

  const wrongUses = [
    ['no-such-command'],
    ['record', 'My', 'video.mp4'],
    ['list', 'extra'],
    ['record', 'b.mkv'],
    ['record', 'b'],
    ['record', '-'],
    ['record', '--fps', '500', 'a.mp4'],
    ['record', '--fps', '0', 'a.mp4'],
    ['record', '--duration', 'long', 'a.mp4'],
    ['record', '--monitor', '0', '--window', '5', 'a.mp4'],
    ['record', '--camera', '/dev/video0', 'a.mp4'],
    ['record', '--keys', 'a.mp4'],
    ['record', '--events', './a.mp4', 'a.mp4'],
    ['record', '--window', 'a.mp4'],
  ];
  test('a wrong command line ends with 2, and says why', async (context) => {
    for (const args of wrongUses) {
      const { status, stderr } = await run(context, args);
      assert.equal(status, 2, `${args.join(' ')}: ${stderr}`);
      assert.ok(stderr.length > 10);
      assert.doesNotMatch(stderr, /\n {4}at /);
    }
  });

  test('a missing session ends with 3, a message, a hint and no stack', { skip: skipWithoutBuild }, async (context) => {
    for (const args of [['list'], ['record', 'a.mp4'], ['pick']]) {
      const { status, stderr, stdout } = await run(context, args);
      assert.deepEqual([status, stdout], [3, '']);
      const lines = stderr.trim().split('\n');
      assert.equal(lines[0], 'media-recorder: No supported Linux desktop session detected; ' +
        'require Wayland with xdg-desktop-portal or X11 with DISPLAY');
      assert.match(lines[1], /^hint: run this inside a desktop session/);
      assert.equal(lines.length, 2);
    }
  });

  test('doctor ends with 4 and names the session', { skip: skipWithoutBuild }, async (context) => {
    const { status, stdout } = await run(context, ['doctor', '--json']);
    assert.equal(status, 4);
    const [session] = JSON.parse(stdout);
    assert.deepEqual([session.name, session.state], ['session', 'missing']);
    assert.match(session.remedy, /inside a desktop session/);
  });

  test('what is no MP4 file is refused, whatever its sizes say', async (context) => {
    const file = path.join(temporaryFolder(context), 'a.mp4');
    const broken = [
      Buffer.alloc(0),
      Buffer.from('not a movie at all, but some text'),
      Buffer.from('ffffffff6d6f6f76', 'hex'),
      Buffer.from('000000016d6f6f76ffffffffffffffff', 'hex'),
      Buffer.from('000000106d6f6f760000000974726b6100', 'hex'),
    ];
    for (const content of broken) {
      writeFileSync(file, content);
      await assert.rejects(readMp4(file), /MP4 file/);
    }
  });
});

test('a rate is the one that was asked for, whatever a division leaves behind it', { skip: skipWithout('ffmpeg') }, async (context) => {
  const file = path.join(temporaryFolder(context), 'a.mp4');
  // 23 pictures in 23/30 s are 29.999999999999996 a second.
  for (const [rate, fps, frames] of [['30', 30, 23], ['30', 30, 11], ['30000/1001', 29.97, 31]]) {
    const { status, stderr } = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=s=64x48:r=${rate}`, '-frames:v', frames,
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', file], { encoding: 'utf8' });
    assert.equal(status, 0, stderr);
    const { video, seconds } = await readMp4(file);
    assert.deepEqual([video.frames, video.fps], [frames, fps]);
    assert.ok(seconds === Number(seconds.toFixed(6)) && Math.abs(seconds - frames / fps) < 0.01, `${seconds} s`);
  }
});

describe('on an X server', options, () => {
  test('list --json', async (context) => {
    const server = await startXvfb(context);
    const { status, stdout, stderr } = await run(context, ['list', '--json'], { DISPLAY: server.display });
    assert.equal(status, 0, stderr);
    const found = JSON.parse(stdout);
    assert.deepEqual(Object.keys(found), ['session', 'monitors', 'windows', 'audio', 'cameras', 'permissions', 'problems']);
    assert.equal(found.session, 'x11');
    assert.equal(found.monitors[0].path, 'x11-monitor:0');
    assert.equal(found.permissions.screenRecording, true);
    // There is no PipeWire here, which is no reason to hide the monitors.
    assert.deepEqual(found.problems.map(({ part }) => part), ['audio outputs', 'audio inputs']);
  });

  test('record --duration says of the file what ffprobe says, and writes the events', async (context) => {
    const server = await startXvfb(context);
    const folder = temporaryFolder(context);
    const [file, events] = ['a.mp4', 'a.json'].map((name) => path.join(folder, name));
    const { status, stdout, stderr } = await run(
      context,
      ['record', '--duration', '2', '--fps', '10', '--width', '320', '--events', events, file],
      { DISPLAY: server.display },
    );
    assert.equal(status, 0, stderr);
    decodeAll(file);
    const probe = probeVideo(file);
    assert.deepEqual([probe.width, probe.height], [320, 240]);
    // A busy machine leaves some out.
    assert.ok(probe.frames >= 2 && probe.frames <= 25, `${probe.frames} frames`);
    assert.match(stdout, new RegExp(`video: h264 \\(${probe.profile}\\), 320x240, [\\d.]+ frames/s, ${probe.frames} frames`));
    assert.ok(stdout.includes(`${Number(probe.format.duration).toFixed(2)} s`), stdout);

    const noted = JSON.parse(readFileSync(events, 'utf8'));
    assert.deepEqual(noted.source, { type: 1, id: 'x11-monitor:0', width: 640, height: 480 });
    assert.deepEqual(noted.places, [{ timestamp: noted.startedMs, x: 0, y: 0 }]);
    assert.deepEqual([noted.version, noted.fps], [2, 10]);
    assert.deepEqual([noted.video.width, noted.video.height, noted.video.frames], [320, 240, probe.frames]);
    assert.equal(noted.video.digest, (await readMp4(file)).digest);
    assert.ok(noted.movement.length > 10);
    const lived = noted.stoppedMs - noted.startedMs;
    assert.ok(lived >= 1900 && lived < 10000, `${lived} ms`);
  });

  for (const signal of ['SIGINT', 'SIGTERM']) {
    test(`${signal} finishes the file`, async (context) => {
      const server = await startXvfb(context);
      const folder = temporaryFolder(context);
      const [file, events] = ['a.mp4', 'a.json'].map((name) => path.join(folder, name));
      const child = start(context, ['record', '--events', events, '--fps', '10', file], { DISPLAY: server.display });
      await waitUntil(() => child.output.stderr.includes('Recording monitor'), 'the start');
      await waitUntil(() => statSync(file, { throwIfNoEntry: false })?.size > 0, 'the file');
      child.kill(signal);
      // As npm does, which passes the terminal's signal on once more; on a busy machine some time later.
      for (const deadline = Date.now() + 300; Date.now() < deadline && !existsSync(events); await sleep(20)) child.kill(signal);
      const { status, stderr } = await child.ended;
      assert.equal(status, 0, stderr);
      decodeAll(file);
      assert.equal(JSON.parse(readFileSync(events, 'utf8')).fps, 10);
    });
  }

  const withWindows = { skip: skipWithout('openbox', 'xev', 'xdotool') };
  test('--window records one window, and clicks lie in it', withWindows, async (context) => {
    const server = await startXvfb(context);
    const env = { ...environmentWithoutDesktop(), DISPLAY: server.display };
    startProgram(context, 'openbox', [], { env });
    // A window that comes while the manager starts may never be managed.
    await waitUntil(
      async () => (await startProgram(context, 'xdotool', ['get_num_desktops'], { env }).ended).status === 0,
      'the window manager',
    );
    startProgram(context, 'xev', ['-name', 'Tester', '-geometry', '200x150'], { env });
    const tester = await waitUntil(async () => {
      const { windows } = JSON.parse((await run(context, ['list', '--json'], { DISPLAY: server.display })).stdout);
      return windows.find(({ title }) => title === 'Tester');
    }, 'the window', 90000);
    const { left, top } = tester.rect;
    const folder = temporaryFolder(context);
    const [file, events] = ['a.mp4', 'a.json'].map((name) => path.join(folder, name));
    const child = start(context, ['record', '--window', String(tester.windowId), '--fps', '10', '--events', events, file],
      { DISPLAY: server.display });
    await waitUntil(() => statSync(file, { throwIfNoEntry: false })?.size > 0, 'the file');
    const pointer = startProgram(context, 'xdotool',
      ['mousemove', String(left + 20), String(top + 30), 'sleep', '1', 'mousedown', '1', 'sleep', '0.3', 'mouseup', '1', 'sleep', '0.5'], { env });
    assert.equal((await pointer.ended).status, 0);
    child.kill('SIGINT');
    const { status, stdout, stderr } = await child.ended;
    assert.equal(status, 0, stderr);
    assert.match(stderr, /Recording window Tester/);
    assert.match(stdout, /200x150, [\d.]+ frames\/s/);
    const noted = JSON.parse(readFileSync(events, 'utf8'));
    assert.deepEqual(noted.source, { type: 0, id: String(tester.windowId), width: 200, height: 150 });
    assert.deepEqual(noted.places.map(({ x, y }) => [x, y]), [[left, top]]);
    const [click] = reviewData(checkEvents(noted), await readMp4(file), 'a').clicks;
    assert.deepEqual([click.button, click.x, click.y], ['left', 20, 30]);
  });

  test('SIGUSR2 pauses and resumes, and the events say when', async (context) => {
    const server = await startXvfb(context);
    const folder = temporaryFolder(context);
    const [file, events] = ['a.mp4', 'a.json'].map((name) => path.join(folder, name));
    const child = start(context, ['record', '--events', events, '--duration', '3', '--fps', '10', file], { DISPLAY: server.display });
    await waitUntil(() => statSync(file, { throwIfNoEntry: false })?.size > 0, 'the file');
    await waitUntil(() => catches(child.pid, 'SIGUSR2'), 'that the signal is heard');
    child.kill('SIGUSR2');
    await sleep(1000);
    child.kill('SIGUSR2');
    const { status, stderr } = await child.ended;
    assert.equal(status, 0, stderr);
    const { pauses } = JSON.parse(readFileSync(events, 'utf8'));
    assert.equal(pauses.length, 1);
    const paused = pauses[0].endMs - pauses[0].startMs;
    assert.ok(paused >= 900 && paused < 3000, `${paused} ms`);
    assert.ok(probeVideo(file).frames <= 25);
  });

  test('a refused start ends with 1, and ends', async (context) => {
    const server = await startXvfb(context);
    const args = ['record', '--audio', 'no-device', path.join(temporaryFolder(context), 'a.mp4')];
    const child = start(context, args, { DISPLAY: server.display });
    const { status, stderr } = await child.ended;
    assert.equal(status, 1);
    assert.match(stderr, /^media-recorder: /m);
  });

  test('a second Ctrl-C quits at once, even where finishing hangs', async (context) => {
    const server = await startXvfb(context);
    const file = path.join(temporaryFolder(context), 'a.mp4');
    const child = start(context, ['record', '--fps', '10', file], { DISPLAY: server.display });
    await waitUntil(() => statSync(file, { throwIfNoEntry: false })?.size > 0, 'the file');
    const [writer] = childrenOf(child.pid);
    process.kill(writer, 'SIGSTOP');
    try {
      child.kill('SIGINT');
      await waitUntil(() => !catches(child.pid, 'SIGINT'), 'that the first signal is taken');
      assert.deepEqual([child.exitCode, child.signalCode], [null, null]);
      child.kill('SIGINT');
      // Its streams stay open for as long as the writer has them.
      await waitUntil(() => child.exitCode ?? child.signalCode, 'the end');
      assert.equal(child.signalCode, 'SIGINT');
    } finally {
      process.kill(writer, 'SIGKILL');
    }
  });

  test('what can\'t be written ends with 1 and a message', async (context) => {
    const server = await startXvfb(context);
    const { status, stderr } = await run(context, ['record', '/nonexistent/a.mp4'], { DISPLAY: server.display });
    assert.equal(status, 1);
    assert.match(stderr, /^media-recorder: \/nonexistent\/a\.mp4 can't be written: there is no such file or folder\nhint: make the folder first: mkdir -p \/nonexistent$/m);
  });

  test('a monitor or window that isn\'t there ends with 2', async (context) => {
    const server = await startXvfb(context);
    for (const source of [['--monitor', '7'], ['--window', '7'], ['--window']]) {
      const { status, stderr } = await run(context, ['record', 'a.mp4', ...source], { DISPLAY: server.display });
      assert.equal(status, 2, stderr);
    }
  });

  test('doctor names an FFmpeg without libx264', { skip: skipWithout('cc') }, async (context) => {
    const server = await startXvfb(context);
    const folder = temporaryFolder(context);
    const [source, library] = ['none.c', 'none.so'].map((name) => path.join(folder, name));
    writeFileSync(source, 'void* avcodec_find_encoder_by_name(const char* name) { (void)name; return 0; }\n');
    const compiler = startProgram(context, 'cc', ['-shared', '-fPIC', '-o', library, source]);
    assert.equal((await compiler.ended).status, 0);
    const { status, stdout } = await run(context, ['doctor'], { DISPLAY: server.display, LD_PRELOAD: library });
    assert.equal(status, 4, stdout);
    assert.match(stdout, /\u2717 encoder +a trial failed: avcodec_find_encoder_by_name\(libx264\) failed.*\n +install an FFmpeg with libx264/);
    assert.match(stdout, /1 of \d+ checks stand in the way/);
  });

  test('doctor tries the encoder and finds recording possible', async (context) => {
    const server = await startXvfb(context);
    const { status, stdout } = await run(context, ['doctor'], { DISPLAY: server.display });
    assert.equal(status, 0, stdout);
    assert.match(stdout, /encoder +a trial recording gave 640x480, h264/);
    assert.match(stdout, /PipeWire +XDG_RUNTIME_DIR is not set.*\n +export XDG_RUNTIME_DIR/);
    assert.match(stdout, /Recording works here/);
  });
});
