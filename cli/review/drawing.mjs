// Draws what was tracked over the video: the pointer's fading path, clicks, turns of the wheel. All
// of it depends on the time alone, so a seek shows the same as playing. The page draws with it on its
// canvas, and "render" on one of its own.
const trailSeconds = 1.2;
const clickSeconds = 0.7;
const captionSeconds = 1.6;
const captionsAtOnce = 6;

// The last element whose time isn't after `seconds`, by halving; -1 when there is none.
export function lastAt(list, seconds, timeOf) {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (timeOf(list[middle]) <= seconds) low = middle + 1;
    else high = middle;
  }
  return low - 1;
}

// These lie on any picture, so each line gets a dark and a light edge.
const buttonColours = { left: '#ff7a1a', right: '#22b8ff', middle: '#c77dff', wheel: '#34d96f' };

// The pointer at a moment, between two samples: { x, y, index }.
export function pointerAt(path, seconds) {
  const index = lastAt(path, seconds, (point) => point[0]);
  if (index < 0) return undefined;
  const [from, to] = [path[index], path[index + 1]];
  if (!to || to[0] - from[0] > 0.1) return { x: from[1], y: from[2], index };
  const part = (seconds - from[0]) / (to[0] - from[0]);
  return { x: from[1] + (to[1] - from[1]) * part, y: from[2] + (to[2] - from[2]) * part, index };
}

// draw(context, seconds, { scale, unit, shown }): `scale` pixels of the canvas for one of the video,
// `unit` for one of a sign's.
export function createDrawing(data) {
  let context;
  let scale = 1;
  let unit = 1;

  // A length of a sign, in pixels of the video: signs stay readable at any size.
  const onScreen = (pixels) => (pixels * unit) / scale;

  function stroke(colour, width, alpha = 1) {
    for (const [style, extra] of [['rgb(8 10 16 / .55)', 3], [colour, 0]]) {
      context.globalAlpha = alpha;
      context.strokeStyle = style;
      context.lineWidth = onScreen(width + extra);
      context.stroke();
    }
    context.globalAlpha = 1;
  }

  function drawTrail(seconds) {
    const pointer = pointerAt(data.path, seconds);
    if (!pointer) return;
    // Round ends would overlap, and show as dots.
    context.lineCap = 'butt';
    let last = [seconds, pointer.x, pointer.y];
    for (let index = pointer.index; index >= 0 && data.path[index][0] > seconds - trailSeconds; --index) {
      const point = data.path[index];
      const youth = Math.max(0, 1 - (seconds - point[0]) / trailSeconds);
      context.beginPath();
      context.moveTo(last[1], last[2]);
      context.lineTo(point[1], point[2]);
      context.globalAlpha = youth * 0.9;
      context.strokeStyle = '#7c93ff';
      context.lineWidth = onScreen(1.5 + 4.5 * youth);
      context.stroke();
      last = point;
    }
    context.globalAlpha = 1;
    context.lineCap = 'round';
    context.beginPath();
    context.arc(pointer.x, pointer.y, onScreen(7), 0, 2 * Math.PI);
    context.fillStyle = 'rgb(124 147 255 / .95)';
    context.fill();
    context.lineWidth = onScreen(2.5);
    context.strokeStyle = '#ffffff';
    context.stroke();
  }

  const outlines = {
    left: (x, y, r) => context.arc(x, y, r, 0, 2 * Math.PI),
    right(x, y, r) {
      [[0, -1.2], [1.2, 0], [0, 1.2], [-1.2, 0]].forEach(([dx, dy]) => context.lineTo(x + dx * r, y + dy * r));
      context.closePath();
    },
    middle: (x, y, r) => context.rect(x - r * 0.9, y - r * 0.9, r * 1.8, r * 1.8),
  };

  // A held button stays; after its release the ring grows and fades.
  function drawClick(click, seconds) {
    const age = Math.max(0, seconds - click.until) / clickSeconds;
    const radius = onScreen(16 + 20 * Math.sqrt(age));
    context.beginPath();
    outlines[click.button](click.x, click.y, radius);
    context.globalAlpha = 0.28 * (1 - age);
    context.fillStyle = buttonColours[click.button];
    context.fill();
    stroke(buttonColours[click.button], 4, 1 - age * age);
  }

  function drawWheel({ x, y, amount, until }, seconds) {
    const up = amount > 0 ? -1 : 1;
    const age = Math.max(0, seconds - until) / clickSeconds;
    const offset = onScreen(24);
    const size = onScreen(9);
    for (const step of [0, 1]) {
      const tip = y + up * onScreen(4 + 12 * step + 6 * age);
      context.beginPath();
      context.moveTo(x + offset - size, tip - up * size);
      context.lineTo(x + offset, tip);
      context.lineTo(x + offset + size, tip - up * size);
      stroke(buttonColours.wheel, 4, 1 - age);
    }
  }

  return function draw(target, seconds, { scale: newScale, unit: newUnit, shown }) {
    [context, scale, unit] = [target, newScale, newUnit];
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, context.canvas.width, context.canvas.height);
    context.scale(scale, scale);
    context.lineCap = 'round';
    context.lineJoin = 'round';
    if (shown.path) drawTrail(seconds);
    if (!shown.clicks) return;
    for (let index = lastAt(data.clicks, seconds, (click) => click.t); index >= 0; --index) {
      const click = data.clicks[index];
      // Where the source lay isn't always known, and a click has no place then.
      if (click.x !== undefined && seconds - click.until < clickSeconds) {
        (click.button === 'wheel' ? drawWheel : drawClick)(click, seconds);
      }
      // One that is held for long may hide behind later ones; a minute back is far enough.
      if (seconds - click.t > 60) break;
    }
  };
}

// The keys of the last moments as texts, the newest last; a word grows as it was typed.
export function captionsAt(keys, seconds) {
  const recent = [];
  for (let index = lastAt(keys, seconds, (key) => key.t); index >= 0 && recent.length < captionsAtOnce; --index) {
    const { t, text, at, until = t } = keys[index];
    const typed = at ? lastAt(at, seconds - t + 0.0005, (time) => time) : 0;
    if (seconds - (at ? t + at[typed] : Math.min(until, seconds)) > captionSeconds) break;
    recent.unshift(at ? [...text].slice(0, typed + 1).join('') : text);
  }
  return recent;
}
