// What "record" may be told of a recording: how it is read, and what becomes of it on a screen.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { checkEvents } from '../../cli/events_file.mjs';
import { readMp4 } from '../../cli/mp4.mjs';
import { area, numberWithin, size, sound } from '../../cli/option_values.mjs';
import { reviewData } from '../../cli/review_data.mjs';
import {
  colourAt,
  environmentWithoutDesktop,
  probeVideo,
  root,
  skipWithout,
  skipWithoutBuild,
  startCli,
  startProgram,
  startXvfb,
  temporaryFolder,
  waitUntil,
} from './rig.mjs';

test('an area is read as people write it', () => {
  const wanted = { x: 100, y: 80, width: 640, height: 480 };
  for (const text of ['640x480+100+80', '640X480+100+80', '100,80,640x480', '100,80 640x480']) {
    assert.deepEqual(area(text), wanted, text);
  }
  assert.equal(area('pick'), 'pick');
  for (const text of ['', 'Pick', '640x480', '640x480+100', '640x480+-1+80', '640x480-1-80', '1x480+0+0', '640x1+0+0', '640x480+2147483648+0',
    '100,80', '1.5,0,2x2', '100,80,640,480', '640x480+100+80 ']) {
    assert.throws(() => area(text), { code: 'commander.invalidArgument' }, text);
  }
});

test('a sound is read with its level, and several are kept in their order', () => {
  for (const [text, path_, gain] of [
    ['desktop', 'desktop', 0],
    ['microphone:+6dB', 'microphone', 6],
    ['microphone:-4.5db', 'microphone', -4.5],
    ['microphone:+6', 'microphone', 6],
    ['microphone:6dB', 'microphone', 6],
    ['pipewire-audio:37', 'pipewire-audio:37', 0],
    ['pipewire-audio:37:-60dB', 'pipewire-audio:37', -60],
  ]) {
    assert.deepEqual(sound(text), [{ path: path_, gain }], text);
  }
  assert.deepEqual(sound('microphone:+3dB', sound('desktop')), [{ path: 'desktop', gain: 0 }, { path: 'microphone', gain: 3 }]);
  for (const text of ['', ':+6dB', 'desktop:+61dB', 'desktop:-60.5dB']) {
    assert.throws(() => sound(text), { code: 'commander.invalidArgument' }, text);
  }
});

test('sizes and numbers are read strictly', () => {
  assert.deepEqual(size('1280x720'), { width: 1280, height: 720 });
  for (const text of ['', '1280', '1280x', 'x720', '0x720', '1280x720x3', '1280,720']) {
    assert.throws(() => size(text), { code: 'commander.invalidArgument' }, text);
  }
  const crf = numberWithin(0, 51);
  assert.deepEqual(['0', '51', '18.5'].map(crf), [0, 51, 18.5]);
  for (const text of ['', ' ', 'x', '-0.1', '51.1', 'NaN']) assert.throws(() => crf(text), { code: 'commander.invalidArgument' }, text);
});

test('what can\'t be meant ends with 2', { timeout: 60000 }, async (context) => {
  for (const args of [
    ['--preset', 'quick'],
    ['--crf', '52'],
    ['--area', '1x1+0+0'],
    ['--audio', 'desktop:+99dB'],
    ['--overload', 'drop'],
    ['--camera-size', '640x480'],
    ['--camera-fps', '15'],
    ['--camera-pauses'],
    ['--camera', '/dev/video0', '--camera-output', 'c.mp4', '--camera-size', '640'],
  ]) {
    const { status, stderr } = await startCli(context, ['record', ...args, 'a.mp4']).ended;
    assert.equal(status, 2, `${args.join(' ')}: ${stderr}`);
  }
});

const cleanups = [];
const suite = { after: (cleanup) => cleanups.push(cleanup) };
let server;
let env;

async function film(context, args, expected = 0) {
  const folder = temporaryFolder(context);
  const [file, events] = ['a.mp4', 'a.json'].map((name) => path.join(folder, name));
  const { status, stderr } = await startCli(context, ['record', '--duration', '1', '--fps', '10', '--events', events, ...args, file], env).ended;
  assert.equal(status, expected, stderr);
  return { file, events, stderr };
}

