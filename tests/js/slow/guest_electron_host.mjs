// Runs in the virtual machine, for electron_camera.test.mjs: a camera, and a host like Electron that records
// it beside the screen. Leaves the files in the folder of its first argument; the second is the host.
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

// A failed step must not leave the machine waiting for what was started.
process.on('uncaughtException', (error) => {
  console.error(error);
  process.exit(1);
});

const [folder, host] = process.argv.slice(2);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const modprobe = spawnSync('modprobe', ['vivid', 'n_devs=1', 'node_types=0x1', 'num_inputs=1', 'input_types=0x0'], { encoding: 'utf8' });
if (modprobe.status !== 0) throw new Error(modprobe.stderr);
const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '320x240x24', '-nolisten', 'tcp', '-noreset', '-extension', 'GLX'],
  { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
let display = '';
server.stdio[3].setEncoding('utf8').on('data', (text) => (display += text));
while (!display.endsWith('\n')) await sleep(50);
const env = { ...process.env, PELORA_LINUX_DEBUG: '1', DISPLAY: `:${display.trim()}` };
spawnSync('xsetroot', ['-solid', '#285aa0'], { env });

const script = `
  const { readFileSync } = require('fs');
  const recorder = require('@pelora/media-recorder');
  recorder.registerRecordingFailedCallback((text) => { console.log('failed', text); process.exit(1); });
  recorder.registerScreenRecordingStartedCallback(() => {});
  recorder.registerScreenRecordingCompleteCallback((file) => console.log('complete', file));
  const camera = recorder.getCameraDevices()[0];
  recorder.setMonitorSource(recorder.getMonitorDevices()[0].path);
  recorder.setCameraSource(camera.path, ${JSON.stringify(path.join(folder, 'camera.mp4'))}, '', '');
  recorder.startRecording(${JSON.stringify(path.join(folder, 'screen.mp4'))}, 4, 320);
  setTimeout(() => {
    const maps = readFileSync('/proc/self/maps', 'utf8');
    console.log('ffmpeg', [...new Set(maps.match(/lib(av|sw|x264)[^/]*\\.so.*/g) ?? [])].join(' '));
    recorder.stopRecording();
  }, 20000);`;
const { status, stdout, stderr } = spawnSync(host, ['-e', script], {
  cwd: root, encoding: 'utf8', env,
});
console.log(JSON.stringify({ status, stdout, stderr }));
server.kill();
process.exit(0);
