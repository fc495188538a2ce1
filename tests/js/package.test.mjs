// The package: what it holds, what its native module needs, and what it says when it can't be built.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, cpSync, existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import {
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
const { readDependencies } = require('../../lib/dependencies.cjs');
const nativeModule = path.join(root, 'build', 'release', 'MediaRecorder.node');
const timeout = 60000;
const tool = (name) => path.join(root, 'node_modules', '.bin', name);
const skipWithoutTool = (name) => !existsSync(tool(name)) && `${name} is not installed: npm ci --ignore-scripts`;
const skipBeforeNode20 = Number(process.versions.node.split('.')[0]) < 20 && 'attw needs Node 20';
const startTool = (context, name, ...args) => startProgram(context, tool(name), args, { cwd: root });

test('of what Node offers, the module uses only Node-API 8', { timeout, skip: skipWithoutBuild || skipWithout('ldd') }, () => {
  const { stdout, stderr } = spawnSync('ldd', ['-r', nativeModule], { encoding: 'utf8' });
  const unresolved = [...(stdout + stderr).matchAll(/undefined symbol: (\w+)/g)].map((match) => match[1]);
  assert.ok(unresolved.length > 20, stdout + stderr);
  const { js_native_api_symbols: core, node_api_symbols: node } = require('node-api-headers').symbols.v8;
  const offered = new Set([...core, ...node]);
  assert.deepEqual(unresolved.filter((symbol) => !offered.has(symbol)), []);
  assert.doesNotMatch(stdout, /not found/);
});

test('the module exports its entry and nothing else', { timeout, skip: skipWithoutBuild || skipWithout('nm') }, () => {
  const { stdout } = spawnSync('nm', ['-D', '--defined-only', nativeModule], { encoding: 'utf8' });
  const names = stdout.trim().split('\n').map((line) => line.split(' ').at(-1));
  assert.deepEqual(names.sort(), ['napi_register_module_v1', 'node_api_module_get_api_version_v1']);
});

test('import and require give the same functions', { timeout, skip: skipWithoutBuild || skipWithout('Xvfb') }, async (context) => {
  const server = await startXvfb(context);
  const result = await runScript(
    context,
    `const required = require('@pelora/media-recorder');
     import('@pelora/media-recorder').then(({ default: imported, ...named }) => {
       const names = Object.keys(required);
       console.log(JSON.stringify([
         imported === required,
         names.length,
         names.every((name) => named[name] === required[name]),
         Object.keys(named).length,
       ]));
     });`,
    { env: { DISPLAY: server.display } },
  );
  assert.equal(result.stdout, '[true,33,true,33]\n', result.stderr);
});

