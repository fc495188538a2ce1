// "render": the page's drawing in memory, and the film that comes of it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { checkEvents } from '../../cli/events_file.mjs';
import { Canvas } from '../../cli/render/canvas.mjs';
import { drawCaptions } from '../../cli/render/captions.mjs';
import { createDrawing } from '../../cli/review/drawing.mjs';
import { reviewData } from '../../cli/review_data.mjs';
import { colourAt, decodeAll, launchBrowser, probeVideo, root, skipWithout, startCli, startTerminal, temporaryFolder, waitUntil } from './rig.mjs';

const timeout = 120000;
const start = 1e12;
const background = [40, 90, 160];

function pixel(canvas, x, y) {
  return [...canvas.pixels.subarray((y * canvas.canvas.width + x) * 4).subarray(0, 4)];
}

test('the canvas fills and strokes with smooth edges, and clears', () => {
  const canvas = new Canvas(40, 30);
  canvas.beginPath();
  canvas.rect(4, 4, 8, 8);
  canvas.fillStyle = '#ff0000';
  canvas.fill();
  assert.deepEqual(pixel(canvas, 8, 8), [255, 0, 0, 255]);
  assert.deepEqual(pixel(canvas, 4, 4), [255, 0, 0, 255]);
  assert.deepEqual(pixel(canvas, 3, 8), [0, 0, 0, 0]);
  canvas.beginPath();
  canvas.arc(30, 15, 5, 0, 2 * Math.PI);
  canvas.strokeStyle = 'rgb(0 0 255 / .5)';
  canvas.lineWidth = 2;
  canvas.stroke();
  assert.deepEqual(pixel(canvas, 30, 15), [0, 0, 0, 0]);
  assert.deepEqual(pixel(canvas, 34, 15), [0, 0, 255, 128]);
  // Half covers half: the mixture is the colours' own, not darkened.
  canvas.beginPath();
  canvas.rect(4, 4, 8, 8);
  canvas.fillStyle = 'rgb(0 255 0 / .5)';
  canvas.fill();
  assert.deepEqual(pixel(canvas, 8, 8), [128, 128, 0, 255]);
  canvas.clearRect(0, 0, 40, 30);
  assert.ok(canvas.pixels.every((value) => value === 0));
});

test('the canvas writes text of every character that keys are named by', () => {
  const canvas = new Canvas(400, 40);
  canvas.font = 20;
  canvas.fillStyle = '#ffffff';
  const { width } = canvas.measureText('Ctrl + S');
  assert.ok(width > 60 && width < 110, `${width}`);
  canvas.fillText('Ctrl + S', 10, 30);
  const covered = canvas.pixels.filter((value, index) => index % 4 === 3 && value > 128).length;
  assert.ok(covered > 150 && covered < 700, `${covered}`);
  assert.equal(canvas.measureText('\u2192').width > 5, true);
  // What has no shape is shown as a question, and doesn't fail.
  canvas.fillText('\u4e2d', 200, 30);
});

test('shapes that reach beyond the picture are cut', () => {
  const canvas = new Canvas(20, 20);
  for (const [x, y] of [[0, 0], [19, 19], [-50, 10], [10, 500]]) {
    canvas.beginPath();
    canvas.arc(x, y, 6, 0, 2 * Math.PI);
    canvas.fillStyle = '#ffffff';
    canvas.fill();
  }
  canvas.clearRect();
  assert.ok(canvas.pixels.every((value) => value === 0));
});

// A second at rest at 100,80, then a click there with each button, a turn of the wheel, a word.
function eventsOf(extra = {}) {
  const at = (x, y, ms, more) => ({ position: { x, y }, timestamp: start + ms, state: 0, ...more });
  const click = (type, ms, amount = 0) => at(100, 80, ms, { type, amount });
  return {
    version: 2, startedMs: start, stoppedMs: start + 4000, fps: 30, pauses: [],
    source: { type: 1, id: 'x11-monitor:0', width: 320, height: 240 },
    places: [{ timestamp: start, x: 0, y: 0 }],
    movement: Array.from({ length: 500 }, (_, index) =>
      (index < 125 ? at(100, 80, index * 8) : at(100 + (index - 125) * 0.4, 80 + (index - 125) * 0.3, index * 8))),
    clicks: [click(1, 500), click(0, 600), click(3, 1500), click(2, 1600), click(6, 2500, 1), click(5, 3000), click(4, 3100)],
    keys: [35, 23].flatMap((vkCode, index) => [true, false].map((keyDown, up) => ({ vkCode, keyDown, timestamp: start + 2000 + index * 200 + up * 50 }))),
    ...extra,
  };
}
const facts = { seconds: 4, video: { width: 320, height: 240, fps: 30 } };

