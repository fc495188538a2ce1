// Gives this process what Electron gives its own: files inside an `app.asar` are read as if they lay in a
// folder of that name, those that were left out come from `app.asar.unpacked`, native modules are loaded
// from there, and worker threads see all of it too. Loaded by `--require`; the archive is named by
// ASAR_ARCHIVE, the folder of @electron/asar by ASAR_LIBRARY.
'use strict';

const fs = require('node:fs');
const Module = require('node:module');
const os = require('node:os');
const path = require('node:path');
const threads = require('node:worker_threads');

const archive = process.env.ASAR_ARCHIVE;
const original = { ...fs };
const library = require(process.env.ASAR_LIBRARY);
const inside = (file) => typeof file === 'string' && (file === archive || file.startsWith(`${archive}${path.sep}`));

// What the archive says of a file of its: undefined where there is none.
const entries = new Map(library.listPackage(archive).map((name) => [name, library.statFile(archive, name.slice(1), false)]));
const entryOf = (file) => entries.get(path.normalize(file.slice(archive.length)));
const missing = (file) => Object.assign(new Error(`ENOENT: no such file or directory, '${file}'`), { code: 'ENOENT' });

// Where a file of the archive really lies; a packed native module is copied out, as Electron does.
function realFile(file) {
  const entry = entryOf(file);
  if (entry === undefined) {
    throw missing(file);
  }
  if (entry.unpacked) {
    return file.replace(archive, `${archive}.unpacked`);
  }
  const copy = path.join(original.mkdtempSync(path.join(os.tmpdir(), 'asar-')), path.basename(file));
  original.writeFileSync(copy, library.extractFile(archive, file.slice(archive.length + 1)));
  return copy;
}

const isFolder = (entry) => entry?.files !== undefined;
fs.existsSync = (file) => (inside(file) ? entryOf(file) !== undefined : original.existsSync(file));
fs.readFileSync = (file, options) => {
  if (!inside(file)) {
    return original.readFileSync(file, options);
  }
  const entry = entryOf(file);
  if (entry === undefined || isFolder(entry)) {
    throw missing(file);
  }
  const bytes = entry.unpacked
    ? original.readFileSync(realFile(file))
    : library.extractFile(archive, file.slice(archive.length + 1));
  const encoding = typeof options === 'string' ? options : options?.encoding;
  return encoding ? bytes.toString(encoding) : bytes;
};

// Node's own resolution, which reads folders past `fs`, works on a shadow of the archive: its names, and
// the package.json files.
function makeShadow() {
  const folder = original.realpathSync(original.mkdtempSync(path.join(os.tmpdir(), 'asar-names-')));
  for (const [name, entry] of entries) {
    const copy = path.join(folder, name);
    if (isFolder(entry)) {
      original.mkdirSync(copy, { recursive: true });
    } else {
      original.mkdirSync(path.dirname(copy), { recursive: true });
      original.writeFileSync(copy, path.basename(name) === 'package.json' ? fs.readFileSync(path.join(archive, name)) : '');
    }
  }
  process.on('exit', () => original.rmSync(folder, { recursive: true, force: true }));
  return folder;
}
// One for all threads: a worker that is ended from outside would leave its own behind.
const shadow = threads.isMainThread ? makeShadow() : threads.getEnvironmentData('asar names');
threads.setEnvironmentData('asar names', shadow);
const toShadow = (file) => (inside(file) ? file.replace(archive, shadow) : file);
const resolve = Module._resolveFilename;
Module._resolveFilename = function resolveInArchive(request, parent, ...others) {
  if (!inside(request) && !inside(parent?.filename)) {
    return resolve.call(this, request, parent, ...others);
  }
  const asker = parent && { ...parent, filename: toShadow(parent.filename), paths: parent.paths?.map(toShadow) };
  return resolve.call(this, toShadow(request), asker, ...others).replace(shadow, archive);
};

const { dlopen } = process;
process.dlopen = (target, file, ...flags) => dlopen.call(process, target, inside(file) ? realFile(file) : file, ...flags);

threads.Worker = class extends threads.Worker {
  constructor(script, options = {}) {
    if (inside(script)) {
      super(`require(${JSON.stringify(__filename)}); require(${JSON.stringify(script)});`, { ...options, eval: true });
    } else {
      super(script, options);
    }
  }
};
