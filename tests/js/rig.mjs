// Private servers, child processes and judgements for the JavaScript tests.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import {
  closeSync,
  existsSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readSync,
  readdirSync,
  rmSync,
  writeFileSync,
  writeSync,
} from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

// A test file whose process doesn't end, whatever keeps it, is a failure and not a wait.
const watchdogMinutes = 8;
setTimeout(() => {
  console.error(`this test file still ran after ${watchdogMinutes} minutes`);
  process.exit(1);
}, watchdogMinutes * 60000).unref();

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const packageEntry = path.join(root, 'lib', 'index.js');
// Of another build where that is named, such as a sanitizer's.
export const fakeModule = process.env.MEDIARECORDER_FAKE ?? path.join(root, 'build', 'dev', 'FakeMediaRecorder.node');

function haveProgram(name) {
  return (process.env.PATH ?? '/usr/bin:/bin')
    .split(':')
    .some((folder) => existsSync(path.join(folder, name)));
}

// AddressSanitizer keeps for a while what was freed, and takes its time.
export const isSanitized = /libasan/.test(process.env.LD_PRELOAD ?? '');
export const patience = isSanitized ? 5 : 1;

// For the `skip` option of a test: false, or what is missing here.
export function skipWithout(...programs) {
  const missing = programs.filter((program) => !haveProgram(program));
  return missing.length > 0 && `not installed here: ${missing.join(', ')}`;
}
export const skipWithoutBuild =
  !existsSync(path.join(root, 'build', 'release', 'MediaRecorder.node')) &&
  'MediaRecorder.node is not built: npm run build';
export const skipWithoutFake =
  !existsSync(fakeModule) && 'FakeMediaRecorder.node is not built: cmake --build --preset dev';

const sessionVariables = [
  'DISPLAY',
  'WAYLAND_DISPLAY',
  'PELORA_LINUX_SESSION',
  'PELORA_LINUX_DEBUG',
  'DBUS_SESSION_BUS_ADDRESS',
  'XDG_RUNTIME_DIR',
  'XDG_CURRENT_DESKTOP',
  'XDG_SESSION_TYPE',
];

// This process's environment without any desktop, and `extra` on top.
export function environmentWithoutDesktop(extra = {}) {
  const environment = { ...process.env };
  for (const name of [...sessionVariables, 'NODE_TEST_CONTEXT', 'NODE_OPTIONS']) {
    delete environment[name];
  }
  return { ...environment, ...extra };
}

// Takes the desktop out of this very process, so that a module loaded here sees only `extra`.
export function leaveDesktop(extra = {}) {
  for (const name of sessionVariables) {
    delete process.env[name];
  }
  Object.assign(process.env, extra);
}

// The module above the fake backend, loaded into this process.
export function loadFake(extra = { DISPLAY: ':fake', FAKE_X11: '1' }) {
  leaveDesktop(extra);
  return createRequire(import.meta.url)(fakeModule);
}

// Polls until `condition` gives something truthy, and returns that; fails loudly after `timeoutMs`.
export async function waitUntil(condition, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs * patience;
  for (;;) {
    const result = await condition();
    if (result) {
      return result;
    }
    if (Date.now() > deadline) {
      throw new Error(`${what} didn't happen within ${timeoutMs} ms`);
    }
    await sleep(10);
  }
}

export function temporaryFolder(context) {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'media-recorder-'));
  context.after(() => rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// A program that ends with the test, by its process id.
export function startProgram(context, command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  child.output = { stdout: '', stderr: '' };
  child.stdout?.setEncoding('utf8').on('data', (text) => (child.output.stdout += text));
  child.stderr?.setEncoding('utf8').on('data', (text) => (child.output.stderr += text));
  child.ended = new Promise((resolve) => {
    child.on('error', (error) => resolve({ error, status: null, signal: null, ...child.output }));
    child.on('close', (status, signal) => resolve({ status, signal, ...child.output }));
  });
  context.after(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGKILL');
    }
    await child.ended;
  });
  return child;
}

