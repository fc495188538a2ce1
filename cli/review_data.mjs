// Turns what a recording tracked into what the review page draws: times in seconds of the video,
// places in pixels of the video.
import { keyName, modifierNames, typedCharacter } from './key_names.mjs';

const buttons = ['left', 'right', 'middle'];
const wheelType = 6;
// Steps of the wheel that follow each other this soon are one turn.
const wheelTurnSeconds = 0.4;
// The pointer's path is thinned to this: some sessions report it as fast as the processor can.
const pathStepSeconds = 0.008;
// Characters that follow each other this soon are one word, if it isn't too long for a line.
const typingSeconds = 1.2;
const longestWord = 32;

// A sound device's clock may differ from this machine's by as much.
const mostDrift = 0.001;

// From wall-clock milliseconds to seconds of the video; undefined for what no frame shows. The file
// counts frames: where the machine was too slow for its rate, video time passes faster than life. Where
// pictures were left out instead it keeps life's time: what its length is off by, it is off at its end,
// but for what each pause takes. The first picture after it comes a whole interval later, so that a part of
// one, at most all of it, is missing.
export function videoClock({ startedMs, stoppedMs, fps, pauses, overload }, videoSeconds) {
  const keepsTime = overload === 'skip';
  const pausedIn = (timeMs) => pauses.reduce(
    (sum, { startMs, endMs }) => sum + Math.max(0, Math.min(endMs, timeMs) - startMs), 0);
  const resumed = pauses.filter(({ endMs }) => endMs < stoppedMs);
  const missingMs = stoppedMs - startedMs - pausedIn(stoppedMs) - videoSeconds * 1000;
  const lostMs = keepsTime && resumed.length > 0 ? Math.min(Math.max(missingMs / resumed.length, 0), 1000 / fps) : 0;
  const pausedBefore = (timeMs) => pausedIn(timeMs) + lostMs * resumed.filter(({ endMs }) => endMs <= timeMs).length;
  const livedMs = stoppedMs - startedMs - pausedBefore(stoppedMs);
  const stretched = livedMs > 0 ? videoSeconds / livedMs : 0;
  const scale = keepsTime && Math.abs(stretched * 1000 - 1) > mostDrift ? 1 / 1000 : stretched;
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

// What was pressed: { t, key, held } with the modifiers that were held. A modifier is named alone only
// where it was alone.
function presses(keys, clock) {
  const all = holds(keys);
  const isModifier = ({ name }) => modifierNames.includes(name);
  const others = all.filter((hold) => !isModifier(hold));
  const shown = [];
  // Those that are down while the list is gone through, so that hours take no longer than their length.
  let running = [];
  let next = 0;
  for (const hold of all) {
    running = running.filter(({ up }) => up > hold.down);
    const t = clock(hold.downMs);
    if (isModifier(hold)) {
      running.push(hold);
      while (next < others.length && others[next].down < hold.down) ++next;
      if (t === undefined || others[next]?.down < hold.up) continue;
      shown.push({ t, key: hold.name, held: [] });
    } else if (t !== undefined) {
      const held = running.map(({ name }) => name);
      shown.push({ t, key: hold.name, held: modifierNames.filter((name) => held.includes(name)) });
    }
  }
  return shown;
}

// What was pressed, as people read it: typed characters joined into words, "Ctrl + Shift + P", and
// "Backspace \u00d73". A word's `at` are its characters' seconds after its first.
function captions(pressed) {
  const shown = [];
  let last;
  for (const { t, key, held } of pressed) {
    const soon = last !== undefined && t - last < typingSeconds;
    const previous = soon ? shown.at(-1) : undefined;
    last = t;
    const character = held.every((name) => name === 'Shift') ? typedCharacter(key, held.length > 0) : undefined;
    if (character !== undefined) {
      if (previous?.at && !previous.over && previous.at.length < longestWord) {
        previous.text += character;
        previous.at.push(round(t - previous.t, 2));
      } else {
        shown.push({ t: round(t, 3), text: character, at: [0] });
      }
    } else if (key === 'Space' && held.length === 0 && previous?.at && !previous.over) {
      previous.over = true;
    } else {
      const text = [...held, key].join(' + ');
      if (previous?.what === text) {
        ++previous.times;
        previous.text = `${text} \u00d7${previous.times}`;
        previous.until = round(t, 3);
      } else {
        shown.push({ t: round(t, 3), text, what: text, times: 1 });
      }
    }
  }
  return shown.map(({ t, text, at, until }) => ({ t, text, ...(at?.length > 1 && { at }), ...(until && { until }) }));
}

export function reviewData(events, facts, title) {
  const clock = videoClock(events, facts.seconds);
  const geometry = { source: events.source, places: events.places, video: facts.video };
  const place = placeInVideo(geometry);
  const pressed = presses(events.keys, clock);
  return {
    title,
    seconds: round(facts.seconds, 3),
    fps: round(facts.video.fps, 3),
    width: facts.video.width,
    height: facts.video.height,
    recordedAt: new Date(events.startedMs).toISOString(),
    // The film has the pointer in it: nobody needs a second one unasked.
    cursor: events.cursor === true,
    path: thinPath(events.movement, clock, place),
    clicks: pairClicks(events.clicks, clock, place),
    keys: captions(pressed),
    pressed: pressed.length,
  };
}
