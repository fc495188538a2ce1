// What the command line's options take.
import { InvalidArgumentError } from 'commander';

export function positiveNumber(text) {
  const value = Number(text);
  if (!(value > 0) || !Number.isFinite(value)) {
    throw new InvalidArgumentError('It must be a number above 0.');
  }
  return value;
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