// Runs a CommonJS script in a Node of its own, without a desktop but what `env` gives it; its exit
// status, signal and output.
export async function runScript(context, script, { env = {}, timeoutMs = 60000, flags = [] } = {}) {
  const child = startNode(context, script, { env, flags });
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs * patience);
  const result = await child.ended;
  clearTimeout(timer);
  return result;
}

export function startNode(context, script, { env = {}, flags = [], cwd = root, stdin = 'ignore' } = {}) {
  return startProgram(context, process.execPath, [...flags, '-e', script], {
    env: environmentWithoutDesktop(env),
    cwd,
    stdio: [stdin, 'pipe', 'pipe'],
  });
}

// The command line, as a user runs it, without a desktop but what `env` gives it.
export function startCli(context, args, env = {}) {
  return startProgram(context, process.execPath, [path.join(root, 'cli', 'media-recorder.mjs'), ...args], {
    env: environmentWithoutDesktop({ NO_COLOR: '1', ...env }),
  });
}

// A terminal of a size, in which the command line (or another program) runs as somebody types it: `screen()` is what they
// see, `type(...)` what they press.
export async function startTerminal(context, args, { columns = 80, rows = 24, env = {}, after = '', program } = {}) {
  const folder = temporaryFolder(context);
  const socket = path.join(folder, 'tmux');
  const quote = (text) => `'${String(text).replaceAll("'", "'\\''")}'`;
  const command = [...(program ?? [process.execPath, path.join(root, 'cli', 'media-recorder.mjs')]), ...args].map(quote).join(' ');
  const script = path.join(folder, 'typed.sh');
  // The shell outlives the Ctrl-C that is meant for the program.
  writeFileSync(script, `trap : INT\n${command} ${after}\necho "ended with $?" >${quote(path.join(folder, 'ended'))}\nsleep 600\n`);
  const tmux = (...words) => spawnSync('tmux', ['-S', socket, '-f', '/dev/null', ...words], {
    env: environmentWithoutDesktop({ TERM: 'xterm-256color', LC_ALL: 'C.UTF-8', ...env }), encoding: 'utf8',
  });
  const started = tmux('new-session', '-d', '-x', String(columns), '-y', String(rows), `sh ${quote(script)}`);
  assert.equal(started.status, 0, started.stderr);
  context.after(() => tmux('kill-server'));
  return {
    screen: () => tmux('capture-pane', '-p').stdout.trimEnd(),
    // With what has scrolled away.
    history: () => tmux('capture-pane', '-p', '-S', '-').stdout.trimEnd(),
    type: (...keys) => tmux('send-keys', ...keys),
    close: () => tmux('kill-server'),
    // The exit code, once the program has ended.
    ended: async () => Number((await waitUntil(() => {
      const file = path.join(folder, 'ended');
      return existsSync(file) && /ended with (\d+)/.exec(readFileSync(file, 'utf8'));
    }, 'the end', 60000))[1]),
  };
}

// A private X server on a display number that it chooses itself. Its screen is a file, which
// `paint` writes to: a test needs no X client to put known colours there.
export async function startXvfb(context, size = '640x480') {
  const folder = temporaryFolder(context);
  const child = startProgram(
    context,
    'Xvfb',
    [
      ...['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp', '-noreset'],
      ...['-fbdir', folder],
    ],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] },
  );
  let number = '';
  child.stdio[3].setEncoding('utf8').on('data', (text) => (number += text));
  await waitUntil(() => number.endsWith('\n') || child.exitCode !== null, 'the start of Xvfb');
  assert.equal(child.exitCode, null, 'Xvfb ended at once');
  const screenFile = path.join(folder, 'Xvfb_screen0');
  const [width, height] = size.split('x').map(Number);
  const server = {
    display: `:${number.trim()}`,
    width,
    height,
    kill: () => child.kill('SIGKILL'),
    // From now on the server answers nobody.
    freeze: () => child.kill('SIGSTOP'),
    ended: child.ended,
    paint: (colour, rect = {}) => paint(screenFile, colour, { x: 0, y: 0, width, height, ...rect }),
    // Other pixels each time: what an encoder makes the largest pictures of.
    paintNoise: () => paintNoise(screenFile),
  };
  server.paint([40, 90, 160]);
  return server;
}

