// Whether the page draws the pointer where it was when each picture was taken: a square follows the
// pointer on the screen, and each frame of the film is compared with the page's path.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { checkPair, readEvents } from '../../cli/events_file.mjs';
import { readMp4 } from '../../cli/mp4.mjs';
import { pointerAt } from '../../cli/review/drawing.mjs';
import { reviewData } from '../../cli/review_data.mjs';
import {
  environmentWithoutDesktop,
  root,
  skipWithout,
  skipWithoutBuild,
  skipWithoutPortal,
  startCli,
  startPortalDesktop,
  startProgram,
  startXvfb,
  temporaryFolder,
  waitUntil,
} from './rig.mjs';

const skip = skipWithoutBuild || skipWithout('Xvfb', 'openbox', 'xdotool', 'ffmpeg');
const fps = 30;

async function startCrosshair(context, env, ...args) {
  const child = startProgram(context, process.execPath, [path.join(root, 'tests', 'js', 'crosshair.mjs'), ...args], { env });
  await waitUntil(() => child.output.stdout.includes('ready') || child.exitCode !== null, 'the crosshair');
  assert.equal(child.exitCode, null, child.output.stderr);
  return child;
}

// The middle of what is dark in each frame; undefined where there is nothing.
function squares(file, { width, height }) {
  const { stdout, status } = spawnSync('ffmpeg', ['-v', 'error', '-i', `file:${file}`, '-f', 'rawvideo', '-pix_fmt', 'gray', '-'], { maxBuffer: 1 << 30 });
  assert.equal(status, 0);
  const frames = [];
  for (let at = 0; at < stdout.length; at += width * height) {
    let [sumX, sumY, count] = [0, 0, 0];
    for (let index = 0; index < width * height; ++index) {
      if (stdout[at + index] < 90) {
        sumX += index % width;
        sumY += Math.floor(index / width);
        ++count;
      }
    }
    frames.push(count > 8 ? { x: sumX / count + 0.5, y: sumY / count + 0.5 } : undefined);
  }
  return frames;
}

const median = (list) => [...list].sort((a, b) => a - b)[list.length >> 1];

function errorAt(frames, data, shiftSeconds) {
  const errors = frames.flatMap((square, index) => {
    const shown = pointerAt(data.path, index / fps + shiftSeconds);
    return square && shown ? [Math.hypot(square.x - shown.x, square.y - shown.y)] : [];
  });
  assert.ok(errors.length > frames.length * 0.8, `${errors.length} of ${frames.length} frames show the square`);
  return median(errors);
}

// Records some seconds of it; the frames' squares, and the page's data.
async function recordAndCompare(context, env, args, seconds = 2) {
  const folder = temporaryFolder(context);
  const [film, noted] = ['a.mp4', 'a.json'].map((name) => path.join(folder, name));
  const { status, stderr } = await startCli(context,
    // A frame's number tells its time only where none is left out.
    ['record', '--fps', String(fps), '--overload', 'late', '--duration', String(seconds), '--events', noted, ...args, film], env).ended;
  assert.equal(status, 0, stderr);
  const facts = await readMp4(film);
  const events = readEvents(noted);
  checkPair(events, facts, {});
  const data = reviewData(events, facts, 'a');
  return { frames: squares(film, facts.video).slice(10), data: { ...data, path: data.path.map(([t, x, y]) => [t - 10 / fps, x, y]) } };
}

// The shift in time with which the page's path fits best, in seconds; above 0 where the page is late.
function bestShift(frames, data) {
  const shifts = Array.from({ length: 161 }, (_, index) => (index - 80) / 1000);
  return shifts.reduce((best, shift) => {
    const error = errorAt(frames, data, shift);
    return error < best.error ? { error, shift } : best;
  }, { error: Infinity, shift: 0 }).shift;
}

