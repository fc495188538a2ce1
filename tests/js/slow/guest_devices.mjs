// Runs in the virtual machine, for cli_devices.test.mjs: plugs in a keyboard and a camera, and uses
// the command line as a user would. Leaves its files and what was said in the folder of its argument.
import { spawn, spawnSync } from 'node:child_process';
import { statSync, writeFileSync } from 'node:fs';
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
const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '320x240x24', '-nolisten', 'tcp', '-noreset', '-extension', 'GLX'],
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
const recording = spawn(process.execPath, cliArguments(['record', '--keys', '--events', events, '--camera', '/dev/video0',
  '--camera-output', camera, '--fps', '4', screen]));
said.record = { stdout: '', stderr: '' };
recording.stdout.setEncoding('utf8').on('data', (text) => (said.record.stdout += text));
recording.stderr.setEncoding('utf8').on('data', (text) => (said.record.stderr += text));
const recorded = new Promise((resolve) => recording.on('close', resolve));
const begun = (file) => (statSync(file, { throwIfNoEntry: false })?.size ?? 0) > 0 || recording.exitCode !== null;
await until(() => begun(screen) && begun(camera), 'the recording');
step('recording');
await sleep(2000);
keyboard.stdin.write('\n');
await keyboardSays.next();
await sleep(2000);
recording.kill('SIGTERM');
said.record.status = await recorded;
run('review', ['review', screen, events]);

keyboard.stdin.end('\n');
server.kill();
writeFileSync(path.join(folder, 'said.json'), JSON.stringify(said));
process.exit(0);