const dummyDriver = '/usr/lib/xorg/modules/drivers/dummy_drv.so';
export const skipWithoutXorg =
  skipWithout('Xorg', 'xrandr', 'xsetroot', 'xdotool') ||
  (!existsSync(dummyDriver) && 'not installed here: xserver-xorg-video-dummy');

// A private Xorg with two monitors: DUMMY0 is 640x480 in the corner, DUMMY1 800x600 at 640,100.
export async function startTwoMonitors(context) {
  const folder = temporaryFolder(context);
  const child = startProgram(
    context,
    'Xorg',
    [
      ...['-displayfd', '3', '-config', path.join(root, 'tests', 'rig', 'dummy_xorg.conf'), '-logfile', path.join(folder, 'xorg.log')],
      ...['-nolisten', 'tcp', '-noreset', '-novtswitch', '-sharevts'],
    ],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] },
  );
  let number = '';
  child.stdio[3].setEncoding('utf8').on('data', (text) => (number += text));
  await waitUntil(() => number.endsWith('\n') || child.exitCode !== null, 'the start of Xorg');
  assert.equal(child.exitCode, null, 'Xorg ended at once');
  const display = `:${number.trim()}`;
  const env = { ...environmentWithoutDesktop(), DISPLAY: display };
  const tool = (command, ...args) => runTool(command, args, { env, encoding: 'utf8' });
  tool('xrandr', '--addmode', 'DUMMY1', '800x600');
  tool('xrandr', '--output', 'DUMMY0', '--mode', '640x480', '--pos', '0x0');
  tool('xrandr', '--output', 'DUMMY1', '--mode', '800x600', '--pos', '640x100');
  tool('xsetroot', '-solid', '#285aa0');
  return { display, tool, end: () => { child.kill('SIGKILL'); return child.ended; } };
}

// A private desktop with a portal: `env` leads to it, `tell` gives it a command and returns its
// answer (tests/rig/portal_desktop.cpp).
const portalProgram = path.join(root, 'build', 'dev', 'tests', 'rig', 'rig_portal_desktop');
export const skipWithoutPortal =
  skipWithout('dbus-daemon', 'pipewire', 'wireplumber', 'pw-cli') ||
  (!existsSync('/usr/libexec/xdg-desktop-portal') && 'not installed here: xdg-desktop-portal') ||
  (!existsSync(portalProgram) && 'rig_portal_desktop is not built: cmake --build --preset dev');

