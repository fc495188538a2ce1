// What the command line's options take.
import { InvalidArgumentError } from 'commander';

export const presets = ['ultrafast', 'superfast', 'veryfast', 'faster', 'fast', 'medium', 'slow', 'slower', 'veryslow', 'placebo'];

export function positiveNumber(text) {
  const value = Number(text);
  if (!(value > 0) || !Number.isFinite(value)) {
    throw new InvalidArgumentError('It must be a number above 0.');
  }
  return value;
}

export function numberWithin(lowest, highest) {
  return (text) => {
    const value = text.trim() === '' ? NaN : Number(text);
    if (!(value >= lowest && value <= highest)) {
      throw new InvalidArgumentError(`It must be a number from ${lowest} to ${highest}.`);
    }
    return value;
  };
}

export function wholeNumber(lowest, highest = 0x7fffffff) {
  return (text) => {
    const value = Number(text);
    if (!/^\d+$/.test(text) || value < lowest || value > highest) {
      throw new InvalidArgumentError(highest === 0x7fffffff
        ? `It must be a whole number, ${lowest} or more.` : `It must be a whole number from ${lowest} to ${highest}.`);
    }
    return value;
  };
}

export function windowName(text) {
  if (text.trim() === '') throw new InvalidArgumentError('It must be an id, a part of a title, or "active".');
  return text;
}

const numbers = (match) => match?.slice(1).map(Number);
const inRange = (values, least) => values.every((value) => value <= 0x7fffffff) && least.every((value) => value >= 2);

// "640x480+100+80" as X's programs write it, "100,80,640x480" and "100,80 640x480"; or "pick".
export function area(text) {
  if (text === 'pick') return text;
  const [width, height, x, y] = numbers(/^(\d+)x(\d+)\+(\d+)\+(\d+)$/i.exec(text)) ?? [];
  const [left, top, ...size] = numbers(/^(\d+),(\d+)[, ](\d+)x(\d+)$/i.exec(text)) ?? [x, y, width, height];
  if (left === undefined || !inRange([left, top, ...size], size)) {
    throw new InvalidArgumentError('It must be WIDTHxHEIGHT+X+Y, as in 640x480+100+80, or "pick"; 2x2 is the least.');
  }
  return { x: left, y: top, width: size[0], height: size[1] };
}

export function size(text) {
  const found = numbers(/^(\d+)x(\d+)$/i.exec(text));
  if (!found || !inRange(found, found)) throw new InvalidArgumentError('It must be WIDTHxHEIGHT, as in 1280x720.');
  return { width: found[0], height: found[1] };
}

// "microphone:+6dB" as { path, gain }; with what earlier options of the name said.
export function sound(text, earlier = []) {
  const [, path, signed, plain] = /^(.*?)(?::([+-]\d+(?:\.\d+)?)(?:dB)?|:(\d+(?:\.\d+)?)dB)?$/is.exec(text);
  const gain = Number(signed ?? plain ?? 0);
  if (path === '' || Math.abs(gain) > 60) {
    throw new InvalidArgumentError('It must be "desktop", "microphone" or a path of "list", ' +
      'and may end in a level from -60 to 60 dB, as in microphone:+6dB.');
  }
  return [...earlier, { path, gain }];
}
