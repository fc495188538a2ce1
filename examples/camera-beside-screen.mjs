// Records the first camera into a file beside the screen's:
// node camera-beside-screen.mjs [screen file] [camera file] [seconds]
import { record, sources } from '@pelora/media-recorder/promises';
import { setTimeout as sleep } from 'node:timers/promises';

const [file = 'screen.mp4', cameraFile = 'camera.mp4', seconds = '5'] = process.argv.slice(2);
try {
  const [device] = await sources.cameras();
  if (device === undefined) {
    throw new Error('there is no camera that this user may open');
  }
  const recording = await record({ file, camera: { device, file: cameraFile } });
  // The screen's recording goes on without it.
  recording.on('warning', (error) => console.error(error.message));
  await Promise.race([sleep(Number(seconds) * 1000, undefined, { ref: false }), recording.finished]);
  const { camera } = await recording.stop();
  console.log(`recorded ${recording.file}${camera?.error ? '' : ` and ${device.title} to ${camera?.file}`}`);
} catch (/** @type {any} */ error) {
  console.error(error.message);
  process.exitCode = 1;
}
