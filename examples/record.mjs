// Records the first monitor, or on Wayland what the user shares: node record.mjs [file] [seconds]
import { record } from '@pelora/media-recorder/promises';
import { setTimeout as sleep } from 'node:timers/promises';

const [file = 'recording.mp4', seconds = '5'] = process.argv.slice(2);
try {
  const recording = await record({ file, fps: 30, width: 1920 });
  // A recording may end earlier: the user closes the window, stops sharing, or the disk is full.
  await Promise.race([sleep(Number(seconds) * 1000, undefined, { ref: false }), recording.finished]);
  const { file: path, clicks } = await recording.stop();
  console.log(`recorded ${path}, ${clicks.length} clicks`);
} catch (/** @type {any} */ error) {
  console.error(`${error.code}: ${error.message}${error.playable ? '; the file plays up to there' : ''}`);
  process.exitCode = 1;
}
