// Turns what a recording tracked into what the review page draws: times in seconds of the video,
// places in pixels of the video.
import { keyName, modifierNames } from './key_names.mjs';

const buttons = ['left', 'right', 'middle'];
const wheelType = 6;
// Steps of the wheel that follow each other this soon are one turn.
const wheelTurnSeconds = 0.4;
// The pointer's path is thinned to this: some sessions report it as fast as the processor can.
const pathStepSeconds = 0.008;

// From wall-clock milliseconds to seconds of the video; undefined for what no frame shows. The file
// counts frames: where the machine was too slow for its rate, video time passes faster than life.
export function videoClock({ startedMs, stoppedMs, pauses }, videoSeconds) {
  const pausedBefore = (timeMs) => pauses.reduce(
    (sum, { startMs, endMs }) => sum + Math.max(0, Math.min(endMs, timeMs) - startMs), 0);
  const livedMs = stoppedMs - startedMs - pausedBefore(stoppedMs);
  const scale = livedMs > 0 ? videoSeconds / livedMs : 0;
  return (timeMs) => {
    const unseen = timeMs < startedMs || timeMs > stoppedMs ||
      pauses.some(({ startMs, endMs }) => timeMs >= startMs && timeMs < endMs);
    return unseen ? undefined : (timeMs - startedMs - pausedBefore(timeMs)) * scale;
  };
}

const round = (value, digits) => Number(value.toFixed(digits));

// From a position on the screen at a moment to one in the film; undefined where it isn't known where
// the source lay. A window may have moved meanwhile.
function placeInVideo({ source, places, video }) {
  let index = 0;
  return ({ x, y }, timestamp) => {
    if (places.length === 0) return undefined;
    if (places[index].timestamp > timestamp) index = 0;
    while (index + 1 < places.length && places[index + 1].timestamp <= timestamp) ++index;
    return {
      x: round(((x - places[index].x) * video.width) / source.width, 1),
      y: round(((y - places[index].y) * video.height) / source.height, 1),
    };
  };
}

// [seconds, x, y] where the pointer moved, and where it set out again after it had rested.
function thinPath(movement, clock, place) {
  const path = [];
  let resting;
  for (const { position, timestamp } of movement) {
    const seconds = clock(timestamp);
    if (seconds === undefined) continue;
    const placed = place(position, timestamp);
    if (placed === undefined) break;
    const { x, y } = placed;
    const last = path.at(-1);
    if (last && last[1] === x && last[2] === y) {
      resting = [round(seconds, 3), x, y];
      continue;
    }
    if (resting) {
      path.push(resting);
      resting = undefined;
    } else if (last && seconds - last[0] < pathStepSeconds) {
      continue;
    }
    path.push([round(seconds, 3), x, y]);
  }
  if (resting) path.push(resting);
  return path;
}

function pairClicks(clicks, clock, place) {
  const shown = [];
  const held = new Map();
  for (const { type, amount, position, timestamp } of clicks) {
    const seconds = clock(timestamp);
    if (seconds === undefined) continue;
    const button = buttons[type >> 1];
    const last = shown.at(-1);
    if (type === wheelType) {
      if (last?.button === 'wheel' && Math.sign(last.amount) === Math.sign(amount) &&
          seconds - last.until < wheelTurnSeconds) {
        last.until = round(seconds, 3);
        last.amount += amount;
      } else {
        shown.push({ t: round(seconds, 3), until: round(seconds, 3), button: 'wheel', amount, ...place(position, timestamp) });
      }
    } else if (button !== undefined && type % 2 === 1) {
      const click = { t: round(seconds, 3), until: round(seconds, 3), button, ...place(position, timestamp) };
      held.set(button, click);
      shown.push(click);
    } else if (held.has(button)) {
      held.get(button).until = round(seconds, 3);
      held.delete(button);
    }
  }
  return shown;
}

// When each key was held: from its press to its last release before the next press, as the repeats
// of a held key are reported like releases; to the end, where it was never released. `down` and `up`
// count events, as several may have the same time.
function holds(keys) {
  const open = new Map();
  const list = [];
  for (const [index, { vkCode, keyDown, timestamp }] of keys.entries()) {
    if (keyDown) {
      const hold = { name: keyName(vkCode), downMs: timestamp, down: index, up: Infinity };
      const earlier = open.get(vkCode);
      if (earlier?.up === Infinity) earlier.up = index;
      open.set(vkCode, hold);
      list.push(hold);
    } else if (open.has(vkCode)) {
      open.get(vkCode).up = index;
    }
  }
  return list;
}

// What was pressed, as people write it: "Ctrl + Shift + P". A modifier is named alone only where it
// was alone.
function captions(keys, clock) {
  const all = holds(keys);
  const isModifier = ({ name }) => modifierNames.includes(name);
  const modifiers = all.filter(isModifier);
  const others = all.filter((hold) => !isModifier(hold));
  const during = (hold) => ({ down }) => down > hold.down && down < hold.up;
  const shown = [];
  for (const hold of all) {
    const t = clock(hold.downMs);
    if (t === undefined || (isModifier(hold) && others.some(during(hold)))) continue;
    const held = isModifier(hold) ? [] : modifiers.filter((modifier) => during(modifier)(hold)).map(({ name }) => name);
    const names = modifierNames.filter((name) => held.includes(name));
    shown.push({ t: round(t, 3), text: [...names, hold.name].join(' + ') });
  }
  return shown;
}

export function reviewData(events, facts, title) {
  const clock = videoClock(events, facts.seconds);
  const geometry = { source: events.source, places: events.places, video: facts.video };
  const place = placeInVideo(geometry);
  return {
    title,
    seconds: round(facts.seconds, 3),
    fps: round(facts.video.fps, 3),
    width: facts.video.width,
    height: facts.video.height,
    recordedAt: new Date(events.startedMs).toISOString(),
    path: thinPath(events.movement, clock, place),
    clicks: pairClicks(events.clicks, clock, place),
    keys: captions(events.keys, clock),
  };
}
