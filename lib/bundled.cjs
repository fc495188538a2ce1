// What a copy of this package says that a bundler has packed into a file of its own: native modules can't
// come along. bundled.mjs says the same to those who import.
'use strict';

const message =
  'MediaRecorder.node can\'t be found from inside a bundle; name @pelora/media-recorder as external in the ' +
  'bundler\'s settings, and ship node_modules/@pelora/media-recorder beside the bundle (docs/bundlers.md)';

// In an ES module that esbuild made of this there is neither `__dirname` nor, from the next line on, `require`.
if (typeof __dirname !== 'string') {
  throw new Error(message);
}
const { existsSync } = require('node:fs');
const path = require('node:path');

// Other bundlers put another folder in the place of `__dirname`: the bundle's, or a relative one.
function packageRoot() {
  if (!path.isAbsolute(__dirname) || !existsSync(path.join(__dirname, 'bundled.cjs'))) {
    throw new Error(message);
  }
  return path.join(__dirname, '..');
}

module.exports = { packageRoot };
