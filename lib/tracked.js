// The pointer's, buttons' and keys' lists between two threads: as numbers, which are handed over
// without a copy, and made into objects in portions, between which the event loop turns.
'use strict';

const { setImmediate: turn } = require('node:timers/promises');

const kinds = {
  movement: {
    fields: 4,
    toNumbers: ({ position, state, timestamp }) => [position.x, position.y, state, timestamp],
    toEntry: (numbers, at) => ({
      position: { x: numbers[at], y: numbers[at + 1] },
      state: numbers[at + 2],
      timestamp: numbers[at + 3],
    }),
  },
  clicks: {
    fields: 5,
    toNumbers: ({ position, amount, type, timestamp }) => [position.x, position.y, amount, type, timestamp],
    toEntry: (numbers, at) => ({
      position: { x: numbers[at], y: numbers[at + 1] },
      amount: numbers[at + 2],
      type: numbers[at + 3],
      timestamp: numbers[at + 4],
    }),
  },
  keys: {
    fields: 3,
    toNumbers: ({ vkCode, keyDown, timestamp }) => [vkCode, Number(keyDown), timestamp],
    toEntry: (numbers, at) => ({
      vkCode: numbers[at],
      keyDown: numbers[at + 1] === 1,
      timestamp: numbers[at + 2],
    }),
  },
};

// About two milliseconds' worth of work.
const portion = 4096;

function pack(tracked) {
  return Object.fromEntries(Object.entries(kinds).map(([name, { fields, toNumbers }]) => {
    const numbers = new Float64Array(tracked[name].length * fields);
    tracked[name].forEach((entry, index) => numbers.set(toNumbers(entry), index * fields));
    return [name, numbers];
  }));
}

async function unpack(packed) {
  const tracked = {};
  for (const [name, { fields, toEntry }] of Object.entries(kinds)) {
    const numbers = packed[name];
    const entries = [];
    for (let at = 0; at < numbers.length; at += fields) {
      entries.push(toEntry(numbers, at));
      if (entries.length % portion === 0) {
        await turn();
      }
    }
    tracked[name] = entries;
  }
  return tracked;
}

module.exports = { pack, unpack };
