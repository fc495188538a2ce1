// The packages that bring the module along: what is packed, what an installation takes, and what it says.
import assert from 'node:assert/strict';
import { chmodSync, cpSync, existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { packAll } from '../../scripts/pack.mjs';
import {
  decodeAll,
  environmentWithoutDesktop,
  root,
  runScript,
  skipWithout,
  skipWithoutBuild,
  startProgram,
  startXvfb,
  temporaryFolder,
} from './rig.mjs';

const require = createRequire(import.meta.url);
const { loadError } = require('../../lib/load_error.cjs');
const release = path.join(root, 'build', 'release');
const platform = `linux-${process.arch}`;
const timeout = 180000;
const version = require('../../package.json').version;

// What prebuild.sh would have built, of this machine's own build: the module and one writer.
function builtFiles(context) {
  const folder = path.join(temporaryFolder(context), platform);
  mkdirSync(folder);
  cpSync(path.join(release, 'MediaRecorder.node'), path.join(folder, 'MediaRecorder.node'));
  cpSync(path.join(release, 'media-recorder-writer'), path.join(folder, 'media-recorder-writer-59'));
  return folder;
}

// A project's node_modules with the package and its platform's, put there by hand.
function installedByHand(context, { files = {} } = {}) {
  const project = temporaryFolder(context);
  const scope = path.join(project, 'node_modules', '@pelora');
  const main = path.join(scope, 'media-recorder');
  const brought = path.join(scope, `media-recorder-${platform}`);
  mkdirSync(main, { recursive: true });
  for (const name of ['lib', 'scripts', 'package.json']) {
    cpSync(path.join(root, name), path.join(main, name), { recursive: true });
  }
  if (files) {
    mkdirSync(brought);
    writeFileSync(path.join(brought, 'package.json'), JSON.stringify({ name: `@pelora/media-recorder-${platform}`, version }));
    for (const [name, content] of Object.entries(files)) {
      writeFileSync(path.join(brought, name), content);
      chmodSync(path.join(brought, name), 0o755);
    }
  }
  return { project, main, brought };
}

const own = (name) => readFileSync(path.join(release, name));
// The same bytes, but in need of a library that no system has.
const inNeedOf = (bytes, library, other) => {
  const text = bytes.toString('latin1');
  assert.ok(text.includes(library), library);
  return Buffer.from(text.replaceAll(library, other), 'latin1');
};

// Its install script, with these programs and no others in PATH; the system's ldd, ldconfig and sh beside them.
async function runInstall(context, main, { programs = {}, env = {} } = {}) {
  const folder = path.join(temporaryFolder(context), 'bin');
  mkdirSync(folder);
  for (const name of ['ldd', 'sh', 'bash', 'cat']) {
    const found = ['/usr/bin', '/bin'].map((place) => path.join(place, name)).find(existsSync);
    if (found) {
      symlinkSync(found, path.join(folder, name));
    }
  }
  for (const [name, script] of Object.entries(programs)) {
    writeFileSync(path.join(folder, name), `#!/bin/sh\n${script}\n`);
    chmodSync(path.join(folder, name), 0o755);
  }
  return startProgram(context, process.execPath, [path.join(main, 'scripts', 'install.mjs')], {
    env: { ...environmentWithoutDesktop(), CXX: '', npm_config_build_from_source: '', MEDIARECORDER_BUILD_FROM_SOURCE: '', ...env, PATH: folder },
  }).ended;
}

test('the packages hold what is needed, twice the same bytes', { timeout, skip: skipWithoutBuild || skipWithout('npm', 'tar') }, async (context) => {
  const files = builtFiles(context);
  const [first, second] = [0, 1].map(() => packAll(temporaryFolder(context), { [platform]: files }));
  assert.deepEqual(first.map((file) => path.basename(file)),
    [`pelora-media-recorder-${version}.tgz`, `pelora-media-recorder-${platform}-${version}.tgz`]);
  first.forEach((file, index) => assert.ok(readFileSync(file).equals(readFileSync(second[index])), file));

  const read = (tarball, ...args) => startProgram(context, 'tar', [...args, '-f', tarball]).ended.then(({ stdout }) => stdout);
  assert.deepEqual((await read(first[1], '-t')).trim().split('\n').sort(),
    ['LICENSE', 'MediaRecorder.node', 'README.md', 'media-recorder-writer-59', 'package.json'].map((name) => `package/${name}`));
  assert.match(await read(first[1], '-tv'), /^-rwxr-xr-x .* package\/media-recorder-writer-59$/m);
  const brought = JSON.parse(await read(first[1], '-xO', 'package/package.json'));
  assert.deepEqual([brought.os, brought.cpu, brought.libc, brought.scripts, brought.version],
    [['linux'], [process.arch], ['glibc'], undefined, version]);
  const main = JSON.parse(await read(first[0], '-xO', 'package/package.json'));
  assert.deepEqual(main.optionalDependencies,
    { '@pelora/media-recorder-linux-arm64': version, '@pelora/media-recorder-linux-x64': version });
});

test('both packages, installed by path without the network, record and recover', {
  timeout,
  skip: skipWithoutBuild || skipWithout('npm', 'tar', 'Xvfb', 'ffmpeg'),
}, async (context) => {
  const tarballs = packAll(temporaryFolder(context), { [platform]: builtFiles(context) });
  const project = temporaryFolder(context);
  writeFileSync(path.join(project, 'package.json'), '{"name": "project", "version": "1.0.0"}');
  const dependencies = Object.keys(require('../../package.json').dependencies).map((name) => path.join(root, 'node_modules', name));
  const npm = await startProgram(context, 'npm',
    ['install', '--offline', '--no-audit', '--no-fund', '--foreground-scripts', ...tarballs, ...dependencies],
    { cwd: project, env: environmentWithoutDesktop({ HOME: project, npm_config_build_from_source: '', MEDIARECORDER_BUILD_FROM_SOURCE: '' }) }).ended;
  assert.equal(npm.status, 0, npm.stderr);
  assert.match(npm.stdout + npm.stderr, new RegExp(`media-recorder: the module of @pelora/media-recorder-${platform} works here; nothing is compiled`));
  const installed = path.join(project, 'node_modules', '@pelora', 'media-recorder');
  assert.ok(!existsSync(path.join(installed, 'build')));

  const server = await startXvfb(context);
  const command = (...args) => startProgram(context, process.execPath, [path.join(installed, 'cli', 'media-recorder.mjs'), ...args],
    { cwd: project, env: environmentWithoutDesktop({ DISPLAY: server.display, NO_COLOR: '1' }) }).ended;
  const recorded = await command('record', '--duration', '1', '--fps', '10', 'a.mp4');
  assert.equal(recorded.status, 0, recorded.stderr);
  decodeAll(path.join(project, 'a.mp4'));
  // The writer beside the module was started, and found no journal.
  const recovered = await command('recover', 'a.mp4');
  assert.match(recovered.stderr, /failed to open the journal: No such file/);
});

test('a build of one\'s own comes before the module that was brought along', { timeout }, async (context) => {
  const { main, brought } = installedByHand(context, { files: { 'MediaRecorder.node': 'brought' } });
  const { nativeFile } = require(path.join(main, 'lib', 'loader.cjs'));
  assert.equal(nativeFile(), path.join(brought, 'MediaRecorder.node'));
  const built = path.join(main, 'build', 'release', 'MediaRecorder.node');
  mkdirSync(path.dirname(built), { recursive: true });
  writeFileSync(built, 'built');
  assert.equal(nativeFile(), built);
});

test('the writer of the newest generation that starts is run', { timeout }, (context) => {
  const { brought } = installedByHand(context, { files: {
    'media-recorder-writer-9': '#!/bin/sh\necho 9',
    'media-recorder-writer-10': '#!/bin/sh\necho "x: error while loading shared libraries: y" >&2; exit 127',
    'media-recorder-writer-8': '#!/bin/sh\necho 8',
    'media-recorder-writer-notes': 'no program',
  } });
  const { runWriter, writerPrograms } = require('../../lib/writer_programs.cjs');
  const module = path.join(brought, 'MediaRecorder.node');
  assert.deepEqual(writerPrograms(module).map((file) => /\d+$/.exec(file)[0]), ['10', '9', '8']);
  assert.equal(runWriter(module, []).stdout, '9\n');

  const needs = (library) => `#!/bin/sh\necho "x: error while loading shared libraries: ${library}: cannot open shared object file" >&2; exit 127`;
  const refused = installedByHand(context, { files: {
    'media-recorder-writer-10': needs('libavcodec.so.10'),
    'media-recorder-writer-9': needs('libswscale.so.6'),
    'media-recorder-writer-8': needs('libavcodec.so.8'),
  } });
  assert.match(runWriter(path.join(refused.brought, 'MediaRecorder.node'), []).stderr, /libswscale\.so\.6/);
  const none = installedByHand(context, { files: {} });
  assert.match(runWriter(path.join(none.brought, 'MediaRecorder.node'), []).error.message, /^there is none beside /);
});

test('an installation says why it compiles, and what that needs', { timeout }, async (context) => {
  const { main } = installedByHand(context, { files: null });
  const { status, stderr } = await runInstall(context, main);
  assert.equal(status, 1);
  const lines = stderr.split('\n');
  assert.equal(lines[0], `media-recorder: compiling the module: the package @pelora/media-recorder-${platform} isn't installed`);
  assert.equal(lines[1], 'media-recorder: cannot build MediaRecorder.node; missing here:');
});

test('who asks for the source gets it compiled where the module that was brought along would do', { timeout, skip: skipWithoutBuild || skipWithout('ldd') }, async (context) => {
  const { main } = installedByHand(context, { files: { 'MediaRecorder.node': own('MediaRecorder.node'), 'media-recorder-writer-59': own('media-recorder-writer') } });
  const accepted = await runInstall(context, main);
  assert.deepEqual([accepted.status, accepted.stderr],
    [0, `media-recorder: the module of @pelora/media-recorder-${platform} works here; nothing is compiled\n`]);
  for (const [env, asker] of [
    [{ npm_config_build_from_source: 'true' }, '--build-from-source'],
    [{ npm_config_build_from_source: 'other,@pelora/media-recorder' }, '--build-from-source'],
    [{ MEDIARECORDER_BUILD_FROM_SOURCE: '1' }, 'MEDIARECORDER_BUILD_FROM_SOURCE'],
  ]) {
    const { status, stderr } = await runInstall(context, main, { env });
    assert.equal(status, 1);
    assert.ok(stderr.startsWith(`media-recorder: compiling the module: ${asker} asks for it\n`), stderr);
  }
  assert.equal((await runInstall(context, main, { env: { npm_config_build_from_source: 'other' } })).status, 0);
});

test('an installation names every library that is missing where it runs, with its package', { timeout, skip: skipWithoutBuild || skipWithout('ldd') }, async (context) => {
  const writer = own('media-recorder-writer');
  const { main } = installedByHand(context, { files: {
    // Names of the same length: of a generation that this system can't have.
    'MediaRecorder.node': inNeedOf(own('MediaRecorder.node'), 'libportal.so.1', 'libportal.so.7'),
    'media-recorder-writer-59': inNeedOf(writer, /libswscale\.so\.\d/.exec(writer.toString('latin1'))[0], 'libswscale.so.0'),
  } });
  // A library of another number isn't in the list: that can't be mended by packages.
  const unknown = await runInstall(context, main);
  assert.match(unknown.stderr, /^media-recorder: compiling the module: libportal\.so\.7, libswscale\.so\.0 can't be found\n/);
  assert.equal(unknown.status, 1);

  writeFileSync(path.join(main, 'lib', 'dependencies.txt'),
    readFileSync(path.join(main, 'lib', 'dependencies.txt'), 'utf8').replace('libportal.so.1        libportal1', 'libportal.so.7 libportal7'));
  const { status, stderr } = await runInstall(context, main);
  assert.deepEqual([status, stderr.trim().split('\n')], [0, [
    `media-recorder: @pelora/media-recorder-${platform} is installed; to record it needs libraries that are missing here:`,
    'media-recorder:   - libportal.so.7: sudo apt-get install libportal7',
    'media-recorder:   - libswscale.so.0: sudo apt-get install libswscale0',
    'media-recorder: on Debian and Ubuntu this brings them all:',
    'media-recorder:   sudo apt-get install -y libportal7 libswscale0',
  ]]);
});

test('a generation of FFmpeg that no writer was built for is a reason to compile', { timeout, skip: skipWithoutBuild || skipWithout('ldd') }, async (context) => {
  const writer = own('media-recorder-writer');
  const present = /libavcodec\.so\.\d+/.exec(writer.toString('latin1'))[0];
  const { main } = installedByHand(context, { files: {
    'MediaRecorder.node': own('MediaRecorder.node'),
    'media-recorder-writer-1': inNeedOf(writer, present, present.replace(/\d(\d?)$/, (number) => '0'.repeat(number.length))),
  } });
  const { status, stderr } = await runInstall(context, main);
  assert.equal(status, 1);
  assert.ok(stderr.startsWith(`media-recorder: compiling the module: the recording writer can't be started: there is none for ${present}, ` +
    'which this system has\n'), stderr);
});

test('of several writers the one whose FFmpeg can be installed here is completed', { timeout, skip: skipWithoutBuild || skipWithout('ldd') }, async (context) => {
  const writer = own('media-recorder-writer');
  const present = /libavcodec\.so\.\d+/.exec(writer.toString('latin1'))[0];
  const { main } = installedByHand(context, { files: {
    'MediaRecorder.node': own('MediaRecorder.node'),
    ...Object.fromEntries(['98', '97', '96'].map((number) => [`media-recorder-writer-${number}`, inNeedOf(writer, present, `libavcodec.so.${number}`)])),
  } });
  const { status, stderr } = await runInstall(context, main, { programs: {
    ldconfig: '',
    'apt-cache': 'echo "$2:"; echo "  Installed: (none)"; case $2 in libavcodec97) echo "  Candidate: 7:9.7";; *) echo "  Candidate: (none)";; esac',
  } });
  assert.deepEqual([status, stderr.trim().split('\n').slice(1)], [0, [
    'media-recorder:   - libavcodec.so.97: sudo apt-get install libavcodec97',
    'media-recorder: on Debian and Ubuntu this brings them all:',
    'media-recorder:   sudo apt-get install -y libavcodec97',
  ]]);
});

test('what a build leaves behind is what is used', { timeout }, async (context) => {
  const { main } = installedByHand(context, { files: null });
  const { status, stderr } = await runInstall(context, main, {
    env: { NODE_PATH: path.join(root, 'node_modules') },
    programs: {
      'c++': '', ninja: '', 'pkg-config': '',
      cmake: `case "$1" in
        -S) /bin/mkdir -p "$4/src" && echo object >"$4/src/a.o" ;;
        --build) echo module >"$2/MediaRecorder.node"; echo writer >"$2/media-recorder-writer" ;;
      esac`,
    },
  });
  assert.equal(status, 0, stderr);
  assert.deepEqual(readdirSync(path.join(main, 'build', 'release')).sort(), ['MediaRecorder.node', 'media-recorder-writer']);
  assert.deepEqual(readdirSync(path.join(main, 'build')), ['release']);
});

const failed = (message) => Object.assign(new Error(message), { code: 'ERR_DLOPEN_FAILED' });

test('every failure of loading ends with a remedy', { timeout }, () => {
  const rebuild = 'run "npm rebuild @pelora/media-recorder"';
  for (const [message, remedy] of [
    ['libportal.so.1: cannot open shared object file: No such file or directory',
      `install it (sudo apt-get install libportal1), or, after an upgrade of the system, ${rebuild}`],
    ['libunheardof.so.4: cannot open shared object file: No such file or directory',
      `install it, or, after an upgrade of the system, ${rebuild}`],
    ["/lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.38' not found (required by /a/MediaRecorder.node)",
      `this system is older than the one that the module was built on: ${rebuild}`],
    ['Error loading shared library ld-linux-x86-64.so.2: No such file or directory (needed by /a/MediaRecorder.node)',
      `this system's C library is musl and the module is for glibc: ${rebuild} here, or use a system with glibc`],
    ['Error relocating /a/MediaRecorder.node: __snprintf_chk: symbol not found',
      `this system's C library is musl and the module is for glibc: ${rebuild} here, or use a system with glibc`],
    ['/a/MediaRecorder.node: failed to map segment from shared object: Operation not permitted',
      '/a/MediaRecorder.node lies where nothing may be executed: install it on a mount without noexec'],
    ['/a/MediaRecorder.node: invalid ELF header', `it doesn't belong to this system: ${rebuild}`],
    ['/a/MediaRecorder.node: undefined symbol: pw_init', `it doesn't belong to this system: ${rebuild}`],
  ]) {
    const error = loadError(failed(message), '/a/MediaRecorder.node');
    assert.deepEqual([error.message, error.code, error.cause.message], [`${message}; ${remedy}`, 'ERR_DLOPEN_FAILED', message]);
  }
  const detection = new Error('No supported Linux desktop session detected');
  assert.equal(loadError(detection, '/a/MediaRecorder.node'), detection);
});

test('a module for another architecture, a damaged one and one without its libraries say so', { timeout, skip: skipWithoutBuild || skipWithout('ldd') }, async (context) => {
  const load = async (content) => {
    const { main } = installedByHand(context, { files: { 'MediaRecorder.node': content } });
    const { stdout, stderr } = await runScript(context,
      `for (const entry of ['index.js', 'promises.js']) {
         try { const { session } = require(${JSON.stringify(path.join(main, 'lib'))} + '/' + entry); session(); }
         catch (error) { console.log(error.code + ' ' + error.message); }
       }`);
    assert.equal(stderr, '');
    const [native, layer] = stdout.trim().split('\n');
    assert.match(native, /^ERR_DLOPEN_FAILED /);
    // What the promises throw has a code of ours.
    assert.equal(layer, native.replace('ERR_DLOPEN_FAILED', 'ERR_NOT_BUILT'));
    return native;
  };
  const foreign = Buffer.from(own('MediaRecorder.node'));
  const [machine, name] = process.arch === 'arm64' ? [62, 'x64'] : [183, 'arm64'];
  foreign.writeUInt16LE(machine, 18);
  assert.match(await load(foreign),
    new RegExp(`; it is for ${name}, and this Node is for ${process.arch}: run "npm rebuild @pelora/media-recorder" with this Node$`));
  assert.match(await load('no module at all, but long enough for a header that is none of its kind'), /; it doesn't belong to this system: run "npm rebuild /);
  const without = inNeedOf(inNeedOf(own('MediaRecorder.node'), 'libportal.so.1', 'libportal.so.7'), 'libxcb-shm.so.0', 'libxcb-shm.so.9');
  assert.match(await load(without),
    /; lib\S+, lib\S+ are missing: install them, or, after an upgrade of the system, run "npm rebuild @pelora\/media-recorder"$/);
});