test('the README lists each function, linked to its documentation', { timeout }, () => {
  const readme = readFileSync(path.join(root, 'README.md'), 'utf8');
  const types = readFileSync(path.join(root, 'lib', 'index.d.ts'), 'utf8').split('\n');
  const linked = [...readme.matchAll(/\[`(\w+)\([^`]*\)`\]\(lib\/index\.d\.ts#L(\d+)\)/g)];
  for (const [, name, line] of linked) {
    assert.match(types[line - 1], new RegExp(`^export function ${name}\\(`), `${name} isn't in line ${line}`);
  }
  const declared = types.flatMap((line) => line.match(/^export function (\w+)/)?.[1] ?? []);
  assert.equal(declared.length, 33);
  assert.deepEqual(linked.map(([, name]) => name).sort(), declared.sort());
});

test('a failed import can be caught', { timeout, skip: skipWithoutBuild }, async (context) => {
  const result = await runScript(
    context,
    `import('@pelora/media-recorder').catch((error) => console.log(error.message));`,
  );
  assert.deepEqual(
    [result.status, result.stdout, result.stderr],
    [
      0,
      'No supported Linux desktop session detected; require Wayland with xdg-desktop-portal or X11 with DISPLAY\n',
      '',
    ],
  );
});

test('a package that was not built says so, and how it is', { timeout }, async (context) => {
  const folder = temporaryFolder(context);
  cpSync(path.join(root, 'lib'), path.join(folder, 'lib'), { recursive: true });
  const result = await runScript(
    context,
    `try { require(${JSON.stringify(path.join(folder, 'lib', 'index.js'))}); } catch (error) { console.log(error.message); }`,
  );
  assert.match(result.stdout, /^MediaRecorder\.node isn't built; run "npm rebuild @pelora\/media-recorder"/);
  assert.ok(result.stdout.includes(path.join(folder, 'build', 'release', 'MediaRecorder.node')));
});

test('npm pack takes what is needed and no more', { timeout, skip: skipWithout('npm') }, async (context) => {
  const { files, unpackedSize } = await pack(context);
  // With the platform's package, which is built elsewhere and takes 1.41 million, less than three million bytes.
  assert.ok(unpackedSize < 1_580_000, `${unpackedSize} bytes`);
  for (const needed of [
    ...['package.json', 'CMakeLists.txt', 'cmake/targets.cmake', 'scripts/install.mjs', 'LICENSE', 'README.md', 'docs/troubleshooting.md'],
    ...['lib/index.js', 'lib/index.mjs', 'lib/index.d.ts', 'lib/index.d.mts', 'lib/loader.cjs'],
    ...['src/addon/module.cpp', 'src/CMakeLists.txt'],
    ...['cli/media-recorder.mjs', 'cli/review/page.html', 'cli/review/player.js'],
  ]) {
    assert.ok(files.includes(needed), needed);
  }
  const allowed = [
    /^(package\.json|(README|CHANGELOG|ARCHITECTURE|CONTRIBUTING)\.md|LICENSE|CMakeLists\.txt|scripts\/install\.mjs)$/,
    /^(docs\/[\w.-]+\.(md|png|json)|examples\/[\w-]+\.[cm]js)$/,
    /^src\/.*(\.(h|cpp|map)|CMakeLists\.txt)$/,
    /^(lib\/[^/]+|cmake\/\w+\.cmake|cli\/(x11\/|render\/)?[^/]+\.mjs|cli\/(media-recorder\.1|render\/glyphs\.LICENSE)|cli\/review\/[^/]+\.(html|css|m?js))$/,
  ];
  assert.deepEqual(files.filter((file) => !allowed.some((pattern) => pattern.test(file))), []);
});

async function pack(context) {
  const child = startProgram(context, 'npm', ['pack', '--dry-run', '--json', '--ignore-scripts'], { cwd: root });
  const { status, stdout, stderr } = await child.ended;
  assert.equal(status, 0, stderr);
  const [{ files, unpackedSize }] = JSON.parse(stdout);
  return { files: files.map((file) => file.path), unpackedSize };
}

// As they are made of a heading's words.
const anchor = (heading) => heading.toLowerCase().replace(/[^\p{L}\p{N} _-]/gu, '').replaceAll(' ', '-');

test('whoever reads the documents where the package lies can follow every link', { timeout, skip: skipWithout('npm') }, async (context) => {
  const { files } = await pack(context);
  const text = (file) => readFileSync(path.join(root, file), 'utf8');
  const lies = (target) => files.some((packed) => packed === target || packed.startsWith(`${target}/`));
  const anchors = (file) => [...text(file).replace(/^```[^]*?^```/gm, '').matchAll(/^#+ (.*)$/gm)].map(([, words]) => anchor(words));
  // Markdown's links and pictures, and those of pages.
  const links = files.filter((file) => /\.(md|html)$/.test(file)).flatMap((file) =>
    [...text(file).matchAll(/\]\(<?([^)>\s]+)|^\[[^\]]+\]: (\S+)|\b(?:href|src)="([^"]+)"/gm)]
      .map((match) => [file, match[1] ?? match[2] ?? match[3]]))
    .filter(([, target]) => !/^(https?|data|mailto|blob):/.test(target));
  assert.ok(links.length > 60, `${links.length} links`);
  const broken = links.filter(([file, target]) => {
    const [name, mark] = target.split('#');
    const led = name === '' ? file : path.join(path.dirname(file), decodeURIComponent(name)).replace(/\/$/, '');
    if (!lies(led)) return true;
    if (mark === undefined) return false;
    const line = /^L(\d+)$/.exec(mark);
    return line ? Number(line[1]) > text(led).split('\n').length : !anchors(led).includes(mark);
  });
  assert.deepEqual(broken.map(([file, target]) => `${file} leads to ${target}`), []);

  // Files that the text of a packed file names in words: what isn't packed is said to lie in a checkout.
  const named = files.filter((file) => /(\.md|\.[cm]?[jt]s|\.1)$/.test(file) && !/^(CONTRIBUTING|CHANGELOG|ARCHITECTURE)|^docs\/(testing|measurements)/.test(file))
    .flatMap((file) => [...text(file).matchAll(/(?<![\w./-])((?:docs|examples|lib|cli|scripts)\/[\w./-]*\w\.\w+)/g)].map(([, name]) => [file, name]));
  assert.ok(named.length > 20, `${named.length} names`);
  assert.deepEqual(named.filter(([, name]) => !lies(name)).map(([file, name]) => `${file} names ${name}`), []);
});

test('publint finds nothing in the package', { timeout, skip: skipWithout('npm') || skipWithoutTool('publint') }, async (context) => {
  const { status, stdout, stderr } = await startTool(context, 'publint', '--strict').ended;
  assert.equal(status, 0, stdout + stderr);
  assert.match(stdout, /All good!/);
});

// Node 10 knows no "exports": `typesVersions` is for it.
test('attw finds the types of every entry, however they are resolved', { timeout, skip: skipWithout('npm') || skipWithoutTool('attw') || skipBeforeNode20 }, async (context) => {
  const folder = temporaryFolder(context);
  const packed = await startProgram(context, 'npm', ['pack', '--ignore-scripts', '--silent', '--pack-destination', folder], { cwd: root }).ended;
  assert.equal(packed.status, 0, packed.stderr);
  const { status, stdout, stderr } = await startTool(context, 'attw', '--format', 'json', path.join(folder, packed.stdout.trim())).ended;
  assert.equal(status, 0, stdout + stderr);
  const { analysis, problems } = JSON.parse(stdout);
  assert.deepEqual(problems ?? {}, {});
  assert.deepEqual(Object.keys(analysis.entrypoints).sort(), ['.', './package.json', './promises']);
});

// A folder of programs of which `broken` aren't there, or fail.
function toolsFolder(context, programs) {
  const folder = path.join(temporaryFolder(context), 'bin');
  mkdirSync(folder);
  symlinkSync(process.execPath, path.join(folder, 'node'));
  for (const [name, script] of Object.entries(programs)) {
    writeFileSync(path.join(folder, name), `#!/bin/sh\n${script}\n`);
    chmodSync(path.join(folder, name), 0o755);
  }
  return folder;
}

async function install(context, programs) {
  const folder = toolsFolder(context, programs);
  const child = startProgram(context, process.execPath, [path.join(root, 'scripts', 'install.mjs')], {
    env: { ...environmentWithoutDesktop(), PATH: folder, CXX: '' },
  });
  return child.ended;
}

test('npm install names one missing library, and the line that brings it', { timeout }, async (context) => {
  const works = 'exit 0';
  const result = await install(context, {
    'c++': works,
    cmake: works,
    make: works,
    'pkg-config': 'case "$*" in *libswscale) exit 1;; esac',
  });
  assert.equal(result.status, 1);
  assert.deepEqual(result.stderr.trim().split('\n'), [
    'media-recorder: cannot build MediaRecorder.node; missing here:',
    'media-recorder:   - libswscale 5 or later',
    'media-recorder: on Debian and Ubuntu this brings it:',
    'media-recorder:   sudo apt-get install -y libswscale-dev',
  ]);
});

test('npm install names everything on a bare machine', { timeout }, async (context) => {
  const result = await install(context, {});
  assert.equal(result.status, 1);
  assert.match(result.stderr, /- a C\+\+20 compiler \(c\+\+\)\n/);
  const line = result.stderr.trim().split('\n').at(-1);
  for (const name of ['g++', 'cmake', 'ninja-build', 'pkg-config', 'libavcodec-dev', 'libpipewire-0.3-dev', 'libportal-dev', 'libx11-dev']) {
    assert.ok(line.includes(` ${name}`), line);
  }
});

test('every list of what building needs is the same', { timeout }, async (context) => {
  const read = (...names) => readFileSync(path.join(root, ...names), 'utf8');
  const words = (text) => text.replaceAll('\\\n', ' ').trim().split(/\s+/).filter((word) => word !== 'make').sort();
  const list = [...new Set(readDependencies().map(({ buildPackage }) => buildPackage))].sort();
  const sourced = spawnSync('bash', ['-c', '. scripts/packages.sh; echo "${build_packages[@]}"'], { cwd: root, encoding: 'utf8' });
  assert.deepEqual(words(sourced.stdout), list);
  assert.deepEqual(words(/sudo apt-get install (g\+\+[^`]*?)\n```/.exec(read('README.md'))[1]), list);
  assert.deepEqual(words(/sudo apt-get install (g\+\+[^`]*)`/.exec(read('docs', 'install.md'))[1]), list);
  const { stderr } = await install(context, {});
  assert.deepEqual(words(/sudo apt-get install -y (.*)/.exec(stderr)[1]), list);

  const { version } = readDependencies().find(({ name }) => name === 'cmake');
  assert.equal(/^cmake_minimum_required\(VERSION (.*)\)$/m.exec(read('CMakeLists.txt'))[1], version);
  const { major, minor } = JSON.parse(read('CMakePresets.json')).cmakeMinimumRequired;
  assert.equal(`${major}.${minor}`, version);
  assert.ok(stderr.includes(`- CMake ${version} or later\n`), stderr);
});

test('the packages for running that the documents name are those of the list', { timeout }, () => {
  const page = readFileSync(path.join(root, 'docs', 'install.md'), 'utf8');
  const rows = [...page.matchAll(/^\| Debian \d+ \| `sudo apt-get install ([^`]+)` \|$/gm)].map(([, names]) => names.split(' '));
  assert.equal(rows.length, 2);
  const listed = [...new Set(readDependencies().flatMap(({ runPackage }) => runPackage ?? []))];
  // Debian 13 has new names for some; a library's number is its release's.
  const isOf = (name, entry) => [entry, entry.replace('@', /\d*$/.exec(name)[0])].includes(name.replace(/t64$/, ''));
  // The others depend on these.
  const brought = ['libavutil@', 'libswresample@', 'libglib2.0-0', 'libx11-6', 'libxcb1'];
  for (const names of rows) {
    assert.deepEqual(names.filter((name) => !listed.some((entry) => isOf(name, entry))), []);
    assert.deepEqual(listed.filter((entry) => !names.some((name) => isOf(name, entry))), brought);
  }
});

test('every JavaScript test file is run by npm test', { timeout }, () => {
  const files = readdirSync(path.join(root, 'tests', 'js')).filter((name) => /test.*js$/.test(name));
  assert.deepEqual(files.filter((name) => !name.endsWith('.test.mjs')), []);
});
