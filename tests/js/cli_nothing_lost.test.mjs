// Whatever goes wrong before, during and after a recording: earlier files are whole, what was tracked
// is written, and the last lines tell what there is.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  chmodSync, existsSync, linkSync, lstatSync, mkdirSync, readFileSync, readdirSync, readlinkSync, renameSync, statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { writeEvents } from '../../cli/events_file.mjs';
import { isSameFile, replaceable, setAside } from '../../cli/overwrite.mjs';
import { inputDevices } from '../../cli/preflight.mjs';
import { writePage } from '../../cli/review.mjs';
import {
  decodeAll,
  environmentWithoutDesktop,
  root,
  skipWithout,
  skipWithoutBuild,
  startCli,
  startProgram,
  startTerminal,
  startXvfb,
  temporaryFolder,
  waitUntil,
} from './rig.mjs';

const skip = skipWithoutBuild || skipWithout('Xvfb', 'ffmpeg', 'tmux', 'openbox', 'xev', 'xdotool');

// A folder with an earlier recording in it, and what must still be there afterwards.
function earlierFiles(context) {
  const folder = temporaryFolder(context);
  const files = Object.fromEntries([['film', 'a.mp4'], ['camera', 'c.mp4'], ['events', 'a.json']]
    .map(([kind, name]) => [kind, path.join(folder, name)]));
  for (const [kind, file] of Object.entries(files)) writeFileSync(file, `the earlier ${kind}`);
  return {
    folder,
    files,
    assertWhole() {
      for (const [kind, file] of Object.entries(files)) assert.equal(readFileSync(file, 'utf8'), `the earlier ${kind}`);
      assert.deepEqual(readdirSync(folder).filter((name) => name.includes('.earlier')), []);
    },
  };
}

const recorded = (file) => waitUntil(() => statSync(file, { throwIfNoEntry: false })?.size > 0, 'the file');

