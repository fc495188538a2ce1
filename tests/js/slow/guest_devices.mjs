// Runs in the virtual machine, for cli_devices.test.mjs: plugs in a keyboard and a camera, and uses
// the command line as a user would. Leaves its files and what was said in the folder of its argument.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

// A failed step must not leave the machine waiting for what was started.
process.on('uncaughtException', (error) => {
  console.error(error);
  process.exit(1);
});
const step = (what) => console.log(`${process.uptime().toFixed(1)} s: ${what}`);

const folder = process.argv[2];
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const said = {};

function must(command, ...args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${result.stderr}`);
}
async function until(condition, what) {
  const deadline = Date.now() + 60000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`${what} didn't happen`);
    await sleep(50);
  }
}
const cliArguments = (args) => [path.join(root, 'cli', 'media-recorder.mjs'), ...args];
function run(name, args, prefix = []) {
  const [command, ...rest] = [...prefix, process.execPath, ...cliArguments(args)];
  const { status, stdout, stderr } = spawnSync(command, rest, { encoding: 'utf8' });
  said[name] = { status, stdout, stderr };
  step(name);
}

must('modprobe', '-a', 'evdev', 'uinput');
must('modprobe', 'vivid', 'n_devs=1', 'node_types=0x1', 'num_inputs=1', 'input_types=0x0');
const keyboard = spawn('/usr/bin/python3', [path.join(root, 'tests', 'rig', 'guest', 'type_keys.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
const keyboardSays = createInterface({ input: keyboard.stdout })[Symbol.asyncIterator]();
if ((await keyboardSays.next()).done) throw new Error('no keyboard');
step('the keyboard is there');
const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '320x240x24', '-nolisten', 'tcp', '-noreset', '-ac', '-extension', 'GLX'],
  { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
let display = '';
server.stdio[3].setEncoding('utf8').on('data', (text) => (display += text));
await until(() => display.endsWith('\n'), 'the start of Xvfb');
Object.assign(process.env, { DISPLAY: `:${display.trim()}`, NO_COLOR: '1' });
step('the desktop is there');
must('xsetroot', '-solid', '#285aa0');

run('list', ['list', '--json']);
run('doctor', ['doctor', '--json']);
// Somebody who is in no group.
run('doctorOfNobody', ['doctor', '--json'], ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups']);

const [screen, camera, events] = ['screen.mp4', 'camera.mp4', 'events.json'].map((name) => path.join(folder, name));
// Records, and has something typed meanwhile.
async function recordTyping(name, files, args, prefix = []) {
  const [command, ...rest] = [...prefix, process.execPath, ...cliArguments(['record', '--keys', '--fps', '4', ...args])];
  const recording = spawn(command, rest);
  const heard = { stdout: '', stderr: '' };
  said[name] = heard;
  recording.stdout.setEncoding('utf8').on('data', (text) => (heard.stdout += text));
  recording.stderr.setEncoding('utf8').on('data', (text) => (heard.stderr += text));
  const recorded = new Promise((resolve) => recording.on('close', resolve));
  const begun = (file) => (statSync(file, { throwIfNoEntry: false })?.size ?? 0) > 0 || recording.exitCode !== null;
  await until(() => files.every(begun), 'the recording');
  step('recording');
  await sleep(2000);
  keyboard.stdin.write('\n');
  await keyboardSays.next();
  await sleep(2000);
  recording.kill('SIGTERM');
  heard.status = await recorded;
  step(name);
}
await recordTyping('record', [screen, camera], ['--events', events, '--camera', '/dev/video0', '--camera-output', camera, screen]);
run('review', ['review', screen, events]);

// Another program has the camera for as long as this is recorded.
const holder = spawn('v4l2-ctl', ['-d', '/dev/video0', '--stream-mmap', '--stream-count=100000', '--stream-to=/dev/null']);
let held = '';
for (const stream of [holder.stdout, holder.stderr]) stream.setEncoding('utf8').on('data', (text) => (held += text));
await until(() => held.includes('<') || holder.exitCode !== null, 'the other program');
run('busyCamera', ['record', '--camera', '/dev/video0', '--camera-output', path.join(folder, 'none.mp4'), '--fps', '4', '--duration', '0.2',
  path.join(folder, 'beside.mp4')]);
holder.kill();

// The devices as udev leaves them, and somebody who may read them only after doing what they are told.
must('groupadd', '--system', '--force', 'input');
must('chgrp', '-R', 'input', '/dev/input');
must('chmod', '-R', 'g+rw', '/dev/input');
must('useradd', '--create-home', 'somebody');
// With the groups of this moment, as after a login.
const somebody = ['setpriv', '--reuid=somebody', '--regid=somebody', '--init-groups', 'env', 'HOME=/home/somebody'];
const theirs = ['a.mp4', 'a.json'].map((name) => path.join('/home/somebody', name));
run('keysRefused', ['record', '--keys', '--events', theirs[1], '--duration', '1', theirs[0]], somebody);
const [, remedy] = /^hint: (sudo usermod [^#]*)/m.exec(said.keysRefused.stderr) ?? [];
must('sh', '-ec', `sudo() { "$@"; }; USER=somebody; ${remedy ?? 'echo "no remedy" >&2; exit 1'}`);
await recordTyping('keysAllowed', [theirs[0]], ['--events', theirs[1], theirs[0]], somebody);
said.theirKeys = JSON.parse(readFileSync(theirs[1], 'utf8')).keys;

keyboard.stdin.end();
server.kill();
writeFileSync(path.join(folder, 'said.json'), JSON.stringify(said));
process.exit(0);
