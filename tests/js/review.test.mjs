// The review page in a real browser: a real recording of a real click, judged by the pixels shown.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, copyFileSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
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

describe('the review page', { skip, timeout: 300000 }, () => {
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

  test('draws no second pointer over a film that has one, unless asked to', async (context) => {
    const [noted, file] = ['cursor.json', 'cursor.html'].map((name) => path.join(folder, name));
    writeFileSync(noted, JSON.stringify({ ...events, cursor: true }));
    await review(recording, noted, '-o', file);
    const page = await open(context, {}, file);
    const [left] = await clickTimes(page);
    await seek(page, left.t - 0.3);
    assert.equal(await page.locator('#show-path').isChecked(), false);
    assertColour((await screen(page))(40, 40, 3), background, 'no pointer');
    await page.keyboard.press('1');
    assert.equal(await page.locator('#show-path').isChecked(), true);
    assertColour((await screen(page))(40, 40, 3), [124, 147, 255], 'asked for');
    await seek(page, left.t + 0.05);
    assertColour((await screen(page))(160, 120, 16), colours.left, 'clicks are drawn all the same');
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

  // A film of 66 minutes has as many pictures as this one: it is cut short, its events aren't.
  async function longRecording(name, { positions, keys }) {
    const [film, noted, page] = ['mp4', 'json', 'html'].map((ending) => path.join(folder, `${name}.${ending}`));
    const { status, stderr } = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x285aa0:s=640x480:r=2:d=4000',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '20', '-pix_fmt', 'yuv420p', film], { encoding: 'utf8' });
    assert.equal(status, 0, stderr);
    const start = 1e12;
    const spread = (count, index) => start + Math.floor((index * 4e6) / count);
    const list = (count, make) => Array.from({ length: count }, (_, index) => make(spread(count, index), index));
    writeFileSync(noted, JSON.stringify({
      version: 2, startedMs: start, stoppedMs: start + 4e6, fps: 2, pauses: [],
      source: { type: 1, id: 'x11-monitor:0', width: 640, height: 480 },
      places: [{ timestamp: start, x: 0, y: 0 }],
      movement: list(positions, (timestamp, index) => ({ position: { x: index % 640, y: index % 480 }, state: 0, timestamp })),
      clicks: [],
      // Each for itself: nothing can be joined.
      keys: list(keys, (timestamp, index) => ({ vkCode: 59 + (index >> 1) % 10, keyDown: index % 2 === 0, timestamp })),
    }));
    await review(film, noted, '-o', page);
    return page;
  }

  test('carries hours: soon ready, quick to seek, and small', async (context) => {
    const file = await longRecording('long', { positions: 500000, keys: 48000 });
    const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
    context.after(() => page.close());
    await page.goto(pathToFileURL(file).href, { waitUntil: 'commit' });
    await page.waitForSelector('html[data-ready="true"]', { timeout: 60000 });
    const ready = await page.evaluate(() => performance.now());
    assert.match(await page.locator('#count').textContent(), /24000 keys/);
    assert.equal(await page.locator('#total').textContent(), '1:06:40.0');
    const nodes = () => page.evaluate(() => document.querySelectorAll('*').length);
    const seeks = [];
    for (const part of [0.9, 0.1, 0.5, 0.75, 0.33, 0.99]) {
      seeks.push(await page.evaluate((target) => new Promise((resolve) => {
        const video = document.querySelector('video');
        const begin = performance.now();
        video.addEventListener('seeked', () => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - begin))), { once: true });
        video.currentTime = target;
      }), part * 4000));
      assert.ok(await nodes() < 5000, `${await nodes()} nodes`);
    }
    seeks.sort((a, b) => a - b);
    context.diagnostic(`ready after ${ready.toFixed(0)} ms, seeks ${seeks.map((ms) => ms.toFixed(0)).join(', ')} ms, ${await nodes()} elements`);
    // Ten times what was measured on an idle machine: this is no measurement.
    assert.ok(ready < 20000 && seeks[3] < 1000);
    const shown = page.locator('#events button[aria-current="true"]');
    // The last seek's own scrolling may come after it, on a busy machine.
    await waitUntil(() => page.locator('#events').evaluate((list) => {
      list.scrollTop = 0;
      return new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(list.querySelector('button')?.textContent === 'F10:00.0'))));
    }), 'the list\'s beginning');
    assert.ok(await shown.count() <= 1);
  });

  test('the list is gone through by arrows, and Tab leaves it', async (context) => {
    const page = await open(context);
    await page.locator('#show-keys').focus();
    await page.keyboard.press('Tab');
    const focused = () => page.evaluate(() => document.activeElement.closest('li')?.getAttribute('aria-posinset'));
    assert.equal(await focused(), '1');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), '2');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(), '1');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), undefined);
  });

  test('what plays it is in view on a phone, also held across, and at 200 %', async (context) => {
    for (const [what, viewport] of [['a phone', { width: 390, height: 844 }], ['held across', { width: 844, height: 390 }],
      ['a small one held across', { width: 667, height: 375 }], ['200 % of 1280x720', { width: 640, height: 360 }], ['a desktop', { width: 1280, height: 800 }]]) {
      const page = await open(context, { viewport });
      for (const id of ['play', 'seek']) {
        const box = await page.locator(`#${id}`).boundingBox();
        assert.ok(box.y >= 0 && box.y + box.height <= viewport.height && box.x + box.width <= viewport.width, `${what}: ${id} at ${JSON.stringify(box)}`);
      }
      const picture = await page.locator('video').boundingBox();
      assert.ok(picture.height >= viewport.height * 0.3, `${what}: the picture is ${picture.height} high`);
      const { scroll, width } = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, width: innerWidth }));
      assert.ok(scroll <= width, `${what}: ${scroll} wide`);
    }
  });

  test('axe finds nothing, light and dark, large and small, help open and closed', async (context) => {
    const axe = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
    for (const colorScheme of ['light', 'dark']) {
      for (const viewport of [{ width: 1280, height: 860 }, { width: 390, height: 844 }, { width: 844, height: 390 }]) {
        const page = await open(context, { colorScheme, viewport, bypassCSP: true });
        await page.evaluate(axe);
        for (const help of [false, true]) {
          if (help) await page.locator('#help').click();
          const { violations } = await page.evaluate(() => globalThis.axe.run());
          assert.deepEqual(violations.map(({ id, nodes }) => `${id}: ${nodes.map(({ html }) => html)}`), [], `${colorScheme} ${viewport.width}`);
        }
      }
    }
  });

  test('events of another film are refused, with a reason', async (context) => {
    const foreign = path.join(folder, 'foreign.json');
    const output = ['-o', path.join(folder, 'foreign.html')];
    for (const [change, reason] of [
      [{ video: { width: 700, height: 500 } }, /doesn't belong to .*: the events are of 700x500 pixels, the film has 640x480\nhint: --force/],
      [{ video: { ...events.video, digest: 'another' } }, /the events are of another recording, begun on/],
      [{ video: { width: 640, height: 480 }, stoppedMs: events.startedMs + 100 }, /the events are of 0\.1 seconds, the film has \d\.\d/],
    ]) {
      writeFileSync(foreign, JSON.stringify({ ...events, ...change }));
      const { status, stderr } = await startCli(context, ['review', recording, foreign, ...output]).ended;
      assert.equal(status, 1);
      assert.match(stderr, reason);
      await review(recording, foreign, '--force', ...output);
    }
  });

  test('--open hands the page to the desktop', async (context) => {
    const bin = temporaryFolder(context);
    const opened = path.join(bin, 'opened');
    writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho "$1" >"${opened}"\n`, { mode: 0o755 });
    const output = path.join(bin, 'a.html');
    const { status, stderr } = await startCli(context, ['review', '--open', recording, eventsFile, '-o', output], { PATH: `${bin}:/usr/bin:/bin` }).ended;
    assert.equal(status, 0, stderr);
    await waitUntil(() => existsSync(opened) && readFileSync(opened, 'utf8') === `${output}\n`, 'the opening');
    const { status: failed, stderr: why } = await startCli(context, ['review', '--open', recording, eventsFile, '-o', output], { PATH: '/nonexistent' }).ended;
    assert.equal(failed, 1);
    assert.match(why, /the page can't be opened: xdg-open: there is no such file/);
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
  const none = path.join(folder, 'none');
  for (const [args, message] of [
    [[text, text], /^media-recorder: not a complete MP4 file/],
    [[none, text], /^media-recorder: \S+none can't be read: there is no such file or folder$/m],
    [[text, none], /^media-recorder: \S+none can't be read: there is no such file or folder$/m],
    [[folder, text], /^media-recorder: \S+ can't be read: it is a folder$/m],
    [[text, folder], /^media-recorder: \S+ can't be read: it is a folder$/m],
  ]) {
    const child = startCli(context, ['review', ...args]);
    const { status, stderr } = await child.ended;
    assert.equal(status, 1);
    assert.match(stderr, message);
    assert.doesNotMatch(stderr, /\n {4}at /);
  }
});
