// Finds and loads MediaRecorder.node.
'use strict';

const { packageRoot } = require('./bundled.cjs');
const fs = require('node:fs');
const path = require('node:path');

// Where a build leaves the module, then where a package that brings it along has it.
const places = () => [
  path.join(packageRoot(), 'build', 'release', 'MediaRecorder.node'),
  path.join(packageRoot(), 'prebuilds', `linux-${process.arch}`, 'MediaRecorder.node'),
];

function nativeFile() {
  if (process.platform !== 'linux') {
    throw new Error(`@pelora/media-recorder records on Linux only, and this is ${process.platform}`);
  }
  const candidates = places();
  const found = candidates.find((file) => fs.existsSync(file));
  if (found === undefined) {
    throw new Error(
      `MediaRecorder.node isn't built; run "npm rebuild @pelora/media-recorder", or "npm run build" ` +
        `in a checkout (looked for ${candidates.join(' and ')})`,
    );
  }
  return found;
}

// Loading detects the desktop session: without a usable one it throws, with a message that says
// what to mend, and a later call tries again.
function loadNative() {
  return require(nativeFile());
}

module.exports = { loadNative, nativeFile };
