// Lets the user show a rectangle on an X11 screen: by two clicks, or by dragging from corner to corner.
import { setTimeout as sleep } from 'node:timers/promises';
import { XConnection } from './connection.mjs';
import {
  createBar,
  createFontCursor,
  finishRequests,
  grabKeyboard,
  grabPointer,
  inputs,
  keysOf,
  placeBar,
  pointerAt,
  unmap,
} from './requests.mjs';

const crosshair = 34;
const escapeSymbol = 0xff1b;
const colour = 0x3b82f6;
const thickness = 2;
// A hand that trembles means no area: corners lie at least this far apart.
const leastSide = 8;
// A menu, or the key that started this, may still have the pointer.
const grabTries = 40;
const grabPauseMs = 50;

// Both corners lie inside.
const spanned = (a, b) => ({
  x: Math.min(a.x, b.x),
  y: Math.min(a.y, b.y),
  width: Math.abs(a.x - b.x) + 1,
  height: Math.abs(a.y - b.y) + 1,
});

const edges = ({ x, y, width, height }) => [
  { x, y, width, height: thickness },
  { x, y: y + height - thickness, width, height: thickness },
  { x, y, width: thickness, height },
  { x: x + width - thickness, y, width: thickness, height },
];

async function grabbed(grab) {
  for (let tries = 0; tries < grabTries; ++tries) {
    if (await grab()) return true;
    await sleep(grabPauseMs);
  }
  return false;
}

// { x, y, width, height } on the screen; undefined where the user gave up by Escape or another button.
// Rejects where another program holds the pointer, or the server goes. `onReady()` is called when clicks count.
export async function pickArea(onReady) {
  const x = await XConnection.open();
  try {
    const [font, cursor, ...bars] = [1, 2, 3, 4, 5, 6].map((number) => x.firstId + number);
    const picked = corners(x, bars);
    createFontCursor(x, { font, cursor, shape: crosshair });
    bars.forEach((bar) => createBar(x, bar, colour));
    const escape = await keysOf(x, escapeSymbol);
    // A server without that font shows the cursor that it has.
    const grab = () => grabPointer(x, cursor).catch(() => grabPointer(x, 0));
    if (!await grabbed(grab)) throw new Error('another program holds the pointer');
    // Without it, Escape doesn't reach us; a button still does.
    await grabKeyboard(x);
    picked.begin(escape);
    onReady();
    const rectangle = await picked.done;
    // Not to be in the first picture.
    bars.forEach((bar) => unmap(x, bar));
    await finishRequests(x);
    return rectangle;
  } finally {
    x.onEnd = () => {};
    x.close();
  }
}

function corners(x, bars) {
  let first;
  let escapeKeys = [];
  let settle;
  const done = new Promise((resolve, reject) => { settle = { resolve, reject }; });
  // Awaited later, if at all.
  done.catch(() => {});
  const isArea = ({ width, height }) => width >= leastSide && height >= leastSide;
  const handlers = {
    [inputs.keyPressed](packet) {
      if (escapeKeys.includes(packet[1])) settle.resolve(undefined);
    },
    [inputs.pressed](packet) {
      if (packet[1] > 3) return;
      if (packet[1] !== 1) settle.resolve(undefined);
      else if (first && isArea(spanned(first, pointerAt(packet)))) settle.resolve(spanned(first, pointerAt(packet)));
      else first ??= pointerAt(packet);
    },
    [inputs.released](packet) {
      if (packet[1] === 1 && first && isArea(spanned(first, pointerAt(packet)))) settle.resolve(spanned(first, pointerAt(packet)));
    },
    [inputs.moved](packet) {
      const rectangle = first && spanned(first, pointerAt(packet));
      if (rectangle && isArea(rectangle)) x.batch(() => edges(rectangle).forEach((edge, index) => placeBar(x, bars[index], edge)));
    },
  };
  x.onEnd = (error) => settle.reject(error);
  return {
    done,
    begin(keys) {
      escapeKeys = keys;
      x.awaitEvents();
      x.onEvent = (kind, packet) => handlers[kind]?.(packet);
    },
  };
}
