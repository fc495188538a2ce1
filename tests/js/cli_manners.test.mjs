// How the command line behaves towards who types it, and towards programs.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { manualPage } from '../../cli/man.mjs';
import { createProgram } from '../../cli/program.mjs';
import { requireMp4 } from '../../cli/preflight.mjs';
import { defaultName } from '../../cli/record.mjs';
import { findWindow } from '../../cli/source.mjs';
import { lateWords } from '../../cli/summary.mjs';
import { fileWord, fitLine, invocation, shellQuote } from '../../cli/terminal.mjs';
import {
  decodeAll,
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

const timeout = 60000;
const skip = skipWithoutBuild || skipWithout('Xvfb', 'ffmpeg', 'tmux');
const commands = createProgram().commands.map((command) => command.name());

test('help fits 80 columns, and every command has it', { timeout }, async (context) => {
  for (const command of ['', ...commands]) {
    const { status, stdout } = await startCli(context, [...(command ? [command] : []), '--help']).ended;
    assert.equal(status, 0);
    assert.deepEqual(stdout.split('\n').filter((line) => line.length > 80), []);
  }
});

test('the packed manual page is the one that the definitions make', { timeout }, () => {
  assert.equal(readFileSync(path.join(root, 'cli', 'media-recorder.1'), 'utf8'), manualPage(createProgram()),
    'node cli/media-recorder.mjs man >cli/media-recorder.1');
});

test('the manual page has every option and no fault', { timeout, skip: skipWithout('man') }, () => {
  const page = manualPage(createProgram());
  const { stdout, stderr } = spawnSync('man', ['--warnings', '-E', 'UTF-8', '-l', '-'], { input: page, encoding: 'utf8', env: { ...process.env, MANWIDTH: '500' } });
  assert.equal(stderr, '');
  for (const command of createProgram().commands) {
    for (const { flags } of command.options) assert.ok(stdout.includes(flags), flags);
  }
});

describe('completions', { timeout }, () => {
  const completions = async (context, shell) => {
    const { status, stdout } = await startCli(context, ['completions', shell]).ended;
    assert.equal(status, 0);
    for (const command of createProgram().commands) {
      assert.ok(stdout.includes(command.name()), command.name());
      for (const { long } of command.options) assert.ok(stdout.includes(long.slice(2)), long);
    }
    return stdout;
  };

  test('of bash offer commands, options and files', { skip: skipWithout('bash') }, async (context) => {
    const folder = temporaryFolder(context);
    writeFileSync(path.join(folder, 'film.mp4'), '');
    const script = path.join(folder, 'completion');
    writeFileSync(script, await completions(context, 'bash'));
    const complete = (...words) => spawnSync('bash', ['-euc',
      `source ${script}; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _media_recorder; printf '%s\\n' "\${COMPREPLY[@]}"`, 'bash', 'media-recorder', ...words],
    { encoding: 'utf8', cwd: folder }).stdout.trim().split('\n');
    assert.deepEqual(complete('re').sort(), ['record', 'recover', 'render', 'review']);
    assert.deepEqual(complete('record', '--ev'), ['--events']);
    assert.deepEqual(complete('review', 'fi'), ['film.mp4']);
    assert.deepEqual(complete('record', '--events', 'fi'), ['film.mp4']);
    assert.deepEqual(complete('record', '--fps', ''), ['']);
    assert.deepEqual(complete('record', '--preset', 'very'), ['veryfast', 'veryslow']);
    assert.deepEqual(complete('record', '--overload', ''), ['skip', 'late']);
    assert.deepEqual(complete('completions', 'z'), ['zsh']);
  });

  test('of fish offer commands and options', { skip: skipWithout('fish') }, async (context) => {
    const script = path.join(temporaryFolder(context), 'completion');
    writeFileSync(script, await completions(context, 'fish'));
    const complete = (line) => spawnSync('fish', ['--no-config', '-c', `source ${script}; complete -C ${JSON.stringify(line)}`], { encoding: 'utf8' })
      .stdout.trim().split('\n').map((row) => row.split('\t')[0]);
    assert.deepEqual(complete('media-recorder re').sort(), ['record', 'recover', 'render', 'review']);
    assert.deepEqual(complete('media-recorder record --ev'), ['--events']);
    assert.deepEqual(complete('media-recorder record --preset very').sort(), ['veryfast', 'veryslow']);
    assert.deepEqual(complete('media-recorder completions z'), ['zsh']);
  });

  test('of zsh are accepted by it and name what there is', { skip: skipWithout('zsh') }, async (context) => {
    const folder = temporaryFolder(context);
    const script = path.join(folder, '_media-recorder');
    writeFileSync(script, await completions(context, 'zsh'));
    const { status, stdout, stderr } = spawnSync('zsh', ['-f', '-c', `
      autoload -Uz compinit; compinit -u -d ${folder}/dump; source ${script}
      print -r -- $_comps[media-recorder]
      _arguments() { print -r -- "$@" }
      words=(media-recorder completions z); CURRENT=3; _media_recorder
      words=(media-recorder record --ev); CURRENT=3; _media_recorder`], { encoding: 'utf8' });
    assert.equal(status, 0, stderr);
    assert.equal(stderr, '');
    const [function_, choices, options] = stdout.trim().split('\n');
    assert.equal(function_, '_media_recorder');
    assert.equal(choices.includes('1:which:(bash zsh fish)'), true, choices);
    assert.match(options, /--overload\[.*\]:value:\(skip late\)/);
    assert.match(options, /--events\[write pointer and clicks to this JSON file, for "review"\]:file:_files/);
  });

  test('of zsh come with the Tab key', { skip: skipWithout('zsh', 'tmux'), timeout: 120000 }, async (context) => {
    const folder = temporaryFolder(context);
    writeFileSync(path.join(folder, '_media-recorder'), await completions(context, 'zsh'));
    writeFileSync(path.join(folder, 'film.mp4'), '');
    writeFileSync(path.join(folder, '.zshrc'), `
      fpath=(${folder} $fpath); autoload -Uz compinit; compinit -u -d ${folder}/dump; PS1='> '; cd ${folder}; clear\n`);
    const terminal = await startTerminal(context, [], { program: ['zsh', '-d'], columns: 100, env: { ZDOTDIR: folder } });
    await waitUntil(() => /^> *$/.test(terminal.screen()), 'the prompt');
    const typed = async (text, expected) => {
      terminal.type('C-u');
      terminal.type('C-l');
      await waitUntil(() => /^> *$/.test(terminal.screen()), `the prompt before ${text}`);
      terminal.type('-l', text);
      terminal.type('Tab');
      await waitUntil(() => expected.test(terminal.screen()), `${expected} after ${text}`);
    };
    await typed('media-recorder comple', /^> media-recorder completions$/m);
    await typed('media-recorder completions z', /^> media-recorder completions zsh$/m);
    await typed('media-recorder reco', /^> media-recorder reco\b[^]*record +-- record a monitor[^]*recover +-- make a recording playable/m);
    await typed('media-recorder record --ev', /^> media-recorder record --events$/m);
    await typed('media-recorder record --events fi', /^> media-recorder record --events film\.mp4$/m);
    await typed('media-recorder record --preset very', /^> media-recorder record --preset very[^]*veryfast +veryslow/m);
    await typed('media-recorder review fi', /^> media-recorder review film\.mp4$/m);
  });
});

test('a window is named by its id, a part of its title, or as the active one', async () => {
  const windows = [[5, 'Editor'], [0x400001, 'A film – Player'], [9, 'Player']].map(([windowId, title]) => ({ windowId, title }));
  const find = async (wanted) => (await findWindow(windows, wanted, async () => 5)).windowId;
  assert.equal(await find('9'), 9);
  assert.equal(await find('0x400001'), 0x400001);
  assert.equal(await find('4194305'), 0x400001);
  assert.equal(await find('edit'), 5);
  assert.equal(await find('Player'), 9);
  assert.equal(await find('A FILM'), 0x400001);
  assert.equal(await find('active'), 5);
  await assert.rejects(find('player'), /2 windows have "player" in their title/);
  await assert.rejects(find('7'), /there is no window 7/);
  await assert.rejects(find('none'), /no window whose title has "none"/);
  await assert.rejects(findWindow(windows, 'active', async () => undefined), /no window is active/);
});

test('a line is cut to the terminal, by whole parts where it can be', () => {
  const parts = ['\u001b[31m● recording\u001b[39m  00:05', false, '12 pictures late', 'Ctrl-C ends it'];
  assert.equal(fitLine(parts, 80), '\u001b[31m● recording\u001b[39m  00:05  12 pictures late  Ctrl-C ends it');
  assert.equal(fitLine(parts, 40), '\u001b[31m● recording\u001b[39m  00:05  12 pictures late');
  assert.equal(fitLine(parts, 10), '● recordi');
  assert.equal(fitLine(parts, undefined).length > 40, true);
});

test('lateness is told of where somebody sees it', () => {
  assert.equal(lateWords(undefined, 100), undefined);
  const remedy = 'Choose a faster --preset, or a smaller --fps or --width.';
  assert.equal(lateWords({ pictures: 1, worstMs: 40, soundDroppedMs: 0 }, 89), undefined);
  assert.equal(lateWords({ pictures: 30, worstMs: 900, soundDroppedMs: 0 }, 90), `The machine didn't keep up: 30 of 90 pictures came late. ${remedy}`);
  assert.match(lateWords({ pictures: 0, worstMs: 0, soundDroppedMs: 1250 }, 90), /: 1\.25 s of sound were lost\./);
  assert.match(lateWords({ pictures: 0, worstMs: 0, soundDroppedMs: 0, skippedPictures: 30 }, 60), /: 30 of 90 pictures were left out\./);
});

test('a hint can be pasted', () => {
  assert.deepEqual(['a.mp4', '/x/y-1.mp4', 'my video.mp4', "it's", '-x'].map(shellQuote),
    ['a.mp4', '/x/y-1.mp4', "'my video.mp4'", "'it'\\''s'", "'-x'"]);
  assert.deepEqual(['a.mp4', '-a.mp4', '/-a.mp4'].map(fileWord), ['a.mp4', './-a.mp4', '/-a.mp4']);
  assert.throws(() => requireMp4('-a b.mkv'), { hint: "record to './-a b.mp4', then: ffmpeg -i './-a b.mp4' -c copy './-a b.mkv'" });
  for (const [name, hint] of [['', 'recording.mp4'], ['.', 'recording.mp4'], ['films/', 'films/recording.mp4'], ['../', '../recording.mp4']]) {
    assert.throws(() => requireMp4(name), { message: `"${name}" is no file's name`, exitCode: 2, hint: `an MP4 file's is one: ${hint}` });
  }
  assert.equal(invocation({}), 'media-recorder');
  assert.equal(invocation({ npm_command: 'exec' }), 'npx media-recorder');
});

test('a recording without a name is called by its time', () => {
  const date = new Date(2026, 10, 2, 9, 5, 7);
  assert.equal(defaultName(date), 'recording-2026-11-02-090507.mp4');
  const taken = ['recording-2026-11-02-090507.mp4', 'recording-2026-11-02-090507-2.mp4'];
  assert.equal(defaultName(date, (name) => taken.includes(name)), 'recording-2026-11-02-090507-3.mp4');
});

test('help breaks no word in a narrow terminal', { timeout, skip: skipWithout('tmux') }, async (context) => {
  const terminal = await startTerminal(context, ['record', '--help'], { columns: 40, rows: 200 });
  assert.equal(await terminal.ended(), 0);
  const text = await waitUntil(() => /as FILE\.earlier\.$/.test(terminal.screen()) && terminal.screen(), 'the help');
  assert.match(text, /^ {2}--fps <n>\n {6}frames a second \(default: 30\)$/m);
  assert.match(text, /^Ctrl-C, SIGTERM and a terminal that\ncloses end a recording and complete its\nfile;/m);
  // No line goes on where a word was cut: each begins where the text had a space.
  const whole = (await startCli(context, ['record', '--help']).ended).stdout.replace(/\s+/g, ' ');
  const usage = /^Usage:.*\n.*\n/;
  assert.equal(text.replace(usage, '').replace(/\s+/g, ' ').trim(), whole.replace(/^Usage: media-recorder record \[options\] \[file\] /, '').trim());
});

describe('on a screen', { skip, timeout: 120000 }, () => {
  for (const columns of [40, 80, 200]) {
    test(`a recording takes one line of a terminal of ${columns} columns`, async (context) => {
      const server = await startXvfb(context);
      const folder = temporaryFolder(context);
      const terminal = await startTerminal(context, ['record', '--fps', '10', path.join(folder, 'a.mp4')],
        { columns, env: { DISPLAY: server.display } });
      await waitUntil(() => /recording {2}00:0[3-9]/.test(terminal.history()), 'three seconds of it');
      const lines = terminal.history().split('\n').filter(Boolean);
      assert.equal(lines.length, 2, terminal.history());
      assert.match(lines[0], /^Recording monitor /);
      assert.match(lines[1], columns === 40 ? /^● recording {2}00:0\d.*$/ : /^● recording {2}00:0\d.*Ctrl-C ends it$/);
      assert.doesNotMatch(lines[1], /due|48 bytes/);
      terminal.type('C-c');
      assert.equal(await terminal.ended(), 0);
      assert.doesNotMatch(terminal.history(), /Ctrl-C ends it|\^C.*●/);
    });
  }

  test('each stream is coloured as its own terminal allows', async (context) => {
    const server = await startXvfb(context);
    const folder = temporaryFolder(context);
    const errors = path.join(folder, 'err.txt');
    const terminal = await startTerminal(context, ['list', 'extra'], { env: { DISPLAY: server.display }, after: `2>${errors}` });
    await terminal.ended();
    assert.doesNotMatch(readFileSync(errors, 'utf8'), /\u001b/);
    for (const [args, env] of [[['list', '--no-color'], {}], [['--no-color', 'list'], {}], [['list'], { NO_COLOR: '1' }], [['list'], { CI: '1', NO_COLOR: undefined }]]) {
      const { status, stdout } = await startCli(context, args, { NO_COLOR: '', DISPLAY: server.display, ...env }).ended;
      assert.equal(status, 0, args.join(' '));
      assert.doesNotMatch(stdout, /\u001b/);
    }
  });

  test('--json gives programs one object, --quiet nothing', async (context) => {
    const server = await startXvfb(context);
    const folder = temporaryFolder(context);
    const [file, events] = ['my film.mp4', 'my events.json'].map((name) => path.join(folder, name));
    const base = ['record', '--fps', '10', '--duration', '1', '--events', events];
    const { status, stdout } = await startCli(context, [...base, '--json', file], { DISPLAY: server.display }).ended;
    assert.equal(status, 0);
    const result = JSON.parse(stdout);
    assert.deepEqual([result.file, result.complete, result.ended, result.error], [file, true, 'duration', undefined]);
    assert.deepEqual([result.video.width, result.events.file, result.events.keys], [640, events, 0]);
    assert.equal(result.bytes, statSync(file).size);
    const quiet = await startCli(context, [...base, '--quiet', file], { DISPLAY: server.display }).ended;
    assert.deepEqual([quiet.status, quiet.stdout, quiet.stderr], [0, '', '']);
    const watched = await startTerminal(context, [...base, '--yes', '--quiet', file], { env: { DISPLAY: server.display } });
    const shown = new Set();
    const ended = watched.ended();
    for (let isOver = false; !isOver; isOver = await Promise.race([ended.then(() => true), sleep(100)])) shown.add(watched.history());
    assert.deepEqual([await ended, [...shown].join('')], [0, '']);
    const spoken = await startCli(context, [...base, file], { DISPLAY: server.display, npm_command: 'exec' }).ended;
    assert.ok(spoken.stdout.includes(`See it: npx media-recorder review '${file}' '${events}'`), spoken.stdout);
  });

  test('a file without a name lies here, by its time', async (context) => {
    const server = await startXvfb(context);
    const folder = mkdtempSync(path.join(os.tmpdir(), 'media-recorder-'));
    context.after(() => rmSync(folder, { recursive: true }));
    const child = startProgram(context, process.execPath, [path.join(root, 'cli', 'media-recorder.mjs'), 'record', '--duration', '1', '--fps', '10'],
      { cwd: folder, env: { ...process.env, DISPLAY: server.display, WAYLAND_DISPLAY: '' } });
    const { status, stderr } = await child.ended;
    assert.equal(status, 0, stderr);
    const [name, ...others] = readdirSync(folder);
    assert.match(name, /^recording-\d{4}-\d\d-\d\d-\d{6}\.mp4$/);
    assert.deepEqual(others, []);
    decodeAll(path.join(folder, name));
  });

  test('doctor ends when it has said its word', async (context) => {
    const server = await startXvfb(context);
    const child = startCli(context, ['doctor'], { DISPLAY: server.display });
    let said;
    child.stdout.on('data', (text) => { if (/Recording works here/.test(text)) said = performance.now(); });
    assert.equal((await child.ended).status, 0);
    // It was five seconds: an upper bound, and no measurement.
    assert.ok(performance.now() - said < 2500, `${performance.now() - said} ms`);
  });

  test('--window takes what xwininfo prints, and "active"', { skip: skipWithout('openbox', 'xev', 'xdotool') }, async (context) => {
    const server = await startXvfb(context);
    const env = { ...process.env, DISPLAY: server.display };
    startProgram(context, 'openbox', [], { env });
    await waitUntil(async () => (await startProgram(context, 'xdotool', ['get_num_desktops'], { env }).ended).status === 0, 'the window manager');
    startProgram(context, 'xev', ['-name', 'Tester', '-geometry', '200x150'], { env });
    const id = Number(await waitUntil(async () => {
      const { status, stdout } = await startProgram(context, 'xdotool', ['search', '--onlyvisible', '--name', 'Tester'], { env }).ended;
      return status === 0 && stdout;
    }, 'the window'));
    const folder = temporaryFolder(context);
    for (const wanted of [`0x${id.toString(16)}`, 'active', 'test']) {
      const { status, stderr, stdout } = await startCli(context, ['record', '--window', wanted, '--fps', '10', '--duration', '1',
        path.join(folder, 'a.mp4')], { DISPLAY: server.display }).ended;
      assert.equal(status, 0, stderr);
      assert.match(stderr, /Recording window Tester/);
      assert.match(stdout, /200x150/);
    }
  });
});