export async function startPortalDesktop() {
  const child = spawn(portalProgram, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const ended = new Promise((resolve) => child.on('close', resolve));
  const { value, done } = await lines.next();
  assert.ok(!done, 'the desktop came up');
  return {
    env: JSON.parse(value),
    async tell(command) {
      child.stdin.write(`${command}\n`);
      const answer = (await lines.next()).value;
      assert.match(answer ?? 'nothing', /^ok/, command);
      return answer.slice(3);
    },
    async end() {
      child.stdin.end();
      await ended;
    },
  };
}

// Debian's Chromium, without a window, that loads nothing by itself.
export async function launchBrowser(context) {
  const { chromium } = await import('playwright-core');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  context.after(() => browser.close());
  return browser;
}

// An XWD file of 32-bit little-endian pixels, open: where its pixels begin, and a line's length.
function openScreen(file) {
  const descriptor = openSync(file, 'r+');
  const header = Buffer.alloc(100);
  readSync(descriptor, header, 0, header.length, 0);
  const field = (index) => header.readUInt32BE(index * 4);
  const [headerSize, height, bitsPerPixel, bytesPerLine, colours] = [0, 5, 11, 12, 19].map(field);
  assert.equal(bitsPerPixel, 32);
  return { descriptor, begin: headerSize + colours * 12, bytesPerLine, bytes: bytesPerLine * height };
}

// Fills a rectangle of it, in place.
function paint(file, [red, green, blue], { x, y, width, height }) {
  const { descriptor, begin, bytesPerLine } = openScreen(file);
  const row = Buffer.alloc(width * 4, Buffer.from([blue, green, red, 0]));
  for (let line = y; line < y + height; ++line) {
    writeSync(descriptor, row, 0, row.length, begin + line * bytesPerLine + x * 4);
  }
  closeSync(descriptor);
}

function paintNoise(file) {
  const { descriptor, begin, bytes } = openScreen(file);
  writeSync(descriptor, randomBytes(bytes), 0, bytes, begin);
  closeSync(descriptor);
}

// A private session bus that starts no services by itself.
export async function startBus(context) {
  const folder = temporaryFolder(context);
  const configuration = path.join(folder, 'bus.conf');
  writeFileSync(
    configuration,
    `<busconfig>
       <type>session</type>
       <listen>unix:path=${folder}/bus</listen>
       <auth>EXTERNAL</auth>
       <policy context="default">
         <allow send_destination="*" eavesdrop="true"/>
         <allow eavesdrop="true"/>
         <allow own="*"/>
       </policy>
     </busconfig>`,
  );
  const child = startProgram(context, 'dbus-daemon', [
    `--config-file=${configuration}`,
    '--nofork',
    '--print-address=1',
  ]);
  await waitUntil(() => child.output.stdout.includes('\n'), 'the start of dbus-daemon');
  return { address: child.output.stdout.trim() };
}

function runTool(command, args, options) {
  const result = spawnSync(command, args, { maxBuffer: 1 << 30, ...options });
  assert.equal(result.status, 0, `${command} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

// What ffprobe says of a file: its video stream with the frames counted, and its format.
export function probeVideo(file) {
  const text = runTool('ffprobe', [
    ...['-v', 'error', '-of', 'json', '-count_frames', '-select_streams', 'v'],
    ...['-show_streams', '-show_format', `file:${file}`],
  ]);
  const { streams, format } = JSON.parse(text);
  assert.equal(streams.length, 1, 'one video stream');
  return { ...streams[0], frames: Number(streams[0].nb_read_frames), format };
}

// One decoded frame's colour at a point: [red, green, blue].
export function colourAt(file, { x, y, frame = 0 }) {
  const pixels = runTool('ffmpeg', [
    ...['-v', 'error', '-i', `file:${file}`],
    ...['-vf', `select=eq(n\\,${frame}),format=rgb24,crop=2:2:${x}:${y}`, '-frames:v', '1'],
    ...['-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
  ]);
  return [...pixels.subarray(0, 3)];
}

// Decodes everything; fails when anything in the file is broken.
export function decodeAll(file) {
  const result = spawnSync('ffmpeg', ['-v', 'error', '-i', `file:${file}`, '-f', 'null', '-']);
  assert.equal(result.status, 0, String(result.stderr));
  assert.equal(String(result.stderr), '');
}

// A whole film of some pictures.
export function assertPlayable(file, atLeast = 1) {
  decodeAll(file);
  const { frames } = probeVideo(file);
  assert.ok(frames >= atLeast, `${frames} frames`);
}

// What a process holds: descriptors, threads, resident memory in KiB.
export function processUsage(pid = process.pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)[1]);
  return {
    descriptors: readdirSync(`/proc/${pid}/fd`).length,
    threads: field('Threads'),
    residentKib: field('VmRSS'),
  };
}

// The SysV shared-memory segments that a process made or last used.
export function sharedMemorySegments(pid = process.pid) {
  return readFileSync('/proc/sysvipc/shm', 'utf8')
    .split('\n')
    .slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((columns) => columns[4] === String(pid)).length;
}
