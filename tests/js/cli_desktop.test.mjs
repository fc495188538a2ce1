// The command line on a whole private desktop: a bus, PipeWire with sound, a portal whose Share
// dialog answers, and an X server beside it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { checkEvents } from '../../cli/events_file.mjs';
import { readMp4 } from '../../cli/mp4.mjs';
import { reviewData } from '../../cli/review_data.mjs';
import {
  colourAt,
  decodeAll,
  probeVideo,
  root,
  runScript,
  skipWithout,
  skipWithoutBuild,
  skipWithoutPortal,
  startCli,
  startPortalDesktop,
  startProgram,
  startXvfb,
  temporaryFolder,
  waitUntil,
} from './rig.mjs';

const toneSource = path.join(root, 'build', 'dev', 'tests', 'rig', 'rig_tone_source');
const skip = skipWithoutBuild || skipWithoutPortal || skipWithout('Xvfb', 'ffmpeg', 'ffprobe') ||
  (!existsSync(toneSource) && 'rig_tone_source is not built: cmake --build --preset dev');

const red = [200, 40, 40];

describe('the command line on a desktop', { skip, timeout: 300000 }, () => {
  const cleanups = [];
  const suite = { after: (cleanup) => cleanups.push(cleanup) };
  let desktop;
  let x11;
  let wayland;

  before(async () => {
    desktop = await startPortalDesktop();
    cleanups.push(() => desktop.end());
    const server = await startXvfb(suite);
    x11 = { ...desktop.env, DISPLAY: server.display };
    wayland = { ...desktop.env, WAYLAND_DISPLAY: 'wayland-test' };
    startProgram(suite, toneSource, ['--name', 'microphone', '--description', 'A humming microphone'], {
      env: { ...process.env, ...desktop.env, PIPEWIRE_CONFIG_NAME: 'client-rt.conf' },
    });
    const { status, stderr } = spawnSync('pw-cli', ['create-node', 'adapter',
      '{ factory.name=support.null-audio-sink node.name=speaker node.description="A silent speaker" ' +
      'media.class=Audio/Sink object.linger=true audio.position=[FL FR] }'], { env: { ...process.env, ...desktop.env }, encoding: 'utf8' });
    assert.equal(status, 0, stderr);
  });
  after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  });

  const run = async (context, args, env) => {
    const result = await startCli(context, args, env).ended;
    assert.equal(result.status, 0, result.stderr + result.stdout);
    return result;
  };
  const listed = async (context, env) => JSON.parse((await run(context, ['list', '--json'], env)).stdout);

  test('list shows what plays and what hears; record --audio records it', async (context) => {
    let audio;
    await waitUntil(async () => {
      ({ audio } = await listed(context, x11));
      return audio.inputs.length > 0 && audio.outputs.length > 0;
    }, 'the devices', 60000);
    assert.deepEqual(audio.inputs.map(({ title }) => title), ['A humming microphone']);
    assert.deepEqual(audio.outputs.map(({ title }) => title), ['A silent speaker']);
    const { stdout: table } = await run(context, ['list'], x11);
    assert.match(table, /pipewire-audio:\d+ +what plays +A silent speaker\n +pipewire-audio:\d+ +microphone +A humming/);
    assert.match(table, /yes +microphone\n +yes +systemAudio/);

    const folder = temporaryFolder(context);
    for (const [{ path: device }, audible] of [[audio.inputs[0], true], [audio.outputs[0], false]]) {
      const file = path.join(folder, `${audible}.mp4`);
      const { stdout } = await run(context, ['record', '--audio', device, '--duration', '2', '--fps', '10', file], x11);
      assert.match(stdout, /audio: aac, 48000 Hz, channels: 2/);
      decodeAll(file);
      const { stderr } = spawnSync('ffmpeg', ['-i', `file:${file}`, '-vn', '-af', 'volumedetect', '-f', 'null', '-'], { encoding: 'utf8' });
      const loudest = Number(/max_volume: (-?[\d.]+) dB/.exec(stderr)[1]);
      assert.ok(audible ? loudest > -12 : loudest < -60, `${device}: ${loudest} dB`);
    }
  });

  test('several sounds become one track, each at its level', async (context) => {
    const folder = temporaryFolder(context);
    const loudest = async (name, ...args) => {
      const file = path.join(folder, `${name}.mp4`);
      const { stdout } = await run(context, ['record', ...args, '--duration', '2', '--fps', '10', file], x11);
      assert.match(stdout, /audio: aac, 48000 Hz, channels: 2/);
      const { stderr } = spawnSync('ffmpeg', ['-i', `file:${file}`, '-vn', '-af', 'volumedetect', '-f', 'null', '-'], { encoding: 'utf8' });
      return Number(/max_volume: (-?[\d.]+) dB/.exec(stderr)[1]);
    };
    const alone = await loudest('alone', '--audio', 'microphone');
    const softer = await loudest('softer', '--audio', 'desktop', '--audio', 'microphone:-20dB');
    assert.ok(Math.abs(alone - 20 - softer) < 2, `${alone} dB, and ${softer} dB 20 dB softer`);
  });

  test('a device that is gone ends with 1 and says so', async (context) => {
    const file = path.join(temporaryFolder(context), 'a.mp4');
    const { status, stderr } = await startCli(context, ['record', '--audio', 'pipewire-audio:9999', '--duration', '1', file], x11).ended;
    assert.equal(status, 1, stderr);
    assert.match(stderr, /^media-recorder: PipeWireAudioCapture timed out waiting for stream$/m);
  });

  test('doctor finds portal, PipeWire and sound', async (context) => {
    const { stdout } = await run(context, ['doctor', '--json'], wayland);
    const states = Object.fromEntries(JSON.parse(stdout).map(({ name, state }) => [name, state]));
    assert.deepEqual([states.session, states.portal, states.PipeWire, states.sound, states.encoder],
      ['ok', 'ok', 'ok', 'ok', 'ok']);
  });

  test('pick shows what the Share dialog grants', async (context) => {
    const { stdout: before } = await run(context, ['list'], wayland);
    assert.match(before, /Monitors\n +none until one is shared: "record" opens the Share dialog/);
    await desktop.tell('monitor');
    const monitor = await run(context, ['pick'], wayland);
    assert.match(monitor.stdout, /monitor +portal-monitor:\d+ +Screen\n/);
    assert.match(monitor.stdout, /The first one is 320x240 pixels/);
    assert.match(monitor.stderr, /Choose a monitor in the Share dialog/);
    await desktop.tell('window');
    assert.match((await run(context, ['pick', '--window'], wayland)).stdout, /window +\d+ +Editor\n/);
  });

  test('a dialog that is cancelled ends with 1, and records nothing', async (context) => {
    const file = path.join(temporaryFolder(context), 'a.mp4');
    await desktop.tell('cancel');
    for (const args of [['pick'], ['record', file]]) {
      const { status, stderr } = await startCli(context, args, wayland).ended;
      assert.equal(status, 1, stderr);
      assert.match(stderr, /^media-recorder: .*Screencast canceled\nhint: nothing was shared/m);
    }
    assert.ok(!existsSync(file));
    await desktop.tell('empty');
    const { status, stderr } = await startCli(context, ['record', file], wayland).ended;
    assert.equal(status, 1, stderr);
    assert.match(stderr, /^media-recorder: xdp_session_open_pipewire_remote failed\nhint: nothing was shared/m);
  });

  test('records what was granted, whatever the portal calls it', async (context) => {
    const folder = temporaryFolder(context);
    for (const [asked, granted] of [[[], 'window'], [['--window'], 'monitor']]) {
      await desktop.tell(granted);
      const file = path.join(folder, `${granted}.mp4`);
      const child = startCli(context, ['record', file, '--fps', '10', ...asked], wayland);
      await waitUntil(() => child.output.stderr.includes(`Recording ${granted}`) || child.exitCode !== null, 'the choice');
      let pictures = 0;
      await waitUntil(async () => {
        await desktop.tell(`solid ${red.join(' ')} 50 60`).then(() => ++pictures, () => {});
        return pictures > 30 || child.exitCode !== null;
      }, 'the pictures');
      child.kill('SIGINT');
      const { status, stderr } = await child.ended;
      assert.equal(status, 0, stderr);
      decodeAll(file);
    }
  });

  test('asks the desktop for the pointer in the pictures, unless its path is wanted too', async (context) => {
    const folder = temporaryFolder(context);
    await desktop.tell('monitor');
    const events = path.join(folder, 'b.json');
    for (const [asked, mode] of [[['--cursor', '--area', '120x80+10+20'], '2'],
      [['--cursor', '--area', '60x40+30+50', '--events', events], '4']]) {
      const file = path.join(folder, `pointer-${mode}.mp4`);
      const child = startCli(context, ['record', file, '--fps', '10', ...asked], wayland);
      await waitUntil(() => child.output.stderr.includes('Recording ') || child.exitCode !== null, 'the choice');
      assert.equal(await desktop.tell('pointer'), mode);
      let pictures = 0;
      await waitUntil(async () => {
        await desktop.tell(`solid ${red.join(' ')} 50 60`).then(() => ++pictures, () => {});
        return pictures > 30 || child.exitCode !== null;
      }, 'the pictures');
      child.kill('SIGINT');
      const { status, stderr } = await child.ended;
      assert.equal(status, 0, stderr);
      const { width, height } = probeVideo(file);
      assert.deepEqual([width, height], mode === '2' ? [120, 80] : [60, 40]);
      if (mode === '4') {
        // The pointer lies at 50,60 of what is shared: 20,10 in the film.
        const noted = checkEvents(JSON.parse(readFileSync(events, 'utf8')));
        assert.deepEqual([noted.cursor, noted.source.area], [true, { x: 30, y: 50, width: 60, height: 40 }]);
        assert.deepEqual(reviewData(noted, await readMp4(file), 'b').path.at(-1)?.slice(1), [20, 10]);
      }
    }
  });

  test('an area is picked by clicks on X11 only, and the dialog isn\'t opened for it', async (context) => {
    const file = path.join(temporaryFolder(context), 'a.mp4');
    const { status, stderr } = await startCli(context, ['record', '--area', 'pick', file], wayland).ended;
    assert.equal(status, 2, stderr);
    assert.match(stderr, /^media-recorder: an area can be picked by clicks on X11 only\nhint: name it .*--area 640x480\+100\+80$/m);
    assert.doesNotMatch(stderr, /Share dialog/);
  });

  test('records what the dialog grants, and its pointer', async (context) => {
    const folder = temporaryFolder(context);
    for (const kind of ['monitor', 'window']) {
      await desktop.tell(kind);
      const [file, events] = ['a.mp4', 'a.json'].map((name) => path.join(folder, `${kind}-${name}`));
      const child = startCli(context, ['record', ...(kind === 'window' ? ['--window'] : []), '--fps', '10', '--events', events, file], wayland);
      await waitUntil(() => child.output.stderr.includes(`Recording ${kind}`), 'the choice');
      let pictures = 0;
      await waitUntil(async () => {
        await desktop.tell(`solid ${red.join(' ')} ${50 + (pictures % 10)} 60`).then(() => ++pictures, () => {});
        return pictures > 30 || child.exitCode !== null;
      }, 'the pictures');
      child.kill('SIGINT');
      const { status, stdout, stderr } = await child.ended;
      assert.equal(status, 0, stderr);
      assert.match(stdout, /320x240, [\d.]+ frames\/s/);
      const { frames } = probeVideo(file);
      assert.ok(colourAt(file, { x: 100, y: 100, frame: frames - 1 }).every((value, index) => Math.abs(value - red[index]) <= 3));
      const noted = JSON.parse(readFileSync(events, 'utf8'));
      assert.deepEqual([noted.places.map(({ x, y }) => [x, y]), noted.source.width], [[[0, 0]], 320]);
      assert.deepEqual([noted.movement.at(-1).position.y], [60]);
      const reviewed = await run(context, ['review', file, events], {});
      assert.match(reviewed.stdout, /0 clicks, 0 keys/);
    }
  });

  test('"desktop" is what PipeWire\'s default is, wherever that stands in the list', { skip: skipWithout('wpctl') }, async (context) => {
    const env = { ...process.env, ...desktop.env };
    const second = spawnSync('pw-cli', ['create-node', 'adapter',
      '{ factory.name=support.null-audio-sink node.name=headphones node.description="Headphones" ' +
      'media.class=Audio/Sink object.linger=true audio.position=[FL FR] }'], { env, encoding: 'utf8' });
    assert.equal(second.status, 0, second.stderr);
    const { outputs } = await waitUntil(async () => {
      const { audio } = await listed(context, x11);
      return audio.outputs.length === 2 && audio;
    }, 'the second device', 60000);
    const chosen = async () => {
      const { status, stdout, stderr } = await runScript(context, `
        const recorder = require('./lib/index.js');
        const ask = { run: async (_, name, ...values) => recorder[name](...values) };
        const sources = require('./lib/sources.js').createSources(recorder, ask);
        sources.audioPath('desktop').then(console.log);`, { env: x11 });
      assert.equal(status, 0, stderr);
      return stdout.trim();
    };
    for (const { path: device, title } of [...outputs].reverse()) {
      const told = spawnSync('wpctl', ['set-default', /\d+$/.exec(device)[0]], { env, encoding: 'utf8' });
      assert.equal(told.status, 0, told.stderr);
      await waitUntil(async () => await chosen() === device, `the choice of ${title}`, 30000);
    }
  });
});

test('doctor names the portal where there is none', { skip: skipWithoutBuild, timeout: 60000 }, async (context) => {
  const { status, stdout } = await startCli(context, ['doctor'], { WAYLAND_DISPLAY: 'wayland-test', XDG_RUNTIME_DIR: temporaryFolder(context) }).ended;
  assert.equal(status, 4, stdout);
  assert.match(stdout, /✗ session +WAYLAND_DISPLAY is set but xdg-desktop-portal is not available.*\n +sudo apt-get install xdg-desktop-portal/);
  assert.match(stdout, /PipeWire +nothing answers at .*\n +sudo apt-get install pipewire wireplumber/);
});
