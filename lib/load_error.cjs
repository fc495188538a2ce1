// Why MediaRecorder.node couldn't be loaded, and what mends it.
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const { packageOf } = require('./dependencies.cjs');

const rebuild = 'run "npm rebuild @pelora/media-recorder"';
// Of an ELF file's header: the machine that it is for.
const machines = { 3: 'ia32', 40: 'arm', 62: 'x64', 183: 'arm64' };

// The architecture that a file is for; undefined of what is no ELF file.
function architectureOf(file) {
  const header = Buffer.alloc(20);
  try {
    const descriptor = fs.openSync(file, 'r');
    try {
      fs.readSync(descriptor, header, 0, header.length, 0);
    } finally {
      fs.closeSync(descriptor);
    }
  } catch {
    return undefined;
  }
  const machine = header.readUInt16LE(18);
  return header.subarray(0, 4).equals(Buffer.from('\x7fELF')) ? machines[machine] ?? `machine ${machine}` : undefined;
}

// All libraries that a module or a program doesn't find here.
function missingLibraries(file) {
  const { stdout } = spawnSync('ldd', [file], { encoding: 'utf8', timeout: 5000 });
  return [...new Set([...(stdout ?? '').matchAll(/^\s*(\S+) => not found/gm)].map(([, library]) => library))];
}

// "sudo apt-get install ..." for these libraries; undefined where no package is known for one.
function aptLine(libraries) {
  const packages = libraries.map(packageOf);
  return packages.includes(undefined) ? undefined : `sudo apt-get install ${[...new Set(packages)].join(' ')}`;
}

function missingLibrary(message, file) {
  const named = /(\S+): cannot open shared object file/.exec(message)?.[1];
  // The linker stops at the first; the others would come up one after the other.
  const missing = [...new Set([named, ...missingLibraries(file)])];
  const line = aptLine(missing);
  const all = missing.length > 1 ? `${missing.join(', ')} are missing: ` : '';
  return `${all}install ${missing.length > 1 ? 'them' : 'it'}${line ? ` (${line})` : ''}, or, after an upgrade of the system, ${rebuild}`;
}

// The first row that fits decides.
const remedies = [
  [/Error (loading shared library|relocating)/, () => // the words of musl's linker
    `this system's C library is musl and the module is for glibc: ${rebuild} here, or use a system with glibc`],
  [/: cannot open shared object file/, missingLibrary],
  [/: version `.*' not found/, () =>
    `this system is older than the one that the module was built on: ${rebuild}`],
  [/failed to map segment|Operation not permitted/, (message, file) =>
    `${file} lies where nothing may be executed: install it on a mount without noexec`],
  [/./, () => `it doesn't belong to this system: ${rebuild}`],
];

// What loading `file` failed with, and its remedy, as an error of the same code. What isn't the
// dynamic linker's, the detection of the session above all, is handed back as it is.
function loadError(error, file) {
  if (error?.code !== 'ERR_DLOPEN_FAILED') {
    return error;
  }
  const architecture = architectureOf(file);
  const wrong = architecture !== undefined && architecture !== process.arch;
  const remedy = wrong
    ? `it is for ${architecture}, and this Node is for ${process.arch}: ${rebuild} with this Node`
    : remedies.find(([pattern]) => pattern.test(error.message))[1](error.message, file);
  return Object.assign(new Error(`${error.message.trim()}; ${remedy}`, { cause: error }), { code: error.code });
}

module.exports = { aptLine, loadError, missingLibraries };
