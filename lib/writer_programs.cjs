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

// Runs the first that can be started; what spawnSync() gives of it, and its file. Where none can be,
// what the one said that got further than to libavcodec, which is the first that each of them needs.
function runWriter(moduleFile, args) {
  const refused = [];
  for (const program of writerPrograms(moduleFile)) {
    const result = { program, ...spawnSync(program, args, { encoding: 'utf8' }) };
    if (!wasRefused(result)) {
      return result;
    }
    refused.push(result);
  }
  return refused.find(({ stderr }) => stderr && !/shared libraries: libavcodec\./.test(stderr)) ?? refused[0] ??
    { error: new Error(`there is none beside ${moduleFile}`) };
}

module.exports = { runWriter, wasRefused, writerPrograms };
