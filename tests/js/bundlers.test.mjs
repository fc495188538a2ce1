// What docs/bundlers.md tells of each bundler is done literally: the bundle records where the package lies
// beside it, and says what to do where it was packed into it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { decodeAll, environmentWithoutDesktop, probeVideo, root, skipWithout, skipWithoutBuild, startProgram, startXvfb, temporaryFolder } from './rig.mjs';

const tools = path.join(root, 'node_modules');
const skip = skipWithoutBuild || skipWithout('Xvfb', 'ffmpeg', 'ffprobe') ||
  (!existsSync(path.join(tools, 'esbuild')) && 'the bundlers are not installed: npm ci --ignore-scripts');
const page = readFileSync(path.join(root, 'docs', 'bundlers.md'), 'utf8');
const message = /^MediaRecorder\.node can't be found from inside a bundle.*$/m.exec(page)[0];
const external = '/^@pelora\\/media-recorder/';

// The first code block below a heading of the page.
function recipe(bundler) {
  const text = new RegExp(`^## ${bundler}\\n[^]*?^\`\`\`\\w+\\n([^]*?)^\`\`\``, 'm').exec(page)[1];
  return { text, file: /^\/\/ (\S+)$/m.exec(text)?.[1] };
}

function withPackage(folder, ...others) {
  mkdirSync(path.join(folder, 'node_modules', '@pelora'), { recursive: true });
  symlinkSync(root, path.join(folder, 'node_modules', '@pelora', 'media-recorder'));
  for (const name of others) {
    symlinkSync(path.join(tools, name), path.join(folder, 'node_modules', name));
  }
  return folder;
}

// `change` takes the external away from what the page says.
const bundlers = {
  esbuild: {
    command: (text) => text.replace(/^npx /, ''),
    change: (text) => text.replace(' --external:@pelora/media-recorder', ''),
  },
  webpack: {
    command: () => `node -e "require('webpack')(require('./webpack.config.cjs'), (error, stats) => {
      if (error || stats.hasErrors()) throw error ?? new Error(stats.toString()); })"`,
    change: (text) => text.replace(external, ''),
  },
  Vite: {
    command: () => 'vite build --logLevel warn',
    change: (text) => text.replace(external, '/^node:/').replace('build:', 'ssr: { noExternal: true },\n  build:'),
  },
  Rollup: {
    command: () => 'rollup --silent -c',
    change: (text) => text.replace(`, ${external}`, ''),
  },
};

const same = (text) => text;

// Bundles in a project where the package is installed, and gives the bundle in a folder where it isn't.
function bundle(context, name, change) {
  const project = withPackage(temporaryFolder(context), '@rollup', 'webpack');
  cpSync(path.join(root, 'examples', 'record.mjs'), path.join(project, 'main.mjs'));
  const { text, file } = recipe(name);
  const changed = change(text);
  assert.equal(changed === text, change === same, `the external is where the page had it: ${text}`);
  if (file !== undefined) {
    writeFileSync(path.join(project, file), changed);
  }
  const { status, stdout, stderr } = spawnSync('bash', ['-c', bundlers[name].command(changed)], {
    cwd: project,
    env: environmentWithoutDesktop({ PATH: `${path.join(tools, '.bin')}:${path.dirname(process.execPath)}:${process.env.PATH}` }),
    encoding: 'utf8',
  });
  assert.equal(status, 0, stdout + stderr);
  const [made] = readdirSync(path.join(project, 'dist')).filter((entry) => entry.startsWith('main.'));
  const folder = temporaryFolder(context);
  mkdirSync(path.join(folder, 'dist'));
  cpSync(path.join(project, 'dist', made), path.join(folder, 'dist', made));
  return { folder, file: path.join(folder, 'dist', made) };
}

const run = (context, { folder, file }, args, env) =>
  startProgram(context, process.execPath, [file, ...args], { cwd: folder, env: environmentWithoutDesktop(env) }).ended;

describe('bundlers', { skip, timeout: 120000, concurrency: 4 }, () => {
  for (const [name, { change }] of Object.entries(bundlers)) {
    test(`a bundle of ${name} records with the package beside it`, async (context) => {
      const bundled = bundle(context, name, same);
      assert.ok(readFileSync(bundled.file, 'utf8').includes('@pelora/media-recorder/promises'), 'asked for by its name');
      withPackage(bundled.folder);
      const server = await startXvfb(context);
      const film = path.join(bundled.folder, 'a.mp4');
      const { status, stdout, stderr } = await run(context, bundled, [film, '1'], { DISPLAY: server.display });
      assert.deepEqual([status, stderr, stdout], [0, '', `recorded ${film}, 0 clicks\n`]);
      decodeAll(film);
      assert.deepEqual([probeVideo(film).width, probeVideo(film).height], [640, 480]);
    });

    test(`a bundle of ${name} with the package inside says what to do`, async (context) => {
      const bundled = bundle(context, name, change);
      const { status, stderr } = await run(context, bundled, ['a.mp4', '1'], {});
      assert.notEqual(status, 0);
      assert.ok(stderr.includes(`Error: ${message}\n`), stderr);
    });
  }

  for (const [what, source, format] of [
    ['an ES module made of the functions\' require()', 'require("@pelora/media-recorder")', 'esm'],
    ['CommonJS made of the functions\' require()', 'require("@pelora/media-recorder")', 'cjs'],
    ['an ES module made of the promises\' require()', 'require("@pelora/media-recorder/promises").sources.monitors()', 'esm'],
    ['CommonJS made of the functions\' import', 'import recorder from "@pelora/media-recorder"; recorder.getMonitorDevices()', 'cjs'],
  ]) {
    test(`${what} says what to do`, async (context) => {
      const project = withPackage(temporaryFolder(context));
      const file = path.join(temporaryFolder(context), `main.${format === 'esm' ? 'mjs' : 'cjs'}`);
      const made = spawnSync(path.join(tools, '.bin', 'esbuild'),
        ['--bundle', '--platform=node', `--format=${format}`, `--outfile=${file}`, '--log-level=error'],
        { cwd: project, input: source, encoding: 'utf8' });
      assert.equal(made.status, 0, made.stderr);
      const { status, stderr } = await run(context, { folder: project, file }, [], {});
      assert.equal(status, 1);
      assert.ok(stderr.includes(`Error: ${message}\n`), stderr);
    });
  }

  test('a packed copy of the promises rejects with a code', async (context) => {
    const project = withPackage(temporaryFolder(context));
    const file = path.join(temporaryFolder(context), 'main.cjs');
    const source = `require('@pelora/media-recorder/promises').record({ file: 'a.mp4' })
      .catch(({ code, message }) => console.log(code, message));`;
    const made = spawnSync(path.join(tools, '.bin', 'esbuild'),
      ['--bundle', '--platform=node', `--outfile=${file}`, '--log-level=error'], { cwd: project, input: source, encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    const { status, stdout } = await run(context, { folder: project, file }, [], {});
    assert.deepEqual([status, stdout], [0, `ERR_NOT_BUILT ${message}\n`]);
  });
});
