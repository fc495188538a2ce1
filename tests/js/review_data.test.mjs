// What the review page draws, computed from what a recording tracked.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { keyName } from '../../cli/key_names.mjs';
import { captionsAt } from '../../cli/review/drawing.mjs';
import { checkEvents } from '../../cli/events_file.mjs';
import { reviewData, videoClock } from '../../cli/review_data.mjs';

const facts = { seconds: 8, video: { width: 640, height: 360, fps: 10 } };
function eventsFile(extra = {}) {
  return {
    version: 1,
    startedMs: 1000,
    stoppedMs: 11000,
    fps: 10,
    pauses: [{ startMs: 4000, endMs: 6000 }],
    source: { type: 1, id: 'x11-monitor:1', width: 1280, height: 720, x: 1920, y: 100 },
    video: { width: 640, height: 360 },
    movement: [],
    clicks: [],
    keys: [],
    ...extra,
  };
}
const at = (x, y, timestamp, extra) => ({ position: { x, y }, timestamp, state: 0, ...extra });
const key = (vkCode, keyDown, timestamp) => ({ vkCode, keyDown, timestamp });
const look = (extra, file = facts) => reviewData(checkEvents(eventsFile(extra)), file, 'a.mp4');

test('a pause takes no video time, and what happened in it is not shown', () => {
  const clock = videoClock(eventsFile(), 8);
  assert.deepEqual([1000, 3500, 6000, 11000].map(clock), [0, 2.5, 3, 8]);
  assert.deepEqual([999, 4000, 5999, 11001].map(clock), [undefined, undefined, undefined, undefined]);
});

test('video time passes faster than life where frames were missed', () => {
  const clock = videoClock(eventsFile(), 4);
  assert.deepEqual([1000, 3000, 11000].map(clock), [0, 1, 4]);
});

test('a film that keeps life\'s time is not stretched by what its end is off by', () => {
  const events = eventsFile({ overload: 'skip', pauses: [] });
  // The machine took its time to end it.
  for (const seconds of [10.9, 9.9]) {
    const clock = videoClock(events, seconds);
    [[1000, 0], [3500, 2.5], [9000, 8]].forEach(([ms, expected]) => assert.ok(Math.abs(clock(ms) - expected) < 1e-9, `${ms}: ${clock(ms)}`));
  }
  // A sound device whose clock is faster takes all of it along.
  assert.ok(Math.abs(videoClock(events, 10.004)(11000) - 10.004) < 1e-9);
});

test('what each pause takes of a picture\'s time is missing from there on', () => {
  const pauses = [2000, 3000, 5000, 7000].map((startMs) => ({ startMs, endMs: startMs + 500 }));
  const at = (seconds, extra = {}) => [1500, 2500, 4000, 8000].map((ms) => Number(videoClock(eventsFile({ overload: 'skip', pauses, ...extra }), seconds)(ms).toFixed(6)));
  assert.deepEqual(at(7.8), [0.5, 0.95, 1.9, 4.8]);
  assert.deepEqual(at(8), [0.5, 1, 2, 5]);
  // No more than all of a picture's time; no less than nothing.
  assert.deepEqual(at(6), [0.5, 0.9, 1.8, 4.6]);
  assert.deepEqual(at(9), [0.5, 1, 2, 5]);
  // One that it ended in takes nothing.
  assert.deepEqual(at(7.5, { pauses: [...pauses, { startMs: 10500, endMs: 11000 }] }), [0.5, 1, 2, 5]);
});

test('a recording without length places everything at its start', () => {
  assert.equal(videoClock({ startedMs: 5, stoppedMs: 5, pauses: [] }, 0)(5), 0);
});

test('places are counted from the corner of the source and scaled to the video', () => {
  const { path, clicks } = look({
    movement: [at(1920, 100, 1000), at(2560, 460, 2000)],
    clicks: [at(3200, 820, 2000, { type: 1, amount: 0 })],
  });
  assert.deepEqual(path, [[0, 0, 0], [1, 320, 180]]);
  assert.deepEqual(clicks, [{ t: 1, until: 1, button: 'left', x: 640, y: 360 }]);
});

test('a pointer at rest keeps the moment at which it sets out again', () => {
  const still = Array.from({ length: 1000 }, (_, index) => at(1930, 110, 1000 + index * 2));
  const { path } = look({ movement: [...still, at(1940, 120, 3004)] });
  assert.deepEqual(path, [[0, 5, 5], [1.998, 5, 5], [2.004, 10, 10]]);
});

test('presses and releases become clicks, and steps of the wheel turns', () => {
  const { clicks } = look({
    clicks: [
      at(1920, 100, 1100, { type: 1, amount: 0 }),
      at(1920, 100, 1200, { type: 3, amount: 0 }),
      at(1920, 100, 1300, { type: 0, amount: 0 }),
      at(1920, 100, 1400, { type: 2, amount: 0 }),
      at(1920, 100, 1500, { type: 4, amount: 0 }),
      at(1920, 100, 2000, { type: 6, amount: 1 }),
      at(1920, 100, 2100, { type: 6, amount: 2 }),
      at(1920, 100, 2200, { type: 6, amount: -1 }),
    ],
  });
  assert.deepEqual(clicks.map(({ button, t, until, amount }) => [button, t, until, amount]), [
    ['left', 0.1, 0.3, undefined],
    ['right', 0.2, 0.4, undefined],
    ['wheel', 1, 1.1, 3],
    ['wheel', 1.2, 1.2, -1],
  ]);
});

