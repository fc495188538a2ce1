// Packs what npm installs: the main package, and one for each platform that was built, which brings
// the module along. Same files in, same bytes out.
//
//   node scripts/pack.mjs OUTPUT PLATFORM=FOLDER ...     e.g. build/packages linux-x64=build/prebuilt/linux-x64
//
// A platform's folder holds MediaRecorder.node and the writer's programs, media-recorder-writer-61
// and so on. Only here the main package names the others as its optional dependencies: in a checkout
// nothing would be there to install, and `npm ci` refuses names that the lock file doesn't have.
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
export const platforms = ['linux-arm64', 'linux-x64'];

const main = JSON.parse(readFileSync(path.join(root, 'package.json'), 'utf8'));
const nameOf = (platform) => `${main.name}-${platform}`;

function run(command, args, cwd) {
  const { status, stdout, stderr, error } = spawnSync(command, args, { cwd, encoding: 'utf8' });
  if (status !== 0) {
    throw error ?? new Error(`${command} ${args.join(' ')}: ${stderr}`);
  }
  return stdout.trim();
}

// The tarball's path. npm gives all files one date, and sorts them.
function pack(folder, output) {
  const [{ filename }] = JSON.parse(run('npm', ['pack', '--ignore-scripts', '--json', '--pack-destination', output], folder));
  return path.join(output, filename.replace('@', '').replace('/', '-'));
}

function writeJson(file, value) {
  writeFileSync(file, `${JSON.stringify(value, null, 2)}\n`);
}

function packMain(output, work) {
  const plain = pack(root, work);
  const folder = path.join(work, 'package');
  run('tar', ['-xzf', plain, '-C', work]);
  const optionalDependencies = Object.fromEntries(platforms.map((platform) => [nameOf(platform), main.version]));
  writeJson(path.join(folder, 'package.json'), { ...main, optionalDependencies });
  return pack(folder, output);
}

function packPlatform(platform, files, output, work) {
  const [system, cpu] = platform.split('-');
  const folder = path.join(work, platform);
  mkdirSync(folder);
  const names = readdirSync(files).filter((name) => /^(MediaRecorder\.node|media-recorder-writer-\d+)$/.test(name)).sort();
  if (names[0] !== 'MediaRecorder.node' || names.length < 2) {
    throw new Error(`${files} doesn't hold MediaRecorder.node and its writers`);
  }
  for (const name of names) {
    copyFileSync(path.join(files, name), path.join(folder, name));
    chmodSync(path.join(folder, name), 0o755);
  }
  copyFileSync(path.join(root, 'LICENSE'), path.join(folder, 'LICENSE'));
  writeFileSync(path.join(folder, 'README.md'),
    `# ${nameOf(platform)}\n\nThe native module of ${main.name}, built for ${system} on ${cpu} with glibc.\n` +
    'Installed by that package; nothing is to be done with it by hand.\n');
  writeJson(path.join(folder, 'package.json'), {
    name: nameOf(platform),
    version: main.version,
    description: `The native module of ${main.name} for ${system} on ${cpu} with glibc`,
    license: main.license,
    type: 'commonjs',
    main: 'MediaRecorder.node',
    files: names,
    // Programs are started and a module is opened by path: package managers that keep archives unpack it.
    preferUnplugged: true,
    os: [system],
    cpu: [cpu],
    libc: ['glibc'],
    engines: main.engines,
  });
  return pack(folder, output);
}

// The tarballs' paths, the main one first. `built` maps platforms to folders.
export function packAll(output, built) {
  mkdirSync(output, { recursive: true });
  const work = mkdtempSync(path.join(os.tmpdir(), 'media-recorder-pack-'));
  try {
    return [packMain(path.resolve(output), work), ...Object.entries(built)
      .map(([platform, files]) => packPlatform(platform, path.resolve(files), path.resolve(output), work))];
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [output, ...pairs] = process.argv.slice(2);
  const built = Object.fromEntries(pairs.map((pair) => pair.split('=')));
  if (output === undefined || Object.keys(built).some((platform) => !platforms.includes(platform) || !built[platform])) {
    console.error(`usage: node scripts/pack.mjs OUTPUT [PLATFORM=FOLDER ...], PLATFORM of ${platforms.join(', ')}`);
    process.exit(2);
  }
  console.log(packAll(output, built).join('\n'));
}