test('draws what a browser draws', { timeout, skip: skipWithout('chromium') }, async (context) => {
  const data = reviewData(checkEvents(eventsOf()), facts, 'a.mp4');
  const browser = await launchBrowser(context);
  const page = await browser.newPage();
  const code = readFileSync(path.join(root, 'cli', 'review', 'drawing.mjs'), 'utf8').replace(/^export /gm, '');
  await page.setContent('<html></html>');
  await page.addScriptTag({ content: `${code}; globalThis.createDrawing = createDrawing;` });
  const draw = createDrawing(data);
  for (const seconds of [0.2, 0.55, 1.1, 1.52, 1.9, 2.55, 3.05, 3.9]) {
    const expected = await page.evaluate(([shown, time]) => {
      const canvas = document.createElement('canvas');
      [canvas.width, canvas.height] = [320, 240];
      const target = canvas.getContext('2d');
      globalThis.createDrawing(shown)(target, time, { scale: 1, unit: 1, shown: { path: true, clicks: true } });
      return [...target.getImageData(0, 0, 320, 240).data];
    }, [data, seconds]);
    const canvas = new Canvas(320, 240);
    draw(canvas, seconds, { scale: 1, unit: 1, shown: { path: true, clicks: true } });
    let [worst, sum, drawn] = [0, 0, 0];
    for (let offset = 0; offset < expected.length; offset += 4) {
      // As it looks over grey: where nothing is drawn the colour says nothing.
      const over = (pixels) => [0, 1, 2].map((channel) => (pixels[offset + channel] * pixels[offset + 3]) / 255 + 128 * (1 - pixels[offset + 3] / 255));
      const difference = Math.max(...over(expected).map((value, channel) => Math.abs(value - over(canvas.pixels)[channel])));
      worst = Math.max(worst, difference);
      sum += difference;
      if (expected[offset + 3] > 0) ++drawn;
    }
    assert.ok(drawn > 100 && sum / drawn < 9 && worst < 110, `at ${seconds}: ${(sum / drawn).toFixed(1)} in the mean, ${worst.toFixed(0)} at worst`);
  }
});

test('captions lie at the foot of the picture, and only while they last', () => {
  const data = reviewData(checkEvents(eventsOf()), facts, 'a.mp4');
  const canvas = new Canvas(320, 240);
  drawCaptions(canvas, data.keys, 1.9, 0.5);
  assert.ok(canvas.pixels.every((value) => value === 0));
  drawCaptions(canvas, data.keys, 2.3, 0.5);
  const rows = Array.from({ length: 240 }, (_, y) => y).filter((y) => canvas.pixels.subarray(y * 1280, (y + 1) * 1280).some((value) => value > 0));
  assert.ok(rows[0] > 190 && rows.at(-1) < 236, `${rows[0]} to ${rows.at(-1)}`);
});

