// Compiled, never run: what `require` of the promises offers.
import promises = require('@pelora/media-recorder/promises');
import { record, type Recording } from '@pelora/media-recorder/promises';

async function once(): Promise<number> {
  const sound: promises.Sound = { path: 'microphone', gain: 3 };
  const recording: Recording = await record({ file: 'a.mp4', preset: 'superfast', crf: 20, audio: ['desktop', sound] });
  await recording.finished.catch((error: promises.RecorderError) => error.code);
  return recording.elapsed + recording.fileSize;
}

// @ts-expect-error there is no default export for require
promises.default;

export = once;
