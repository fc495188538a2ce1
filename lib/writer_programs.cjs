// The recording writer's programs that lie beside the module, for those who run one by its file.
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

// Beside a module that was built here lies one, beside a prebuilt one a program a generation of
// FFmpeg; the newest first.
function writerPrograms(moduleFile) {
  const folder = path.dirname(moduleFile);
  const generation = (name) => Number(/\d+$/.exec(name) ?? 0);
  return fs.readdirSync(folder)
    .filter((name) => /^media-recorder-writer(-\d+)?$/.test(name))
    .sort((one, other) => generation(other) - generation(one))
    .map((name) => path.join(folder, name));
}

// Whether the dynamic linker couldn't start it.
function wasRefused({ error, status, stderr }) {
  return Boolean(error) || (status !== 0 && /error while loading shared libraries: |symbol lookup error: |: version `.*' not found/.test(stderr));
}

// Runs the first that can be started; what spawnSync() gives of it, or of the last, and its file.
function runWriter(moduleFile, args) {
  let result = { error: new Error(`there is none beside ${moduleFile}`) };
  for (const program of writerPrograms(moduleFile)) {
    result = { program, ...spawnSync(program, args, { encoding: 'utf8' }) };
    if (!wasRefused(result)) {
      break;
    }
  }
  return result;
}

module.exports = { runWriter, wasRefused, writerPrograms };
