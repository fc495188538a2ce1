// Finds and loads MediaRecorder.node.
'use strict';

const { packageRoot } = require('./bundled.cjs');
const fs = require('node:fs');
const path = require('node:path');
const { loadError } = require('./load_error.cjs');

// Where a build leaves the module; it comes before one that was built elsewhere.
const builtFile = () => path.join(packageRoot(), 'build', 'release', 'MediaRecorder.node');
const platformPackage = `@pelora/media-recorder-linux-${process.arch}`;

// The module of the package that brings it along for this platform; undefined where that isn't installed.
function prebuiltFile() {
  try {
    return require.resolve(`${platformPackage}/MediaRecorder.node`);
  } catch {
    return undefined;
  }
}

function nativeFile() {
  if (process.platform !== 'linux') {
    throw new Error(`@pelora/media-recorder records on Linux only, and this is ${process.platform}`);
  }
  const built = builtFile();
  const found = fs.existsSync(built) ? built : prebuiltFile();
  if (found === undefined) {
    throw new Error(
      `MediaRecorder.node isn't built; run "npm rebuild @pelora/media-recorder", or "npm run build" ` +
        `in a checkout (looked for ${built} and the package ${platformPackage})`,
    );
  }
  return found;
}

// What `file` exports; an error that says what mends it.
function loadFile(file) {
  try {
    return require(file);
  } catch (error) {
    throw loadError(error, file);
  }
}

// Loading detects the desktop session: without a usable one it throws, with a message that says
// what to mend, and a later call tries again.
function loadNative() {
  return loadFile(nativeFile());
}

module.exports = { loadFile, loadNative, nativeFile, platformPackage, prebuiltFile };