describe('a film', { timeout, skip: skipWithout('ffmpeg', 'ffprobe') }, () => {
  function makeFilm(context, { seconds = 4, extra = {}, pictures } = {}) {
    const folder = temporaryFolder(context);
    const [film, noted, output] = ['a film.mp4', 'a.json', 'out.mp4'].map((name) => path.join(folder, name));
    const { status, stderr } = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `color=c=0x285aa0:s=960x720:r=30:d=${seconds}`,
      '-f', 'lavfi', '-i', `sine=d=${seconds}`, ...(pictures ? ['-vf', `select='${pictures}'`, '-fps_mode', 'vfr'] : []), '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', film], { encoding: 'utf8' });
    assert.equal(status, 0, stderr);
    writeFileSync(noted, JSON.stringify(eventsOf({ stoppedMs: start + seconds * 1000, ...extra })));
    return { folder, film, noted, output };
  }
  const near = (actual, expected, what) =>
    assert.ok(actual.every((value, index) => Math.abs(value - expected[index]) <= 40), `${what}: ${actual} instead of ${expected}`);

  test('has the signs at their place and time, as many pictures and its sound', async (context) => {
    const { folder, film, noted, output } = makeFilm(context);
    const { status, stdout, stderr } = await startCli(context, ['render', film, noted, '-o', output]).ended;
    assert.equal(status, 0, stderr);
    assert.match(stdout, /✓ .*out\.mp4 {2}4\.0\d s, .* 120 frames/);
    decodeAll(output);
    const streams = (file) => JSON.parse(spawnSync('ffprobe', ['-v', 'error', '-of', 'json', '-show_streams', '-show_packets', '-select_streams', 'a', `file:${file}`], { encoding: 'utf8', maxBuffer: 1 << 26 }).stdout);
    assert.deepEqual([probeVideo(output).frames, streams(output).packets.length], [120, streams(film).packets.length]);
    const ring = 300 + 16;
    near(colourAt(output, { x: 300, y: 240, frame: 5 }), [124, 147, 255], 'the pointer');
    near(colourAt(output, { x: ring, y: 240, frame: 13 }), background, 'before the click');
    near(colourAt(output, { x: ring, y: 240, frame: 16 }), [255, 122, 26], 'the click');
    near(colourAt(output, { x: 800, y: 600, frame: 16 }), background, 'elsewhere');
    assert.deepEqual(readdirSync(folder).sort(), ['a film.mp4', 'a.json', 'out.mp4']);

    const plain = path.join(folder, 'plain.mp4');
    await startCli(context, ['render', '--no-pointer', '--no-clicks', '--no-keys', film, noted, '-o', plain]).ended;
    near(colourAt(plain, { x: 300, y: 240, frame: 5 }), background, 'no pointer');
    near(colourAt(plain, { x: ring, y: 240, frame: 16 }), background, 'no click');
  });

  test('in which pictures were left out shows the pointer on its way all the same', async (context) => {
    const { film, noted, output } = makeFilm(context, { pictures: 'not(between(n,30,89))', extra: { overload: 'skip' } });
    assert.equal(probeVideo(film).frames, 60);
    const { status, stdout, stderr } = await startCli(context, ['render', film, noted, '-o', output]).ended;
    assert.equal(status, 0, stderr);
    assert.match(stdout, /✓ .*out\.mp4 {2}4\.0\d s, .* 120 frames/);
    decodeAll(output);
    // Its places in the events' 320x240, thrice as large.
    for (const [frame, x, y] of [[5, 300, 240], [60, 450, 352], [75, 510, 397], [110, 650, 502]]) {
      near(colourAt(output, { x, y, frame }), [124, 147, 255], `the pointer in picture ${frame}`);
    }
    near(colourAt(output, { x: 300, y: 240, frame: 75 }), background, 'where it was before');
  });

  test('that has the pointer in it gets no second one, unless asked for', async (context) => {
    const { film, noted, output } = makeFilm(context, { seconds: 1, extra: { cursor: true } });
    for (const [args, expected] of [[[], background], [['--pointer'], [124, 147, 255]]]) {
      const { status, stderr } = await startCli(context, ['render', '-y', ...args, film, noted, '-o', output]).ended;
      assert.equal(status, 0, stderr);
      near(colourAt(output, { x: 300, y: 240, frame: 5 }), expected, args.join(' ') || 'unasked');
      near(colourAt(output, { x: 300 + 16, y: 240, frame: 16 }), [255, 122, 26], 'the click');
    }
  });

  test('isn\'t begun without ffmpeg, nor over what it is made of', async (context) => {
    const { folder, film, noted, output } = makeFilm(context);
    const missing = await startCli(context, ['render', film, noted, '-o', output], { PATH: '/nonexistent' }).ended;
    assert.equal(missing.status, 1);
    assert.match(missing.stderr, /^media-recorder: "render" needs the program ffmpeg\nhint: sudo apt-get install ffmpeg$/m);
    const same = await startCli(context, ['render', film, noted, '-o', film]).ended;
    assert.equal(same.status, 1);
    assert.match(same.stderr, /overwrite what it is made of/);
    const broken = path.join(folder, 'bin');
    spawnSync('mkdir', [broken]);
    writeFileSync(path.join(broken, 'ffmpeg'), '#!/bin/sh\necho "Unknown encoder \'libx264\'" >&2\nexit 1\n', { mode: 0o755 });
    const failed = await startCli(context, ['render', film, noted, '-o', output], { PATH: `${broken}:/usr/bin:/bin` }).ended;
    assert.equal(failed.status, 1);
    assert.match(failed.stderr, /ffmpeg failed: Unknown encoder 'libx264'/);
    assert.ok(!existsSync(output));
    decodeAll(film);
  });

  test('that is given up leaves nothing, and the earlier one whole', { skip: skipWithout('tmux') }, async (context) => {
    const { folder, film, noted, output } = makeFilm(context, { seconds: 60 });
    writeFileSync(output, 'the earlier film');
    const terminal = await startTerminal(context, ['render', '-y', film, noted, '-o', output], { columns: 100 });
    await waitUntil(() => /rendering \d+ % {2}00:\d\d of 01:00 {2}[\d.]+ times life's speed/.test(terminal.screen()), 'the progress');
    await waitUntil(() => existsSync(`${output}.unfinished`), 'the beginning of the film');
    terminal.type('C-c');
    assert.equal(await terminal.ended(), 130);
    assert.deepEqual(readdirSync(folder).sort(), ['a film.mp4', 'a.json', 'out.mp4']);
    assert.equal(readFileSync(output, 'utf8'), 'the earlier film');
  });
});