describe('a refused command', { skip, timeout: 120000 }, () => {
  test('leaves the earlier files byte for byte', async (context) => {
    const server = await startXvfb(context);
    const { folder, files, assertWhole } = earlierFiles(context);
    const fifo = path.join(folder, 'fifo.mp4');
    assert.equal((await startProgram(context, 'mkfifo', [fifo]).ended).status, 0);
    const refused = [
      [['--events', '/nonexistent/e.json'], 1, /\/nonexistent\/e\.json can't be written: there is no such file or folder/],
      [['--events', folder], 1, /is a folder/],
      [['--camera', '/nonexistent', '--camera-output', files.camera], 1, /the camera \/nonexistent can't be opened: there is no such/],
      [['--camera', '/dev/null', '--camera-output', '/nonexistent/c.mp4'], 1, /c\.mp4 can't be written/],
      [['--camera', '/dev/null', '--camera-output', fifo], 1, /is no ordinary file/],
      [['--camera', '/dev/null', '--camera-output', 'c.avi'], 2, /only MP4 files are written/],
      [['--audio', 'no-device'], 1, /audio device path must start with/],
      [['--width', '2'], 2, /--width 2 leaves no picture of 640x480\nhint: 3 is the least/],
      [['--monitor', '7'], 2, /there is no monitor 7/],
      [['--window', '7'], 2, /there is no window 7/],
    ];
    if (inputDevices().every(({ readable }) => !readable)) refused.push([['--keys', '--events', files.events], 1, /keys can't be noted/]);
    for (const [args, code, message] of refused) {
      const { status, stderr } = await startCli(context, ['record', '--duration', '1', ...args, files.film], { DISPLAY: server.display }).ended;
      assert.equal(status, code, `${args.join(' ')}: ${stderr}`);
      assert.match(stderr, message);
      assertWhole();
    }
  });

  test('asks on a terminal before it overwrites, and takes no for an answer', async (context) => {
    const server = await startXvfb(context);
    const { files, assertWhole } = earlierFiles(context);
    const terminal = await startTerminal(context, ['record', '--duration', '1', '--events', files.events, files.film],
      { env: { DISPLAY: server.display }, columns: 200 });
    await waitUntil(() => /a\.mp4 and .*a\.json exist\. Overwrite\? \[y\/N\]/.test(terminal.screen()), 'the question');
    terminal.type('Enter');
    assert.equal(await terminal.ended(), 2);
    assertWhole();
    const yes = await startTerminal(context, ['record', '--fps', '10', '--duration', '1', files.film], { env: { DISPLAY: server.display }, columns: 200 });
    await waitUntil(() => yes.screen().includes('[y/N]'), 'the question');
    yes.type('y', 'Enter');
    assert.equal(await yes.ended(), 0);
    decodeAll(files.film);
    const unasked = await startTerminal(context, ['record', '-y', '--fps', '10', '--duration', '1', files.film], { env: { DISPLAY: server.display } });
    assert.equal(await unasked.ended(), 0);
  });
});

test('a file set aside comes back, also the one that a link leads to', (context) => {
  const { files, folder, assertWhole } = earlierFiles(context);
  writeFileSync(path.join(folder, 'c.mp4.earlier'), 'somebody else\'s');
  const earlier = setAside([files.film, files.camera, undefined, path.join(folder, 'none.mp4')]);
  assert.deepEqual([files.film, files.camera].map((file) => existsSync(file)), [false, false]);
  writeFileSync(files.film, 'a start that failed');
  earlier.restore();
  assert.equal(readFileSync(path.join(folder, 'c.mp4.earlier'), 'utf8'), 'somebody else\'s');
  chmodSync(path.join(folder, 'c.mp4.earlier'), 0o600);
  assert.equal(readFileSync(files.film, 'utf8'), 'the earlier film');
  assert.throws(assertWhole, /c\.mp4\.earlier/);
});

test('events that don\'t fit beside the film lie elsewhere', { skip: skipWithout('unshare', 'mount') }, async (context) => {
  const module = fileURLToPath(new URL('../../cli/events_file.mjs', import.meta.url));
  const script = `mount -t tmpfs -o size=8k tmpfs /mnt && head -c 8192 /dev/zero >/mnt/full; exec ${process.execPath} --input-type=module -e '
    import { readFileSync } from "node:fs";
    import { writeEvents } from ${JSON.stringify(module)};
    const file = writeEvents("/mnt/e.json", { keys: [1] });
    console.log(file, readFileSync(file, "utf8"));'`;
  const { status, stdout, stderr } = await startProgram(context, 'unshare', ['--user', '--map-root-user', '--mount', 'sh', '-c', script],
    { env: { ...process.env, TMPDIR: temporaryFolder(context) } }).ended;
  if (/unshare failed|permission denied/i.test(stderr)) {
    context.skip('this machine lets nobody mount a file system of their own');
    return;
  }
  assert.equal(status, 0, stderr);
  assert.match(stdout, /media-recorder-events-\w+\/e\.json \{"version":2,"keys":\[1\]\}/);
});

test('a page that can\'t be completed leaves the earlier one, and nobody else reads either', async (context) => {
  const folder = temporaryFolder(context);
  const [page, link] = ['a.html', 'link.html'].map((name) => path.join(folder, name));
  writeFileSync(page, 'the earlier page', { mode: 0o644 });
  symlinkSync('a.html', link);
  async function* broken() {
    yield 'the new page';
    throw new Error('the disk is full');
  }
  await assert.rejects(writePage(page, broken()), /the disk is full/);
  assert.deepEqual(readdirSync(folder), ['a.html', 'link.html']);
  assert.equal(readFileSync(page, 'utf8'), 'the earlier page');
  assert.equal(await writePage(link, ['the new', ' page']), 12);
  assert.equal(readFileSync(page, 'utf8'), 'the new page');
  assert.equal(statSync(page).mode & 0o777, 0o600);
  assert.ok(lstatSync(link).isSymbolicLink());
  assert.deepEqual(readdirSync(folder), ['a.html', 'link.html']);
});

test('events are nobody else\'s to read, also in place of a file that was', (context) => {
  const file = path.join(temporaryFolder(context), 'e.json');
  writeFileSync(file, 'earlier', { mode: 0o644 });
  assert.equal(writeEvents(file, { keys: [] }), file);
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.deepEqual(readdirSync(path.dirname(file)), ['e.json']);
});

test('a link stays one, and its file is replaced', (context) => {
  const folder = temporaryFolder(context);
  const [file, link, lost] = ['real.json', 'link.json', 'lost.json'].map((name) => path.join(folder, name));
  writeFileSync(file, 'earlier');
  symlinkSync('real.json', link);
  assert.equal(writeEvents(link, { keys: [] }), link);
  assert.equal(readlinkSync(link), 'real.json');
  assert.match(readFileSync(file, 'utf8'), /"keys":\[\]/);
  symlinkSync('nowhere.json', lost);
  assert.equal(writeEvents(lost, { keys: [] }), lost);
  assert.ok(lstatSync(lost).isSymbolicLink() && existsSync(path.join(folder, 'nowhere.json')));
  assert.deepEqual(readdirSync(folder).sort(), ['link.json', 'lost.json', 'nowhere.json', 'real.json']);
});

test('a device stays one', (context) => {
  assert.equal(replaceable('/dev/null'), undefined);
  // Not the machine's own: what is shown here once ended it.
  const device = path.join(temporaryFolder(context), 'null');
  if (spawnSync('mknod', [device, 'c', '1', '3']).status !== 0) {
    context.skip('this user may make no device');
    return;
  }
  try {
    assert.equal(writeEvents(device, { keys: [] }), device);
  } catch (error) {
    // A folder of a file system without devices.
    assert.equal(error.code, 'EACCES');
  }
  assert.ok(statSync(device).isCharacterDevice());
});

test('two names of one file are told', (context) => {
  const folder = temporaryFolder(context);
  const [file, link, hard, other] = ['a.mp4', 'b.mp4', 'c.mp4', 'd.mp4'].map((name) => path.join(folder, name));
  writeFileSync(file, '');
  writeFileSync(other, '');
  symlinkSync(file, link);
  linkSync(file, hard);
  assert.deepEqual([file, link, hard, other, path.join(folder, 'none'), path.join(folder, 'x', '..', 'a.mp4')].map((name) => isSameFile(file, name)),
    [true, true, true, false, false, true]);
});

for (const [key, name] of [['C-c', 'Ctrl-C'], ['C-d', 'Ctrl-D']]) {
  test(`${name} at the question overwrites nothing, and ends it`, { skip: skipWithout('tmux'), timeout: 60000 }, async (context) => {
    const folder = temporaryFolder(context);
    const file = path.join(folder, 'b.mp4');
    writeFileSync(file, 'earlier');
    const terminal = await startTerminal(context, ['recover', path.join(folder, 'a.mp4'), '-o', file], { columns: 200 });
    await waitUntil(() => terminal.screen().includes('Overwrite? [y/N]'), 'the question');
    terminal.type(key);
    assert.equal(await terminal.ended(), 2);
    assert.match(terminal.screen(), /\[y\/N\] *\nmedia-recorder: nothing was overwritten\nhint: choose another name, or -y/);
    assert.equal(readFileSync(file, 'utf8'), 'earlier');
  });
}

describe('a recording', { skip, timeout: 120000 }, () => {
  test('whose terminal closes completes its film and its events', async (context) => {
    const server = await startXvfb(context);
    const folder = temporaryFolder(context);
    const [file, events] = ['a.mp4', 'a.json'].map((name) => path.join(folder, name));
    for (let round = 0; round < 3; ++round) {
      const terminal = await startTerminal(context, ['record', '-y', '--fps', '10', '--events', events, file], { env: { DISPLAY: server.display } });
      await waitUntil(() => terminal.screen().includes('recording'), 'the live line');
      await recorded(file);
      terminal.close();
      const noted = await waitUntil(() => {
        try { return JSON.parse(readFileSync(events, 'utf8')); } catch { return undefined; }
      }, 'the events');
      assert.ok(noted.movement.length > 0);
      decodeAll(file);
      writeFileSync(events, 'of the round before');
    }
  });

  test('is not taken its file by another of the same name', async (context) => {
    const server = await startXvfb(context);
    const folder = temporaryFolder(context);
    const file = path.join(folder, 'a.mp4');
    const env = { DISPLAY: server.display };
    const first = startCli(context, ['record', '--fps', '10', file], env);
    await recorded(file);
    const second = await startCli(context, ['record', '--fps', '10', '--duration', '1', file], env).ended;
    assert.equal(second.status, 1, second.stderr);
    assert.match(second.stderr, /a\.mp4 is being recorded by another program\nhint: choose another name/);
    first.kill('SIGINT');
    const { status, stderr } = await first.ended;
    assert.equal(status, 0, stderr);
    decodeAll(file);
    assert.deepEqual(readdirSync(folder), ['a.mp4']);
    // It is nobody's any more.
    assert.equal((await startCli(context, ['record', '--fps', '10', '--duration', '1', file], env).ended).status, 0);
  });

  test('whose film nobody can read at its end leaves it, and the earlier one', async (context) => {
    const server = await startXvfb(context);
    const { files, folder } = earlierFiles(context);
    const child = startCli(context, ['record', '--fps', '10', '--events', files.events, files.film], { DISPLAY: server.display });
    await waitUntil(() => existsSync(`${files.film}.earlier`), 'the beginning');
    await recorded(files.film);
    // Another program takes its name, as one that synchronises folders does.
    writeFileSync(path.join(folder, 'other'), 'no film');
    renameSync(path.join(folder, 'other'), files.film);
    child.kill('SIGINT');
    const { status, stderr } = await child.ended;
    assert.equal(status, 1, stderr);
    assert.match(stderr, /a\.mp4 can't be played\.\n[^]*The earlier file is .*a\.mp4\.earlier$/m);
    assert.equal(readFileSync(files.film, 'utf8'), 'no film');
    assert.equal(readFileSync(`${files.film}.earlier`, 'utf8'), 'the earlier film');
    assert.equal(JSON.parse(readFileSync(files.events, 'utf8')).version, 2);
  });

  test('outlives who reads what it says, and ends as if they did', async (context) => {
    const server = await startXvfb(context);
    const folder = temporaryFolder(context);
    const [file, events] = ['a.mp4', 'a.json'].map((name) => path.join(folder, name));
    const child = startCli(context, ['record', '--fps', '10', '--events', events, file], { DISPLAY: server.display });
    await recorded(file);
    child.stdout.destroy();
    child.stderr.destroy();
    child.kill('SIGTERM');
    const { status } = await child.ended;
    assert.equal(status, 0);
    decodeAll(file);
    assert.equal(JSON.parse(readFileSync(events, 'utf8')).fps, 10);
  });

  test('of a window that its user closes is complete, and no failure', async (context) => {
    const server = await startXvfb(context);
    const env = { ...environmentWithoutDesktop(), DISPLAY: server.display };
    const folder = temporaryFolder(context);
    const [file, events] = ['a.mp4', 'a.json'].map((name) => path.join(folder, name));
    startProgram(context, 'openbox', [], { env });
    await waitUntil(async () => (await startProgram(context, 'xdotool', ['get_num_desktops'], { env }).ended).status === 0, 'the window manager');
    for (const [end, code, words] of [
      ['close', 0, /The window was closed: the recording ends there\.\n$/],
      ['minimise', 1, /The window was minimised or its workspace left.*\nThe recording failed; .*a\.mp4 plays up to there\.\nmedia-recorder: /],
    ]) {
      const tester = startProgram(context, 'xev', ['-name', 'Tester', '-geometry', '200x150'], { env });
      await waitUntil(async () => (await startProgram(context, 'xdotool', ['search', '--onlyvisible', '--name', 'Tester'], { env }).ended).status === 0, 'the window');
      const child = startCli(context, ['record', '--window', 'tester', '--fps', '10', '--events', events, file], { DISPLAY: server.display });
      await recorded(file);
      await waitUntil(() => child.output.stderr.includes('Recording window Tester'), 'the start');
      await startProgram(context, 'sleep', ['1']).ended;
      if (end === 'close') tester.kill();
      else assert.equal((await startProgram(context, 'xdotool', ['search', '--name', 'Tester', 'windowminimize', '%1'], { env }).ended).status, 0);
      const { status, stdout, stderr } = await child.ended;
      assert.equal(status, code, stderr);
      assert.match(stderr, words);
      assert.match(stdout, /✓ .*a\.mp4 .*\n.*video: h264.*\n.*\n✓ .*a\.json/);
      decodeAll(file);
      assert.ok(JSON.parse(readFileSync(events, 'utf8')).movement.length > 10);
      if (end === 'minimise') {
        const list = await startCli(context, ['list'], { DISPLAY: server.display }).ended;
        assert.match(list.stdout, /\d+ +minimised +200x150 +Tester/);
        const again = await startCli(context, ['record', '--window', 'Tester', file], { DISPLAY: server.display }).ended;
        assert.equal(again.status, 1);
        assert.match(again.stderr, /the window Tester is minimised or on another workspace/);
        decodeAll(file);
        tester.kill();
      }
    }
  });

  test('whose server goes leaves what it saw', async (context) => {
    const server = await startXvfb(context);
    const folder = temporaryFolder(context);
    const [file, events] = ['a.mp4', 'a.json'].map((name) => path.join(folder, name));
    const child = startCli(context, ['record', '--fps', '10', '--events', events, file], { DISPLAY: server.display });
    await waitUntil(() => child.output.stderr.includes('Recording monitor'), 'the start');
    await recorded(file);
    await startProgram(context, 'sleep', ['1']).ended;
    server.kill();
    const { status, stderr } = await child.ended;
    assert.equal(status, 1);
    assert.match(stderr, /The recording failed; .*a\.mp4 plays up to there\.\nmedia-recorder: /);
    decodeAll(file);
    assert.ok(JSON.parse(readFileSync(events, 'utf8')).movement.length > 10);
  });
});

test('what could not be printed is a failure', { skip: skipWithout('sh') || (!existsSync('/dev/full') && 'there is no /dev/full') }, async (context) => {
  const script = path.join(root, 'cli', 'media-recorder.mjs');
  for (const words of ['completions bash', 'man']) {
    const { status, stderr } = await startProgram(context, 'sh', ['-c', `exec "$0" "$1" ${words} >/dev/full`, process.execPath, script],
      { env: environmentWithoutDesktop({ NO_COLOR: '1' }) }).ended;
    assert.equal(status, 1, stderr);
    assert.match(stderr, /^media-recorder: .*ENOSPC: no space left on device, write$/m);
    assert.doesNotMatch(stderr, /\n {4}at /);
  }
});

test('a reader that takes one line sees no stack', { skip: skipWithout('sh', 'head') }, async (context) => {
  const folder = temporaryFolder(context);
  mkdirSync(path.join(folder, 'x'));
  const cli = fileURLToPath(new URL('../../cli/media-recorder.mjs', import.meta.url));
  const { stderr } = await startProgram(context, 'sh', ['-c', `"${process.execPath}" "${cli}" record -h | head -1`]).ended;
  assert.equal(stderr, '');
});
