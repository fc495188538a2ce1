// Builds MediaRecorder.node on `npm install`. When something is missing it says what, and the one
// line that brings it.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const buildFolder = path.join(root, 'build', 'release');

function runs(command, ...args) {
  return spawnSync(command, args, { stdio: 'ignore' }).status === 0;
}

const compiler = process.env.CXX?.split(' ')[0] || 'c++';

// What each thing is called, how it is found, and the Debian package that has it.
const tools = [
  { name: `a C++20 compiler (${compiler})`, package: 'g++', found: () => runs(compiler, '--version') },
  { name: 'CMake 3.18 or later', package: 'cmake', found: () => runs('cmake', '--version') },
  {
    name: 'make or ninja',
    package: 'ninja-build',
    found: () => runs('ninja', '--version') || runs('make', '--version'),
  },
  { name: 'pkg-config', package: 'pkg-config', found: () => runs('pkg-config', '--version') },
];
const libraries = [
  ['libavcodec', '58', 'libavcodec-dev'],
  ['libavformat', '58', 'libavformat-dev'],
  ['libavutil', '56', 'libavutil-dev'],
  ['libswscale', '5', 'libswscale-dev'],
  ['libswresample', '3', 'libswresample-dev'],
  ['libpipewire-0.3', '0.3', 'libpipewire-0.3-dev'],
  ['libspa-0.2', '0.2', 'libspa-0.2-dev'],
  ['libportal', '0.3', 'libportal-dev'],
  ['gio-unix-2.0', '2.66', 'libglib2.0-dev'],
  ['x11', '1.7', 'libx11-dev'],
  ['x11-xcb', '1.7', 'libx11-xcb-dev'],
  ['xcb', '1.12', 'libxcb1-dev'],
  ['xcb-randr', '1.12', 'libxcb-randr0-dev'],
  ['xcb-shm', '1.12', 'libxcb-shm0-dev'],
  ['xcb-composite', '1.12', 'libxcb-composite0-dev'],
  ['xcb-xfixes', '1.12', 'libxcb-xfixes0-dev'],
].map(([module, version, debianPackage]) => ({
  name: `${module} ${version} or later`,
  package: debianPackage,
  found: () => runs('pkg-config', `--atleast-version=${version}`, module),
}));

function missingThings() {
  const missing = tools.filter((tool) => !tool.found());
  // Without pkg-config nothing can be said about the libraries: all of them go into the line.
  const blind = missing.some((tool) => tool.name === 'pkg-config');
  return missing.concat(blind ? libraries : libraries.filter((library) => !library.found()));
}

function fail(...lines) {
  console.error(lines.map((line) => `media-recorder: ${line}`).join('\n'));
  process.exit(1);
}

function headerFolders() {
  // npm may have put them beside this package or inside it.
  const require = createRequire(path.join(root, 'package.json'));
  return ['node-addon-api', 'node-api-headers'].every((name) => {
    try {
      require.resolve(`${name}/package.json`);
      return true;
    } catch {
      return false;
    }
  });
}

function build(...args) {
  const result = spawnSync('cmake', args, { cwd: root, stdio: 'inherit' });
  if (result.status !== 0) {
    fail(`"cmake ${args.join(' ')}" failed`);
  }
}

if (process.platform !== 'linux') {
  fail(`this package records on Linux only, and this is ${process.platform}`);
}
const missing = missingThings();
if (missing.length > 0) {
  const packages = [...new Set(missing.map((thing) => thing.package))];
  fail(
    'cannot build MediaRecorder.node; missing here:',
    ...missing.map((thing) => `  - ${thing.name}`),
    'on Debian and Ubuntu this brings it:',
    `  sudo apt-get install -y ${packages.join(' ')}`,
  );
}
if (!headerFolders()) {
  fail('node-addon-api and node-api-headers are not installed; run "npm install --ignore-scripts"');
}

// A build folder that exists keeps the generator that it was made with.
const fresh = !existsSync(path.join(buildFolder, 'CMakeCache.txt'));
const generator = fresh && runs('ninja', '--version') ? ['-G', 'Ninja'] : [];
const nodeProgram = `-DNODE_PROGRAM=${process.execPath}`;
build('-S', root, '-B', buildFolder, ...generator, '-DCMAKE_BUILD_TYPE=Release', nodeProgram,
  '-DMEDIARECORDER_TESTS=OFF', '-DMEDIARECORDER_BENCH=OFF', '-DMEDIARECORDER_ADDON=ON');
build('--build', buildFolder, '--target', 'MediaRecorder', '--parallel', String(os.cpus().length));
