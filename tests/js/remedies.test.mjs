// What the hints and the troubleshooting page advise is done literally, and helps.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { decodeAll, environmentWithoutDesktop, probeVideo, root, skipWithout, skipWithoutBuild, startCli, startProgram, startXvfb, temporaryFolder, waitUntil } from './rig.mjs';

const skip = skipWithoutBuild || skipWithout('Xvfb', 'ffmpeg', 'ffprobe');
const page = readFileSync(path.join(root, 'docs', 'troubleshooting.md'), 'utf8');

// A command of the page or of a hint, as a shell runs it.
function follow(command, { folder, env = {} }) {
  const { status, stderr } = spawnSync('bash', ['-c', command], { cwd: folder, env: environmentWithoutDesktop(env), encoding: 'utf8' });
  assert.equal(status, 0, `${command}: ${stderr}`);
}
const hint = (stderr) => /^hint: (.*)$/m.exec(stderr)[1];

describe('a remedy that is followed helps', { skip, timeout: 240000 }, () => {
  const record = (context, env, ...args) => startCli(context, ['record', '--fps', '10', '--duration', '1', ...args], env).ended;

  test('no session: DISPLAY, and a virtual screen', async (context) => {
    const server = await startXvfb(context);
    const file = path.join(temporaryFolder(context), 'a.mp4');
    assert.equal((await record(context, {}, file)).status, 3);
    assert.equal((await record(context, { DISPLAY: server.display }, file)).status, 0);
    const [, command] = /`(xvfb-run -a -s '[^']*') node app\.js`/.exec(page);
    if (skipWithout('xvfb-run', 'xauth')) {
      context.diagnostic('xvfb-run or xauth isn\'t here: only DISPLAY was tried');
      return;
    }
    follow(`${command} '${process.execPath}' '${path.join(root, 'cli', 'media-recorder.mjs')}' list`, { folder: root });
  });

  test('a forced session: PELORA_LINUX_SESSION is unset', async (context) => {
    const server = await startXvfb(context);
    const wrong = await startCli(context, ['list'], { DISPLAY: server.display, PELORA_LINUX_SESSION: 'mir' }).ended;
    assert.equal(wrong.status, 3);
    assert.match(hint(wrong.stderr), /unset PELORA_LINUX_SESSION/);
    assert.equal((await startCli(context, ['list'], { DISPLAY: server.display }).ended).status, 0);
  });

  test('a folder that isn\'t there: mkdir', async (context) => {
    const server = await startXvfb(context);
    const folder = temporaryFolder(context);
    const file = path.join(folder, 'a b', 'c.mp4');
    const { status, stderr } = await record(context, { DISPLAY: server.display }, file);
    assert.equal(status, 1);
    follow(hint(stderr).replace(/^make the folder first: /, ''), { folder });
    assert.equal((await record(context, { DISPLAY: server.display }, file)).status, 0);
  });

  test('another container, a part of the picture: what ffmpeg is told', async (context) => {
    const server = await startXvfb(context, '800x600');
    const folder = temporaryFolder(context);
    // The hint is for a shell, whatever the file is called.
    for (const name of ["Anna's film.mkv", 'b.mkv']) {
      const { stderr } = await record(context, { DISPLAY: server.display }, path.join(folder, name));
      const [, word, command] = /^record to (.*\.mp4'?), then: (ffmpeg .*)$/.exec(hint(stderr));
      const file = spawnSync('sh', ['-c', `printf %s ${word}`], { encoding: 'utf8' }).stdout;
      assert.equal(file, path.join(folder, name.replace('.mkv', '.mp4')));
      assert.equal((await record(context, { DISPLAY: server.display }, file)).status, 0);
      follow(command, { folder });
      decodeAll(path.join(folder, name));
    }
    const [, crop] = /`(ffmpeg -i a\.mp4 -vf crop=[^`]*)`/.exec(page);
    follow(`cp b.mp4 a.mp4 && ${crop.replace('ffmpeg ', 'ffmpeg -y ')}`, { folder });
    assert.deepEqual([probeVideo(path.join(folder, 'b.mp4')).width, probeVideo(path.join(folder, 'b.mp4')).height], [640, 480]);
  });

  test('a width that leaves no picture: the least that the hint names', async (context) => {
    const server = await startXvfb(context);
    const file = path.join(temporaryFolder(context), 'a.mp4');
    const { status, stderr } = await record(context, { DISPLAY: server.display }, '--width', '2', file);
    assert.equal(status, 2);
    const least = /^(\d+) is the least$/.exec(hint(stderr))[1];
    const followed = await record(context, { DISPLAY: server.display }, '--width', least, file);
    assert.equal(followed.status, 0, followed.stderr);
    decodeAll(file);
  });

  test('a black, empty screen: xsetroot', { skip: skipWithout('xsetroot') }, async (context) => {
    const server = await startXvfb(context);
    server.paint([0, 0, 0]);
    const folder = temporaryFolder(context);
    const file = path.join(folder, 'a.mp4');
    const { status, stderr } = await record(context, { DISPLAY: server.display }, file);
    assert.equal(status, 1);
    assert.match(stderr, /found zero X11 windows/);
    const [, command] = /(xsetroot -solid '#\w+')/.exec(hint(stderr));
    follow(command, { folder, env: { DISPLAY: server.display } });
    assert.equal((await record(context, { DISPLAY: server.display }, file)).status, 0);
  });

  test('a minimised window: it is shown, and recorded', { skip: skipWithout('openbox', 'xev', 'xdotool') }, async (context) => {
    const server = await startXvfb(context);
    const env = environmentWithoutDesktop({ DISPLAY: server.display });
    startProgram(context, 'openbox', [], { env });
    const tool = (...args) => startProgram(context, 'xdotool', args, { env }).ended;
    await waitUntil(async () => (await tool('get_num_desktops')).status === 0, 'the window manager');
    startProgram(context, 'xev', ['-name', 'Tester', '-geometry', '200x150'], { env });
    await waitUntil(async () => (await tool('search', '--onlyvisible', '--name', 'Tester')).status === 0, 'the window');
    await tool('search', '--name', 'Tester', 'windowminimize', '--sync', '%1');
    const file = path.join(temporaryFolder(context), 'a.mp4');
    const { status, stderr } = await record(context, { DISPLAY: server.display }, '--window', 'Tester', file);
    assert.equal(status, 1);
    assert.equal(hint(stderr), 'show it, then run this again');
    await tool('search', '--name', 'Tester', 'windowactivate', '--sync', '%1');
    const shown = await record(context, { DISPLAY: server.display }, '--window', 'Tester', file);
    assert.equal(shown.status, 0, shown.stderr);
  });

  test('no runtime folder: what doctor exports', async (context) => {
    const server = await startXvfb(context);
    const { stdout } = await startCli(context, ['doctor', '--json'], { DISPLAY: server.display }).ended;
    const { remedy, state } = JSON.parse(stdout).find(({ name }) => name === 'PipeWire');
    assert.equal(state, 'limited');
    const folder = temporaryFolder(context);
    mkdirSync(path.join(folder, 'x'));
    follow(`${remedy.split('#')[0]}; [ "$XDG_RUNTIME_DIR" = "/run/user/$(id -u)" ] && touch done`, { folder });
    assert.ok(existsSync(path.join(folder, 'done')));
  });
});
