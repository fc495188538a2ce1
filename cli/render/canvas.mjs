// The part of a canvas that the page's drawing uses, in memory: RGBA pixels with straight alpha. Each
// shape's edge is found by its distance from a pixel's centre, so edges are smooth at any size.
import { glyphPixels, glyphs } from './glyphs.mjs';

const colours = new Map();
// "#rrggbb" or "rgb(r g b / a)" as [red, green, blue, alpha].
function parseColour(text) {
  if (!colours.has(text)) {
    const hex = /^#([\da-f]{2})([\da-f]{2})([\da-f]{2})$/i.exec(text);
    const [, ...parts] = hex ?? /^rgb\((\d+) (\d+) (\d+)(?: \/ ([\d.]+))?\)$/.exec(text) ?? [];
    if (parts.length === 0) throw new Error(`no colour: ${text}`);
    colours.set(text, hex ? [...parts.map((part) => parseInt(part, 16)), 1] : [...parts.slice(0, 3).map(Number), Number(parts[3] ?? 1)]);
  }
  return colours.get(text);
}

// A glyph at a size: { left, top, width, height, advance, alpha }, each pixel the mean of what it covers.
const sized = new Map();
function glyphAt(character, size) {
  const key = `${character}${size}`;
  if (sized.has(key)) return sized.get(key);
  const { advance, left, top, width, height, shape } = glyphs.get(character) ?? glyphs.get('?');
  const scale = size / glyphPixels;
  const result = {
    advance: advance * scale,
    left: Math.floor(left * scale),
    top: Math.floor(top * scale),
    width: Math.ceil(width * scale) + 1,
    height: Math.ceil(height * scale) + 1,
  };
  result.alpha = new Float32Array(result.width * result.height);
  const steps = Math.max(2, Math.ceil(2 / scale));
  for (let y = 0; y < result.height; ++y) {
    for (let x = 0; x < result.width; ++x) {
      let sum = 0;
      for (let index = 0; index < steps * steps; ++index) {
        const sourceX = Math.floor((result.left + x + ((index % steps) + 0.5) / steps) / scale - left);
        const sourceY = Math.floor((result.top + y + (Math.floor(index / steps) + 0.5) / steps) / scale - top);
        if (sourceX >= 0 && sourceY >= 0 && sourceX < width && sourceY < height) sum += shape[sourceY * width + sourceX];
      }
      result.alpha[y * result.width + x] = sum / (255 * steps * steps);
    }
  }
  sized.set(key, result);
  return result;
}

// How far a point lies outside of a segment's line of round ends; with `butt` ends are cut straight.
function segmentDistance([x1, y1], [x2, y2], half, butt) {
  const [dx, dy] = [x2 - x1, y2 - y1];
  const length = Math.hypot(dx, dy) || 1e-9;
  const [ux, uy] = [dx / length, dy / length];
  return (x, y) => {
    const along = (x - x1) * ux + (y - y1) * uy;
    const across = Math.abs((y - y1) * ux - (x - x1) * uy);
    if (butt) return Math.max(across - half, -along, along - length);
    return Math.hypot(across, along < 0 ? along : along > length ? along - length : 0) - half;
  };
}

export class Canvas {
  globalAlpha = 1;
  strokeStyle = '#000000';
  fillStyle = '#000000';
  lineWidth = 1;
  lineCap = 'butt';
  lineJoin = 'round';
  font = 16;
  #scale = 1;
  #shapes = [];
  #touched = { top: Infinity, bottom: 0 };

  constructor(width, height) {
    this.canvas = { width, height };
    this.pixels = Buffer.alloc(width * height * 4);
  }