test('keys are captions, with the modifiers that were held, whatever a held key repeats', () => {
  const { keys } = look({
    keys: [
      key(30, true, 1100), key(30, false, 1150),
      // Held for so long that it repeats, which is reported like releases.
      key(42, true, 1200), key(29, true, 1300), key(29, false, 1600), key(29, false, 1650),
      key(25, true, 1700), key(25, false, 1750), key(29, false, 1800), key(42, false, 1850),
      key(125, true, 2000), key(125, false, 2100),
      key(999, true, 5000),
    ],
  });
  assert.deepEqual(keys, [
    { t: 0.1, text: 'a' },
    { t: 0.7, text: 'Ctrl + Shift + P' },
    { t: 1, text: 'Super' },
  ]);
});

test('keys that came at the same time keep their order', () => {
  const { keys } = look({
    keys: [
      key(29, true, 1100), key(31, true, 1200), key(31, false, 1200), key(29, false, 1200), key(30, true, 1200),
      key(30, false, 1200), key(42, true, 1300), key(25, true, 1400),
    ],
  });
  assert.deepEqual(keys.map(({ text }) => text), ['Ctrl + S', 'aP']);
});

const typed = (text, from = 1000, stepMs = 100) => [...text].flatMap((name, index) => {
  const codes = { h: 35, e: 18, l: 38, o: 24, ' ': 57, '!': 2, '\n': 28, '\b': 14, 1: 2 };
  const upper = name === '!' || name === 'H';
  const code = codes[name.toLowerCase()];
  const time = from + index * stepMs;
  return [...(upper ? [key(42, true, time)] : []), key(code, true, time + 1), key(code, false, time + 20), ...(upper ? [key(42, false, time + 21)] : [])];
});

test('what is typed is joined into words, and what repeats is counted', () => {
  const { keys, pressed } = look({ keys: typed('Hello hell!\b\b\n ') });
  assert.deepEqual(keys.map(({ text }) => text), ['Hello', 'hell!', 'Backspace \u00d72', 'Enter', 'Space']);
  assert.equal(pressed, 15);
  assert.deepEqual(keys[0].at, [0, 0.1, 0.2, 0.3, 0.4]);
  assert.deepEqual([keys[2].t, keys[2].until], [1.101, 1.201]);
});

test('a pause in typing begins a new word, and so does one too long for a line', () => {
  assert.deepEqual(look({ keys: [...typed('he'), ...typed('llo', 2700)] }).keys.map(({ text }) => text), ['he', 'llo']);
  assert.deepEqual(look({ keys: typed('l'.repeat(40), 1000, 20) }).keys.map(({ text }) => text.length), [32, 8]);
});

test('a word is shown as it was typed, and goes away after its last character', () => {
  const { keys } = look({ keys: typed('hello hell', 1000, 200) });
  assert.deepEqual(captionsAt(keys, 0.1), ['h']);
  assert.deepEqual(captionsAt(keys, 0.5), ['hel']);
  assert.deepEqual(captionsAt(keys, 1.3), ['hello', 'h']);
  assert.deepEqual(captionsAt(keys, 2.5), ['hell']);
  assert.deepEqual(captionsAt(keys, 3.9), []);
});

test('hours of typing are gone through in a moment', () => {
  const keys = [];
  for (let index = 0; index < 80000; ++index) {
    const time = 1000 + index * 100;
    keys.push(key(29, true, time), key(31, true, time + 1), key(31, false, time + 2), key(29, false, time + 3));
  }
  const begin = performance.now();
  const { pressed } = look({ keys, stoppedMs: 9e6, pauses: [] });
  assert.equal(pressed, 80000);
  // It was quadratic: minutes. No measurement.
  assert.ok(performance.now() - begin < 10000);
});

test('keys are named by their place on a US keyboard', () => {
  const named = { 1: 'Esc', 2: '1', 14: 'Backspace', 28: 'Enter', 29: 'Ctrl', 42: 'Shift', 50: 'M', 54: 'Shift', 56: 'Alt', 57: 'Space', 68: 'F10', 82: 'Num0', 88: 'F12', 97: 'Ctrl', 100: 'AltGr', 103: '\u2191', 105: '\u2190', 108: '\u2193', 111: 'Delete', 119: 'Pause', 126: 'Super', 127: 'Menu', 194: 'F24', 240: 'Key 240' };
  assert.deepEqual(Object.fromEntries(Object.keys(named).map((code) => [code, keyName(Number(code))])), named);
});

test('a file that is no events file is refused with what is wrong', () => {
  const wrong = [
    [null, /version 1/],
    [{}, /version 1/],
    [eventsFile({ startedMs: '0' }), /no number startedMs/],
    [eventsFile({ source: undefined }), /no number source\.width/],
    [eventsFile({ keys: {} }), /no list keys/],
    [eventsFile({ fps: 0 }), /no number fps above 0/],
    [eventsFile({ source: { type: 1, id: '', width: 0, height: 720, x: 0, y: 0 } }), /no number source\.width above 0/],
    [eventsFile({ clicks: [{ timestamp: 1 }] }), /no number position\.x/],
    [eventsFile({ pauses: [{ startMs: 1 }] }), /no number pauses\[\]\.endMs/],
  ];
  for (const [events, message] of wrong) {
    assert.throws(() => checkEvents(events), message);
  }
});
