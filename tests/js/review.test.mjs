// The review page in a real browser: a real recording of a real click, judged by the pixels shown.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, copyFileSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { pathToFileURL } from 'node:url';
import {
  launchBrowser,
  skipWithout,
  skipWithoutBuild,
  startCli,
  startXvfb,
  temporaryFolder,
  waitUntil,
} from './rig.mjs';

const skip = skipWithoutBuild || skipWithout('chromium', 'Xvfb', 'xdotool', 'ffmpeg');
const background = [40, 90, 160];
const colours = { left: [255, 122, 26], right: [34, 184, 255], middle: [199, 125, 255] };

const near = (actual, expected, tolerance = 40) =>
  actual.every((value, index) => Math.abs(value - expected[index]) <= tolerance);

function assertColour(actual, expected, what) {
  assert.ok(near(actual, expected), `${what}: ${actual} instead of ${expected}`);
}

describe('the review page', { skip, timeout: 120000 }, () => {
  const cleanups = [];
  const suite = { after: (cleanup) => cleanups.push(cleanup) };
  let browser;
  let folder;
  let recording;
  let eventsFile;
  let events;
  let pageFile;

  async function review(...args) {
    const result = await startCli(suite, ['review', ...args]).ended;
    assert.equal(result.status, 0, result.stderr);
  }

  // Three seconds of a blue screen; a left click at 160,120 and a right one at 480,360.
  async function recordClicks() {
    const server = await startXvfb(suite);
    const env = { DISPLAY: server.display };
    const pointer = (...args) => {
      const { status } = spawnSync('xdotool', args, { env: { ...process.env, ...env } });
      assert.equal(status, 0, `xdotool ${args.join(' ')}`);
    };
    const hold = async (button) => {
      pointer('mousedown', button);
      await sleep(150);
      pointer('mouseup', button);
    };
    pointer('mousemove', '40', '40');
    const child = startCli(suite, ['record', '--fps', '10', '--duration', '4', '--events', eventsFile, recording], env);
    await waitUntil(() => child.output.stderr.includes('Recording monitor'), 'the start');
    await sleep(1200);
    pointer('mousemove', '160', '120');
    await hold('1');
    await sleep(900);
    pointer('mousemove', '480', '360');
    await hold('3');
    const { status, stderr } = await child.ended;
    assert.equal(status, 0, stderr);
  }

  before(async () => {
    folder = temporaryFolder(suite);
    [recording, eventsFile, pageFile] = ['a.mp4', 'a.json', 'a.html'].map((name) => path.join(folder, name));
    await recordClicks();
    events = JSON.parse(readFileSync(eventsFile, 'utf8'));
    assert.deepEqual(events.clicks.map(({ type }) => type), [1, 0, 3, 2]);
    // Keys need devices of the kernel; these stand for them, half a second after the left click.
    const time = events.clicks[0].timestamp + 500;
    events.keys = [[29, true, 0], [31, true, 20], [31, false, 40], [29, false, 60]]
      .map(([vkCode, keyDown, later]) => ({ vkCode, keyDown, timestamp: time + later }));
    writeFileSync(eventsFile, JSON.stringify(events));
    await review(recording, eventsFile, '-o', pageFile);

    browser = await launchBrowser(suite);
  });
  after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  });

  // The page, its video ready; it fails the test when a script fails or anything else is loaded.
  async function open(context, options = {}, file = pageFile) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 860 }, colorScheme: 'light', ...options });
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
    page.on('request', (request) => {
      if (!/^(blob:|file:.*\.html$)/.test(request.url())) problems.push(`loads ${request.url()}`);
    });
    context.after(async () => {
      await page.close();
      assert.deepEqual(problems, []);
    });
    await page.goto(pathToFileURL(file).href);
    await page.waitForSelector('html[data-ready="true"]', { timeout: 20000 });
    return page;
  }

  const now = (page) => page.evaluate(() => document.querySelector('video').currentTime);
  async function seek(page, seconds) {
    await page.evaluate((target) => new Promise((resolve) => {
      const video = document.querySelector('video');
      video.addEventListener('seeked', () => requestAnimationFrame(() => requestAnimationFrame(resolve)), { once: true });
      video.currentTime = target;
    }), seconds);
  }

  // The page's pixels, addressed from a place in the video: pixel(x, y, dx) lies dx screen pixels
  // to its right.
  async function screen(page) {
    const image = path.join(folder, 'screen.png');
    await page.screenshot({ path: image });
    const { width } = page.viewportSize();
    const { stdout } = spawnSync('ffmpeg',
      ['-v', 'error', '-i', image, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 28 });
    const box = await page.locator('#overlay').boundingBox();
    const scale = box.width / 640;
    return (x, y, dx = 0) => {
      const column = Math.round(box.x + x * scale + dx);
      const row = Math.round(box.y + y * scale);
      const offset = (row * width + column) * 3;
      return [...stdout.subarray(offset, offset + 3)];
    };
  }

  // When the video shows an event, from the page's own data.
  const clickTimes = (page) => page.evaluate(() => JSON.parse(document.getElementById('data').textContent).clicks);

  test('draws each click at its place and time, and nowhere else', async (context) => {
    const page = await open(context);
    const [left, right] = await clickTimes(page);
    const lived = events.stoppedMs - events.startedMs;
    const duration = await page.evaluate(() => document.querySelector('video').duration);
    const expected = ((events.clicks[0].timestamp - events.startedMs) * duration) / lived;
    assert.ok(Math.abs(left.t - expected) < 0.05, `${left.t} instead of ${expected}`);

    await seek(page, left.t - 0.1);
    let pixel = await screen(page);
    assertColour(pixel(160, 120, 16), background, 'before the click');

    await seek(page, left.t + 0.02);
    pixel = await screen(page);
    assertColour(pixel(160, 120, 16), colours.left, 'right on the ring');
    assertColour(pixel(160, 120, -16), colours.left, 'left on the ring');
    assertColour(pixel(160, 120, 40), background, 'beside the ring');
    assertColour(pixel(480, 360, 19), background, 'where the other click will be');

    await seek(page, right.t + 0.02);
    pixel = await screen(page);
    // The corner of a diamond reaches further than a circle.
    assertColour(pixel(480, 360, 19), colours.right, 'the corner of the diamond');
    assertColour(pixel(160, 120, 16), background, 'the earlier click has gone');
  });

  test('draws the pointer where it was', async (context) => {
    const page = await open(context);
    const [left] = await clickTimes(page);
    await seek(page, left.t - 0.3);
    assertColour((await screen(page))(40, 40, 3), [124, 147, 255], 'the pointer before it moved');
    await page.keyboard.press('1');
    assertColour((await screen(page))(40, 40, 3), background, 'switched off');
  });

  test('plays, at the chosen speed, to its end', async (context) => {
    const page = await open(context);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.querySelector('video').currentTime > 0.3);
    assert.equal(await page.locator('#play').getAttribute('aria-label'), 'Pause (Space)');
    await page.keyboard.press('+');
    await page.keyboard.press('+');
    assert.equal(await page.evaluate(() => document.querySelector('video').playbackRate), 2);
    await page.waitForFunction(() => document.querySelector('video').ended, undefined, { timeout: 20000 });
    assert.equal(await page.locator('#play').getAttribute('aria-label'), 'Play (Space)');
  });

  test('seeks by a click in the timeline, by keys and by the list', async (context) => {
    const page = await open(context);
    const duration = await page.evaluate(() => document.querySelector('video').duration);
    const [left, right] = await clickTimes(page);
    const box = await page.locator('#seek').boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    assert.ok(Math.abs((await now(page)) - duration / 2) < 0.05);
    await page.keyboard.press('Home');
    assert.equal(await now(page), 0);
    await page.keyboard.press('ArrowRight');
    assert.ok(Math.abs((await now(page)) - 1) < 0.01);
    await page.keyboard.press('.');
    assert.ok(Math.abs((await now(page)) - 1.1) < 0.02);
    await page.keyboard.press('Home');
    await page.keyboard.press(']');
    assert.ok(Math.abs((await now(page)) - left.t) < 0.002);
    await page.locator('#events button', { hasText: 'Right click' }).click();
    assert.ok(Math.abs((await now(page)) - right.t) < 0.002);
    await page.waitForSelector('#events button[aria-current="true"]:has-text("Right click")');
    assert.match(await page.locator('#announcer').textContent(), /^Right click/);
    await page.keyboard.press('[');
    await page.waitForSelector('#events button[aria-current="true"]:has-text("Ctrl + S")');
  });

  test('shows keys as captions, for a while', async (context) => {
    const page = await open(context);
    const [left] = await clickTimes(page);
    const captions = () => page.locator('.caption').allTextContents();
    await seek(page, left.t + 0.3);
    assert.deepEqual(await captions(), []);
    await seek(page, left.t + 0.7);
    assert.deepEqual(await captions(), ['Ctrl + S']);
    await page.keyboard.press('3');
    assert.deepEqual(await captions(), []);
  });

  test('is usable by keyboard alone, with a visible focus and a name for everything', async (context) => {
    const page = await open(context);
    const seen = [];
    for (let step = 0; step < 40; ++step) {
      await page.keyboard.press('Tab');
      const focus = await page.evaluate(() => {
        const element = document.activeElement;
        const label = element.getAttribute('aria-label') ?? element.closest('label')?.textContent ?? element.textContent;
        const { outlineStyle, outlineWidth } = getComputedStyle(element);
        return { id: element.id || element.className || element.tagName, label: label.trim(), outline: `${outlineStyle} ${outlineWidth}` };
      });
      if (focus.id === 'BODY') break;
      seen.push(focus.id);
      assert.notEqual(focus.label, '', focus.id);
      assert.equal(focus.outline, 'solid 3px', focus.id);
      if (seen.length > 13) break;
    }
    for (const id of ['theme', 'help', 'seek', 'previous', 'play', 'next', 'speed', 'mute', 'full', 'show-path', 'show-clicks', 'show-keys']) {
      assert.ok(seen.includes(id), `${id} can be reached: ${seen}`);
    }
    await page.keyboard.press('?');
    assert.equal(await page.locator('#help-dialog').isVisible(), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#help-dialog').isVisible(), false);
  });

  test('follows the system\'s light or dark, and a key changes it', async (context) => {
    const corner = async (page) => (await screen(page))(0, 0, -12)[0];
    const page = await open(context, { colorScheme: 'dark' });
    assert.ok((await corner(page)) < 60);
    await page.keyboard.press('t');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    assert.ok((await corner(page)) > 200);
    assert.ok((await corner(await open(context))) > 200);
  });

  test('holds the video byte for byte, also a large one, and still plays it', async (context) => {
    // A box that players skip makes the file large, and of a length that base64 has to pad.
    const [large, largePage] = ['large.mp4', 'large <b>.html'].map((name) => path.join(folder, name));
    copyFileSync(recording, large);
    const filler = Buffer.alloc(7 * 1024 * 1024 + 1, 7);
    filler.writeUInt32BE(filler.length, 0);
    filler.write('free', 4, 'latin1');
    appendFileSync(large, filler);
    await review(large, eventsFile, '-o', largePage);
    const chunks = [...readFileSync(largePage, 'latin1').matchAll(/class="video-chunk">([^<]*)</g)];
    assert.ok(chunks.length > 2);
    const bytes = Buffer.concat(chunks.map(([, text]) => Buffer.from(text, 'base64')));
    assert.ok(bytes.equals(readFileSync(large)));
    copyFileSync(largePage, path.join(folder, 'large.html'));
    const page = await open(context, {}, path.join(folder, 'large.html'));
    await seek(page, 1);
    assert.equal(await now(page), 1);
  });

  test('a title can\'t become part of the page\'s code', async (context) => {
    const named = path.join(folder, '<img src=x onerror=alert(1)><!--.mp4');
    copyFileSync(recording, named);
    const file = path.join(folder, 'named.html');
    await review(named, eventsFile, '-o', file);
    const page = await open(context, {}, file);
    assert.equal(await page.locator('h1').textContent(), path.basename(named));
  });
});

test('review refuses what it can\'t read, with a message', { timeout: 60000 }, async (context) => {
  const folder = temporaryFolder(context);
  const text = path.join(folder, 'a.txt');
  writeFileSync(text, 'no movie');
  for (const args of [[text, text], [path.join(folder, 'none.mp4'), text]]) {
    const child = startCli(context, ['review', ...args]);
    const { status, stderr } = await child.ended;
    assert.equal(status, 1);
    assert.match(stderr, /^media-recorder: (not a complete MP4 file|ENOENT)/);
    assert.doesNotMatch(stderr, /\n {4}at /);
  }
});