describe('on X11', { skip, timeout: 240000 }, () => {
  const slow = '60';

  test('a whole desktop\'s pointer lies where it was, also in a scaled film', async (context) => {
    const server = await startXvfb(context, '800x600');
    const env = environmentWithoutDesktop({ DISPLAY: server.display });
    await startCrosshair(context, env, 'screen', slow);
    const area = ['--area', '460x470+170+60'];
    for (const args of [[], ['--width', '400'], area, [...area, '--width', '230']]) {
      const { frames, data } = await recordAndCompare(context, { DISPLAY: server.display }, args);
      const error = errorAt(frames, data, 0);
      context.diagnostic(`${args.join(' ') || 'full size'}: median ${error.toFixed(2)} px`);
      assert.ok(error <= 2, `${error} px`);
    }
  });

  for (const manager of ['openbox', 'none']) {
    test(`a window's pointer lies where it was, also while the window moves, with ${manager === 'none' ? 'no window manager' : manager}`, async (context) => {
      const server = await startXvfb(context, '800x600');
      const env = environmentWithoutDesktop({ DISPLAY: server.display });
      if (manager !== 'none') {
        startProgram(context, manager, [], { env });
        await waitUntil(async () => (await startProgram(context, 'xdotool', ['get_num_desktops'], { env }).ended).status === 0, 'the window manager');
      }
      for (const [moving, args] of [[[], []], [['moving'], []], [['moving'], ['--width', '210']]]) {
        const child = await startCrosshair(context, env, 'window', slow, ...moving);
        // Without a manager nobody keeps a list of windows: only its id names one.
        const id = Number((await startProgram(context, 'xdotool', ['search', '--onlyvisible', '--name', 'Crosshair'], { env }).ended).stdout);
        const wanted = manager === 'none' ? `0x${id.toString(16)}` : 'Crosshair';
        const { frames, data } = await recordAndCompare(context, { DISPLAY: server.display }, ['--window', wanted, ...args]);
        const error = errorAt(frames, data, 0);
        context.diagnostic(`${[...moving, ...args].join(' ') || 'at rest'}: median ${error.toFixed(2)} px`);
        child.kill();
        await child.ended;
        assert.ok(error <= 2, `${error} px`);
      }
    });
  }
});

describe('in time', { skip: skip || skipWithoutPortal, timeout: 240000 }, () => {
  const cleanups = [];
  const suite = { after: (cleanup) => cleanups.push(cleanup) };
  let desktop;
  before(async () => {
    desktop = await startPortalDesktop();
    cleanups.push(() => desktop.end());
    const { status, stderr } = spawnSync('pw-cli', ['create-node', 'adapter',
      '{ factory.name=support.null-audio-sink node.name=speaker media.class=Audio/Sink object.linger=true audio.position=[FL FR] }'],
    { env: { ...process.env, ...desktop.env }, encoding: 'utf8' });
    assert.equal(status, 0, stderr);
  });
  after(async () => { for (const cleanup of cleanups.reverse()) await cleanup(); });

  for (const sound of [false, true]) {
    test(`the page is within one frame of life ${sound ? 'with' : 'without'} sound`, async (context) => {
      const server = await startXvfb(context, '800x600');
      const env = { ...desktop.env, DISPLAY: server.display };
      await startCrosshair(context, environmentWithoutDesktop(env), 'screen', '600');
      let args = [];
      if (sound) {
        const outputs = await waitUntil(async () => {
          const { stdout } = await startCli(context, ['list', '--json'], env).ended;
          const found = JSON.parse(stdout).audio.outputs;
          return found.length > 0 && found;
        }, 'the sound device', 60000);
        args = ['--audio', outputs[0].path];
      }
      const { frames, data } = await recordAndCompare(context, env, args, 4);
      const shift = bestShift(frames, data);
      context.diagnostic(`the path fits best ${(shift * 1000).toFixed(0)} ms later than its frame; median ${errorAt(frames, data, 0).toFixed(1)} px at 600 px/s`);
      assert.ok(Math.abs(shift) <= 1 / fps, `${shift * 1000} ms`);
    });
  }
});
