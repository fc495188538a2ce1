// A camera recorded in a host like Electron, in the virtual machine: npm run test:slow.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { decodeAll, probeVideo, root, skipWithout, skipWithoutBuild, startProgram, temporaryFolder } from '../rig.mjs';

const skip = skipWithoutBuild || skipWithout('qemu-system-x86_64', 'busybox', 'Xvfb', 'xsetroot', 'ffprobe');

test('a camera in a host with an FFmpeg of its own', { skip, timeout: 450000 }, async (context) => {
  const host = spawnSync(path.join(root, 'tests', 'rig', 'electron_host', 'make'), { encoding: 'utf8' });
  if (host.status === 77) {
    context.skip(host.stderr.trim());
    return;
  }
  assert.equal(host.status, 0, host.stderr);
  const folder = temporaryFolder(context);
  const { status, stdout, stderr } = await startProgram(context, path.join(root, 'tests', 'rig', 'guest', 'run'), [
    '--timeout', '400', '--writable', folder,
    process.execPath, path.join(root, 'tests', 'js', 'slow', 'guest_electron_host.mjs'), folder, host.stdout.trim()]).ended;
  if (status === 77) {
    context.skip(stderr.trim());
    return;
  }
  assert.equal(status, 0, stdout + stderr);
  const said = JSON.parse(stdout.slice(stdout.indexOf('{"status"')));
  assert.deepEqual([said.status, said.stdout], [0, `ffmpeg \ncomplete ${path.join(folder, 'screen.mp4')}\n`], said.stderr);
  for (const name of ['camera.mp4', 'screen.mp4']) {
    const file = path.join(folder, name);
    decodeAll(file);
    assert.ok(probeVideo(file).frames >= 2, `${name}: ${probeVideo(file).frames} frames`);
  }
});