  setTransform(scale) { this.#scale = scale; }
  scale(factor) { this.#scale *= factor; }

  // All of it: nothing else is ever cleared.
  clearRect() {
    const { top, bottom } = this.#touched;
    if (top < bottom) this.pixels.fill(0, top * this.canvas.width * 4, bottom * this.canvas.width * 4);
    this.#touched = { top: Infinity, bottom: 0 };
  }

  beginPath() { this.#shapes = []; }
  moveTo(x, y) { this.#shapes.push({ points: [[x * this.#scale, y * this.#scale]], closed: false }); }
  lineTo(x, y) {
    const shape = this.#shapes.at(-1);
    if (shape?.points && !shape.closed) shape.points.push([x * this.#scale, y * this.#scale]);
    else this.moveTo(x, y);
  }
  closePath() { this.#shapes.at(-1).closed = true; }
  rect(x, y, width, height) {
    this.moveTo(x, y);
    this.lineTo(x + width, y);
    this.lineTo(x + width, y + height);
    this.lineTo(x, y + height);
    this.closePath();
  }
  // Whole circles only.
  arc(x, y, radius) {
    this.#shapes.push({ circle: [x, y, radius].map((length) => length * this.#scale) });
  }
  roundRect(x, y, width, height, radius) {
    this.#shapes.push({ box: [x, y, width, height, radius].map((length) => length * this.#scale) });
  }

  stroke() {
    const half = (this.lineWidth * this.#scale) / 2;
    for (const { points, closed, circle, box } of this.#shapes) {
      if (circle) this.#paint(circleBounds(circle, half), [ring(circle, half)], this.strokeStyle);
      else if (box) this.#paint(boxBounds(box, half), [(x, y) => Math.abs(boxDistance(box)(x, y)) - half], this.strokeStyle);
      else {
        const ends = closed ? [...points, points[0]] : points;
        const segments = ends.slice(1).map((end, index) =>
          segmentDistance(ends[index], end, half, this.lineCap === 'butt' && ends.length === 2));
        this.#paint(pointBounds(points, half), segments, this.strokeStyle);
      }
    }
  }

  // Circles, rounded boxes and convex shapes.
  fill() {
    for (const { points, circle, box } of this.#shapes) {
      if (circle) this.#paint(circleBounds(circle, 0), [(x, y) => Math.hypot(x - circle[0], y - circle[1]) - circle[2]], this.fillStyle);
      else if (box) this.#paint(boxBounds(box, 0), [boxDistance(box)], this.fillStyle);
      else this.#paint(pointBounds(points, 0), [convexDistance(points)], this.fillStyle);
    }
  }

  measureText(text) {
    return { width: [...text].reduce((sum, character) => sum + glyphAt(character, this.font).advance, 0) };
  }

  // In pixels of the canvas, whatever the scale.
  fillText(text, x, y) {
    const [red, green, blue, alpha] = parseColour(this.fillStyle);
    for (const character of text) {
      const glyph = glyphAt(character, this.font);
      const [left, top] = [Math.round(x) + glyph.left, Math.round(y) + glyph.top];
      this.#touch(top, top + glyph.height);
      for (let row = 0; row < glyph.height; ++row) {
        for (let column = 0; column < glyph.width; ++column) {
          this.#blend(left + column, top + row, red, green, blue, glyph.alpha[row * glyph.width + column] * alpha * this.globalAlpha);
        }
      }
      x += glyph.advance;
    }
  }

  #touch(top, bottom) {
    this.#touched.top = Math.max(0, Math.min(this.#touched.top, top));
    this.#touched.bottom = Math.min(this.canvas.height, Math.max(this.#touched.bottom, bottom));
  }

  #paint([left, top, right, bottom], distances, style) {
    const { width, height } = this.canvas;
    const [firstX, firstY] = [Math.max(0, Math.floor(left - 1)), Math.max(0, Math.floor(top - 1))];
    const [lastX, lastY] = [Math.min(width, Math.ceil(right + 1)), Math.min(height, Math.ceil(bottom + 1))];
    const [red, green, blue, alpha] = parseColour(style);
    this.#touch(firstY, lastY);
    for (let y = firstY; y < lastY; ++y) {
      for (let x = firstX; x < lastX; ++x) {
        let outside = Infinity;
        for (const distance of distances) outside = Math.min(outside, distance(x + 0.5, y + 0.5));
        if (outside < 0.5) this.#blend(x, y, red, green, blue, Math.min(1, 0.5 - outside) * alpha * this.globalAlpha);
      }
    }
  }

  #blend(x, y, red, green, blue, alpha) {
    if (alpha <= 0.002 || x < 0 || y < 0 || x >= this.canvas.width || y >= this.canvas.height) return;
    const { pixels } = this;
    const offset = (y * this.canvas.width + x) * 4;
    const under = (pixels[offset + 3] / 255) * (1 - alpha);
    const sum = alpha + under;
    pixels[offset] = (red * alpha + pixels[offset] * under) / sum + 0.5;
    pixels[offset + 1] = (green * alpha + pixels[offset + 1] * under) / sum + 0.5;
    pixels[offset + 2] = (blue * alpha + pixels[offset + 2] * under) / sum + 0.5;
    pixels[offset + 3] = sum * 255 + 0.5;
  }
}

const circleBounds = ([x, y, radius], half) => [x - radius - half, y - radius - half, x + radius + half, y + radius + half];
const boxBounds = ([x, y, width, height], half) => [x - half, y - half, x + width + half, y + height + half];
function pointBounds(points, half) {
  const [xs, ys] = [points.map(([x]) => x), points.map(([, y]) => y)];
  return [Math.min(...xs) - half, Math.min(...ys) - half, Math.max(...xs) + half, Math.max(...ys) + half];
}

const ring = ([centreX, centreY, radius], half) => (x, y) => Math.abs(Math.hypot(x - centreX, y - centreY) - radius) - half;

function boxDistance([left, top, width, height, radius]) {
  const [centreX, centreY] = [left + width / 2, top + height / 2];
  return (x, y) => {
    const dx = Math.abs(x - centreX) - width / 2 + radius;
    const dy = Math.abs(y - centreY) - height / 2 + radius;
    return Math.hypot(Math.max(dx, 0), Math.max(dy, 0)) + Math.min(Math.max(dx, dy), 0) - radius;
  };
}

function convexDistance(points) {
  const edges = points.map(([x1, y1], index) => {
    const [x2, y2] = points[(index + 1) % points.length];
    const length = Math.hypot(x2 - x1, y2 - y1) || 1e-9;
    return [x1, y1, (y2 - y1) / length, (x1 - x2) / length];
  });
  const area = points.reduce((sum, [x, y], index) => {
    const [nextX, nextY] = points[(index + 1) % points.length];
    return sum + x * nextY - nextX * y;
  }, 0);
  const side = area > 0 ? 1 : -1;
  return (x, y) => edges.reduce((farthest, [x1, y1, nx, ny]) => Math.max(farthest, side * ((x - x1) * nx + (y - y1) * ny)), -Infinity);
}