describe('on a screen', { skip: skipWithoutBuild || skipWithout('Xvfb', 'ffprobe'), timeout: 120000 }, () => {
  before(async () => {
    server = await startXvfb(suite, '800x600');
    env = { DISPLAY: server.display };
  });
  after(async () => {
    for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
  });

  test('--preset and --crf reach the encoder', async (context) => {
    const { file } = await film(context, ['--preset', 'ultrafast', '--crf', '30']);
    const settings = /options: [\x20-\x7e]+/.exec(readFileSync(file, 'latin1'))[0].split(' ');
    assert.ok(settings.includes('crf=30.0') && settings.includes('subme=0'), settings.join(' '));
  });

  test('an area beyond the source ends with 2, before anything is written', async (context) => {
    const { stderr } = await film(context, ['--area', '100x100+701+0'], 2);
    assert.match(stderr, /^media-recorder: --area 100x100\+701\+0 reaches beyond the monitor of 800x600 pixels$/m);
  });

  test('--area films a part, and the events say where it lay', async (context) => {
    server.paint([200, 40, 40], { x: 300, y: 200, width: 160, height: 120 });
    context.after(() => server.paint([40, 90, 160]));
    const { file, events: noted, stderr } = await film(context, ['--area', '160x120+300+200']);
    assert.match(stderr, /^Recording 160x120\+300\+200 of monitor /m);
    const { width, height } = probeVideo(file);
    assert.deepEqual([width, height], [160, 120]);
    for (const [x, y] of [[0, 0], [158, 0], [0, 118], [158, 118]]) {
      colourAt(file, { x, y }).forEach((value, index) => assert.ok(Math.abs(value - [200, 40, 40][index]) < 30, `${x},${y}: ${value}`));
    }
    const events = checkEvents(JSON.parse(readFileSync(noted, 'utf8')));
    assert.deepEqual(events.source, { type: 1, id: 'x11-monitor:0', width: 160, height: 120, area: { x: 300, y: 200, width: 160, height: 120 } });
    assert.deepEqual(events.places.map(({ x, y }) => [x, y]), [[300, 200]]);
    assert.equal(events.cursor, undefined);
  });

  test('--area pick takes what is shown, and Escape records nothing', { skip: skipWithout('xdotool', 'xsetroot') }, async (context) => {
    // What was painted behind the server's back it doesn't bring back.
    assert.equal(spawnSync('xsetroot', ['-solid', '#285aa0'], { env: environmentWithoutDesktop(env) }).status, 0);
    const folder = temporaryFolder(context);
    const file = path.join(folder, 'a.mp4');
    const act = (text) => assert.equal(spawnSync('xdotool', text.split(' '), { env: environmentWithoutDesktop(env) }).status, 0, text);
    const begin = async () => {
      const child = startCli(context, ['record', '--area', 'pick', '--duration', '1', '--fps', '10', file], env);
      await waitUntil(() => child.output.stderr.includes('Click two corners') || child.exitCode !== null, 'the question');
      return child;
    };
    const shown = await begin();
    act('mousemove 100 80 mousedown 1 mousemove 259 199 mouseup 1');
    const { status, stderr } = await shown.ended;
    assert.equal(status, 0, stderr);
    assert.match(stderr, /^Recording 160x120\+100\+80 of monitor /m);
    assert.equal(probeVideo(file).width, 160);
    // Nothing of the frame that was drawn while it was picked.
    assert.ok(Math.abs(colourAt(file, { x: 0, y: 50 })[2] - 160) < 30);

    const given = await begin();
    act('key Escape');
    const ended = await given.ended;
    assert.equal(ended.status, 1);
    assert.match(ended.stderr, /^media-recorder: no area was picked$/m);
    assert.deepEqual(readdirSync(folder), ['a.mp4']);
  });

  test('--cursor draws the pointer, and the events say so', { skip: skipWithout('xdotool', 'xsetroot') }, async (context) => {
    assert.equal(spawnSync('xsetroot', ['-cursor_name', 'left_ptr'], { env: environmentWithoutDesktop(env) }).status, 0);
    assert.equal(spawnSync('xdotool', ['mousemove', '400', '300'], { env: environmentWithoutDesktop(env) }).status, 0);
    const isBackground = (colour) => colour.every((value, index) => Math.abs(value - [40, 90, 160][index]) < 30);
    for (const [args, drawn] of [[[], undefined], [['--cursor'], true]]) {
      const { file, events: noted } = await film(context, args);
      assert.equal(isBackground(colourAt(file, { x: 402, y: 306 })), drawn === undefined, args.join(' '));
      const events = checkEvents(JSON.parse(readFileSync(noted, 'utf8')));
      assert.equal(events.cursor, drawn);
      assert.equal(reviewData(events, await readMp4(file), 'a').cursor, drawn === true);
    }
  });

  // The rectangle that the user shows: `act` is told when they may.
  async function picked(context, ...acts) {
    const script = `import(${JSON.stringify(pathToFileURL(path.join(root, 'cli', 'x11', 'pick_area.mjs')).href)})
      .then(({ pickArea }) => pickArea(() => console.log('ready')))
      .then((area) => console.log(JSON.stringify(area ?? null)), (error) => console.log(error.message))`;
    const child = startProgram(context, process.execPath, ['-e', script], { env: environmentWithoutDesktop(env) });
    await waitUntil(() => child.output.stdout.includes('ready') || child.exitCode !== null, 'the grab');
    for (const act of acts) assert.equal(spawnSync('xdotool', act.split(' '), { env: environmentWithoutDesktop(env) }).status, 0, act);
    return (await child.ended).stdout.trim().split('\n').at(-1);
  }

  test('two clicks show an area, and so does dragging, whichever corner comes first', { skip: skipWithout('xdotool') }, async (context) => {
    const expected = '{"x":100,"y":80,"width":320,"height":240}';
    assert.equal(await picked(context, 'mousemove 100 80 click 1', 'mousemove 300 90', 'mousemove 419 319 click 1'), expected);
    assert.equal(await picked(context, 'mousemove 419 80 mousedown 1', 'mousemove 200 200', 'mousemove 100 319 mouseup 1'), expected);
    assert.equal(await picked(context, 'mousemove 419 319 click 1 click 1', 'mousemove 100 319 click 1', 'mousemove 100 80 click 1'), expected);
  });

  test('Escape and other buttons give up, and the wheel and other keys don\'t', { skip: skipWithout('xdotool') }, async (context) => {
    assert.equal(await picked(context, 'mousemove 100 80 click 1 click 4 key a', 'key Escape'), 'null');
    assert.equal(await picked(context, 'mousemove 100 80 click 3'), 'null');
  });
});
