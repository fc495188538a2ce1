// Whether the module that was built elsewhere works on this machine; what it lacks if it doesn't.
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { packageOf } = require('./dependencies.cjs');
const { missingLibraries } = require('./load_error.cjs');
const { platformPackage, prebuiltFile } = require('./loader.cjs');
const { wasRefused, writerPrograms } = require('./writer_programs.cjs');

// Loads the module in a process of its own, with nothing of a desktop: what is left to fail is loading.
function loadsModule(file) {
  const { DISPLAY, WAYLAND_DISPLAY, PELORA_LINUX_SESSION, NODE_OPTIONS, ...env } = process.env;
  const script = `try { require(${JSON.stringify(path.join(__dirname, 'loader.cjs'))}).loadFile(${JSON.stringify(file)}); }
    catch (error) { if (error.code === 'ERR_DLOPEN_FAILED') { console.log(error.message); process.exit(1); } }`;
  const { status, stdout, error } = spawnSync(process.execPath, ['-e', script], { env, encoding: 'utf8', timeout: 30000 });
  return status === 0 ? undefined : stdout?.trim() || String(error ?? 'it ended the process that loaded it');
}

// Of libavcodec, by distribution; for images that are shipped without apt's lists.
const generations = { 'debian 11': 58, 'debian 12': 59, 'debian 13': 61, 'ubuntu 22.04': 58, 'ubuntu 25.04': 61 };

function generationHere() {
  let text = '';
  try {
    text = fs.readFileSync('/etc/os-release', 'utf8');
  } catch {
    // Nothing can be said.
  }
  const field = (name) => new RegExp(`^${name}="?([^"\n]*)`, 'm').exec(text)?.[1];
  return generations[`${field('ID')} ${field('VERSION_ID')}`];
}

// The writer of the generation of FFmpeg that this machine has, or could install, and what it lacks:
// the one whose libavcodec is here, else one that apt knows, else the distribution's.
function writerToComplete(programs) {
  const lacks = programs.map((program) => ({ program, missing: missingLibraries(program) }));
  const firstOf = (missing) => missing.find((library) => library.startsWith('libavcodec.so.'));
  const present = lacks.find(({ missing }) => firstOf(missing) === undefined);
  if (present) {
    return present;
  }
  const others = spawnSync('ldconfig', ['-p'], { encoding: 'utf8', env: { ...process.env, PATH: `${process.env.PATH}:/sbin:/usr/sbin` } });
  const other = /libavcodec\.so\.\d+/.exec(others.stdout ?? '')?.[0];
  if (other) {
    return { reason: `there is none for ${other}, which this system has` };
  }
  // "policy", because "show" also finds names that other packages merely mention.
  const known = ({ missing }) => /Candidate: [^(\s]/.test(spawnSync('apt-cache', ['policy', packageOf(firstOf(missing))],
    { encoding: 'utf8', env: { ...process.env, LC_ALL: 'C' } }).stdout ?? '');
  return lacks.find(known) ?? lacks.find(({ program }) => program.endsWith(`-${generationHere()}`)) ?? { reason: 'no FFmpeg that it is built for is installed or known to apt' };
}

// { works: true }, or { works: false, reason } with `libraries` when only these, which Debian's
// packages bring, are missing.
function examinePrebuilt() {
  const file = prebuiltFile();
  if (file === undefined) {
    return { works: false, reason: `the package ${platformPackage} isn't installed` };
  }
  const refusal = loadsModule(file);
  const programs = writerPrograms(file);
  const starts = programs.some((program) => !wasRefused(spawnSync(program, [], { encoding: 'utf8' })));
  if (refusal === undefined && starts) {
    return { works: true, file };
  }
  const missing = refusal === undefined ? [] : missingLibraries(file);
  if (refusal !== undefined && missing.length === 0) {
    return { works: false, reason: refusal };
  }
  const writer = starts ? { missing: [] } : writerToComplete(programs);
  if (writer.reason) {
    return { works: false, reason: `the recording writer can't be started: ${writer.reason}` };
  }
  const libraries = [...new Set([...missing, ...writer.missing])];
  const reason = libraries.length > 0 ? `${libraries.join(', ')} can't be found` : "the recording writer can't be started";
  return { works: false, reason, libraries: libraries.length > 0 && libraries.every(packageOf) ? libraries : undefined };
}

module.exports = { examinePrebuilt };
