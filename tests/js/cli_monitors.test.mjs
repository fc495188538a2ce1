// Recording the second of two monitors: what the review page draws lies where it was on that one.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { pathToFileURL } from 'node:url';
import {
  colourAt,
  launchBrowser,
  probeVideo,
  skipWithout,
  skipWithoutBuild,
  skipWithoutXorg,
  startCli,
  startTwoMonitors,
  temporaryFolder,
  waitUntil,
} from './rig.mjs';

const skip = skipWithoutBuild || skipWithoutXorg || skipWithout('chromium', 'ffmpeg', 'ffprobe');
const background = [40, 90, 160];
const leftButton = [255, 122, 26];

function assertNear(actual, expected, what) {
  const near = actual.every((value, index) => Math.abs(value - expected[index]) <= 40);
  assert.ok(near, `${what}: ${actual} instead of ${expected}`);
}

// The colours that a page shows, by pixel.
async function screenshot(page, file) {
  await page.screenshot({ path: file });
  const { width } = page.viewportSize();
  const { stdout } = spawnSync('ffmpeg',
    ['-v', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 28 });
  return (x, y) => [...stdout.subarray((Math.round(y) * width + Math.round(x)) * 3).subarray(0, 3)];
}

test('a click on the second monitor is drawn at its place', { skip, timeout: 120000 }, async (context) => {
  const server = await startTwoMonitors(context);
  const folder = temporaryFolder(context);
  const [file, eventsFile, pageFile, image] = ['a.mp4', 'a.json', 'a.html', 'a.png'].map((name) => path.join(folder, name));
  const env = { DISPLAY: server.display };
  // The second monitor begins at 640,100.
  server.tool('xdotool', 'mousemove', '840', '250');
  const child = startCli(context, ['record', '--monitor', '1', '--width', '400', '--fps', '10', '--duration', '3',
    '--events', eventsFile, file], env);
  await waitUntil(() => child.output.stderr.includes('Recording monitor DUMMY1'), 'the start');
  await sleep(1500);
  server.tool('xdotool', 'mousedown', '1');
  await sleep(150);
  server.tool('xdotool', 'mouseup', '1');
  const { status, stdout, stderr } = await child.ended;
  assert.equal(status, 0, stderr);
  assert.match(stdout, /400x300, [\d.]+ frames\/s/);
  assert.equal(probeVideo(file).width, 400);
  assertNear(colourAt(file, { x: 200, y: 150 }), background, 'the recording');
  const events = JSON.parse(readFileSync(eventsFile, 'utf8'));
  assert.deepEqual(events.source, { type: 1, id: 'x11-monitor:1', width: 800, height: 600 });
  assert.deepEqual(events.places, [{ timestamp: events.startedMs, x: 640, y: 100 }]);
  assert.deepEqual(events.clicks[0].position, { x: 840, y: 250 });

  const reviewed = await startCli(context, ['review', file, eventsFile, '-o', pageFile]).ended;
  assert.equal(reviewed.status, 0, reviewed.stderr);
  const browser = await launchBrowser(context);
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  await page.goto(pathToFileURL(pageFile).href);
  await page.waitForSelector('html[data-ready="true"]', { timeout: 20000 });
  const [click] = await page.evaluate(() => JSON.parse(document.getElementById('data').textContent).clicks);
  assert.deepEqual([click.x, click.y], [100, 75]);
  await page.evaluate((seconds) => new Promise((resolve) => {
    const video = document.querySelector('video');
    video.addEventListener('seeked', () => requestAnimationFrame(() => requestAnimationFrame(resolve)), { once: true });
    video.currentTime = seconds;
  }), click.t + 0.02);
  const pixel = await screenshot(page, image);
  const box = await page.locator('#overlay').boundingBox();
  const at = (x, y) => ({ x: box.x + (x * box.width) / 400, y: box.y + (y * box.height) / 300 });
  const place = at(100, 75);
  for (const [dx, dy] of [[16, 0], [-16, 0], [0, 16], [0, -16]]) {
    assertNear(pixel(place.x + dx, place.y + dy), leftButton, `the ring at ${dx},${dy}`);
  }
  assertNear(pixel(place.x + 45, place.y), background, 'beside the ring');
  // Where it would be if places counted from the corner of the screen.
  const wrong = at(840 / 2, 250 / 2);
  if (wrong.x < box.x + box.width) assertNear(pixel(wrong.x, wrong.y), background, 'the screen\'s place');
});

test('where a monitor lies is known without xrandr', { skip, timeout: 60000 }, async (context) => {
  const server = await startTwoMonitors(context);
  const folder = temporaryFolder(context);
  const { status, stderr } = await startCli(context, ['record', '--monitor', '1', '--fps', '10', '--duration', '1',
    '--events', path.join(folder, 'a.json'), path.join(folder, 'a.mp4')], { DISPLAY: server.display, PATH: folder }).ended;
  assert.equal(status, 0, stderr);
  const { places } = JSON.parse(readFileSync(path.join(folder, 'a.json'), 'utf8'));
  assert.deepEqual(places.map(({ x, y }) => [x, y]), [[640, 100]]);
});
