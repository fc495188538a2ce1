// The command line with a real keyboard and camera of a kernel, in the virtual machine. A minute or
// more, as its processor is emulated: npm run test:slow.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { decodeAll, probeVideo, root, skipWithout, skipWithoutBuild, startProgram, temporaryFolder } from '../rig.mjs';

const skip = skipWithoutBuild || skipWithout('qemu-system-x86_64', 'busybox', 'Xvfb', 'xsetroot', 'ffprobe', 'setpriv', 'v4l2-ctl');

test('keys and a camera: list, doctor, record and review', { skip, timeout: 450000 }, async (context) => {
  const folder = temporaryFolder(context);
  const guest = startProgram(context, path.join(root, 'tests', 'rig', 'guest', 'run'), ['--timeout', '400', '--writable', folder,
    process.execPath, path.join(root, 'tests', 'js', 'slow', 'guest_devices.mjs'), folder]);
  const { status, stdout, stderr } = await guest.ended;
  if (status === 77) {
    context.skip(stderr.trim());
    return;
  }
  assert.equal(status, 0, stdout + stderr);
  const said = JSON.parse(readFileSync(path.join(folder, 'said.json'), 'utf8'));
  const checks = ({ stdout: text }) => Object.fromEntries(JSON.parse(text).map((check) => [check.name, check]));

  const { cameras, permissions } = JSON.parse(said.list.stdout);
  assert.deepEqual(cameras.map((camera) => camera.path), ['/dev/video0']);
  assert.deepEqual([permissions.camera, permissions.inputMonitoring], [true, true]);

  const mine = checks(said.doctor);
  assert.deepEqual([said.doctor.status, mine.input.state, mine.camera.state, mine.encoder.state], [0, 'ok', 'ok', 'ok']);
  const nobodys = checks(said.doctorOfNobody);
  assert.equal(said.doctorOfNobody.status, 0);
  assert.match(nobodys.input.remedy, /^sudo usermod -aG input "\$USER"/);
  assert.match(nobodys.camera.remedy, /^sudo usermod -aG video "\$USER"/);

  assert.equal(said.record.status, 0, said.record.stderr);
  const [screen, camera] = ['screen.mp4', 'camera.mp4'].map((name) => path.join(folder, name));
  [screen, camera].forEach(decodeAll);
  assert.equal(probeVideo(screen).width, 320);
  const { width, height, frames } = probeVideo(camera);
  assert.ok(frames >= 2, `${frames} frames`);
  // At most 4 a second: the emulated machine may miss one.
  assert.match(said.record.stdout, new RegExp(`${width}x${height}, [34](\\.\\d+)? frames/s, ${frames} frames`));

  const { keys } = JSON.parse(readFileSync(path.join(folder, 'events.json'), 'utf8'));
  const typed = [[29, true], [31, true], [31, false], [29, false], [30, true], [30, false]];
  assert.deepEqual(keys.map(({ vkCode, keyDown }) => [vkCode, keyDown]), typed);
  assert.equal(said.review.status, 0, said.review.stderr);
  assert.match(said.review.stdout, /0 clicks, 2 keys/);
  const page = readFileSync(path.join(folder, 'screen.review.html'), 'utf8');
  const data = JSON.parse(/<script type="application\/json" id="data">(.*?)<\/script>/s.exec(page)[1]);
  assert.deepEqual(data.keys.map(({ text }) => text), ['Ctrl + S', 'a']);

  // A camera's film without a picture is a failure, and the screen's is whole.
  assert.equal(said.busyCamera.status, 1);
  assert.match(said.busyCamera.stderr, /none\.mp4 can't be played\.\n[^]*media-recorder: the camera gave no picture before the recording ended\n/);
  decodeAll(path.join(folder, 'beside.mp4'));

  assert.equal(said.keysRefused.status, 1);
  assert.match(said.keysRefused.stderr, /^media-recorder: keys can't be noted: this user may not read \/dev\/input\nhint: sudo usermod -aG input "\$USER" {3}#/);
  assert.equal(said.keysAllowed.status, 0, said.keysAllowed.stderr);
  assert.deepEqual(said.theirKeys.map(({ vkCode, keyDown }) => [vkCode, keyDown]), typed);
});
