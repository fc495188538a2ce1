// `npm install`: takes the module that the platform's package brings, or builds it. When something
// is missing it says what, and the one line that brings it.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, renameSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const buildFolder = path.join(root, 'build', 'release');
const require = createRequire(import.meta.url);
const { packageOf, readDependencies } = require('../lib/dependencies.cjs');
const { platformPackage } = require('../lib/loader.cjs');
const { examinePrebuilt } = require('../lib/prebuilt.cjs');

// In a checkout somebody works on the module: it is always built, and what building it again saves stays.
const isInstalled = root.split(path.sep).includes('node_modules');
// Who wants it compiled whatever works here: npm's --build-from-source, for all packages or for those that it names; or
// a variable, as npm 12 and other package managers refuse a flag that isn't their own.
function whoAsksForSource({ npm_config_build_from_source: flag = '', MEDIARECORDER_BUILD_FROM_SOURCE: variable } = process.env) {
  if (flag.split(/[\s,]+/).some((word) => word === 'true' || word === '@pelora/media-recorder')) {
    return '--build-from-source';
  }
  return variable ? 'MEDIARECORDER_BUILD_FROM_SOURCE' : undefined;
}

function runs(command, ...args) {
  return spawnSync(command, args, { stdio: 'ignore' }).status === 0;
}

const compiler = process.env.CXX?.split(' ')[0] || 'c++';
const toolNames = {
  'c++': () => `a C++20 compiler (${compiler})`,
  cmake: (version) => `CMake ${version} or later`,
  'ninja|make': () => 'make or ninja',
};

function neededToBuild() {
  return readDependencies().map(({ group, name, version, buildPackage }) => (group === 'tool'
    ? {
      name: toolNames[name]?.(version) ?? name,
      package: buildPackage,
      found: () => name.split('|').some((program) => runs(program === 'c++' ? compiler : program, '--version')),
    }
    : {
      name: `${name} ${version} or later`,
      package: buildPackage,
      isLibrary: true,
      found: () => runs('pkg-config', `--atleast-version=${version}`, name),
    }));
}

function missingToBuild() {
  const needed = neededToBuild();
  const missing = needed.filter((thing) => !thing.isLibrary && !thing.found());
  // Without pkg-config nothing can be said about the libraries: all of them go into the line.
  const blind = missing.some((tool) => tool.name === 'pkg-config');
  return missing.concat(needed.filter((thing) => thing.isLibrary && (blind || !thing.found())));
}

function say(...lines) {
  console.error(lines.map((line) => `media-recorder: ${line}`).join('\n'));
}

function fail(...lines) {
  say(...lines);
  process.exit(1);
}

function aptLine(packages) {
  return `  sudo apt-get install -y ${[...new Set(packages)].join(' ')}`;
}

function headerFolders() {
  // npm may have put them beside this package or inside it.
  return ['node-addon-api', 'node-api-headers'].every((name) => {
    try {
      require.resolve(`${name}/package.json`);
      return true;
    } catch {
      return false;
    }
  });
}

function cmake(...args) {
  const result = spawnSync('cmake', args, { cwd: root, stdio: 'inherit' });
  if (result.status !== 0) {
    fail(`"cmake ${args.join(' ')}" failed`);
  }
}

function build() {
  const missing = missingToBuild();
  if (missing.length > 0) {
    fail(
      'cannot build MediaRecorder.node; missing here:',
      ...missing.map((thing) => `  - ${thing.name}`),
      'on Debian and Ubuntu this brings it:',
      aptLine(missing.map((thing) => thing.package)),
    );
  }
  if (!headerFolders()) {
    fail('node-addon-api and node-api-headers are not installed; run "npm install --ignore-scripts"');
  }
  // A build folder that exists keeps the generator that it was made with.
  const fresh = !existsSync(path.join(buildFolder, 'CMakeCache.txt'));
  const generator = fresh && runs('ninja', '--version') ? ['-G', 'Ninja'] : [];
  cmake('-S', root, '-B', buildFolder, ...generator, '-DCMAKE_BUILD_TYPE=Release', `-DNODE_PROGRAM=${process.execPath}`,
    '-DMEDIARECORDER_TESTS=OFF', '-DMEDIARECORDER_BENCH=OFF', '-DMEDIARECORDER_ADDON=ON');
  cmake('--build', buildFolder, '--target', 'MediaRecorder', '--parallel', String(os.cpus().length));
}

// Of a build only these two are used; the rest is ten times as much.
function keepWhatIsUsed() {
  const kept = path.join(root, 'build', 'kept');
  rmSync(kept, { recursive: true, force: true });
  mkdirSync(kept);
  for (const name of ['MediaRecorder.node', 'media-recorder-writer']) {
    renameSync(path.join(buildFolder, name), path.join(kept, name));
  }
  rmSync(buildFolder, { recursive: true, force: true });
  renameSync(kept, buildFolder);
}

if (process.platform !== 'linux') {
  fail(`this package records on Linux only, and this is ${process.platform}`);
}
if (!isInstalled) {
  build();
} else {
  const asker = whoAsksForSource();
  const prebuilt = asker ? { works: false, reason: `${asker} asks for it` } : examinePrebuilt();
  if (prebuilt.works) {
    // What an earlier installation built, maybe for another system, would be loaded first.
    rmSync(buildFolder, { recursive: true, force: true });
    say(`the module of ${platformPackage} works here; nothing is compiled`);
  } else if (prebuilt.libraries && missingToBuild().length > 0) {
    // Nothing that a compiler could mend: the packages may come before or after this one.
    say(
      `${platformPackage} is installed; to record it needs libraries that are missing here:`,
      ...prebuilt.libraries.map((library) => `  - ${library}: sudo apt-get install ${packageOf(library)}`),
      'on Debian and Ubuntu this brings them all:',
      aptLine(prebuilt.libraries.map(packageOf)),
    );
  } else {
    say(`compiling the module: ${prebuilt.reason}`);
    build();
    keepWhatIsUsed();
  }
}
