// Compiled, never run: what `require` of the promises offers.
import promises = require('@pelora/media-recorder/promises');
import { record, type Recording } from '@pelora/media-recorder/promises';

async function once(): Promise<number> {
  const recording: Recording = await record({ file: 'a.mp4' });
  await recording.finished.catch((error: promises.RecorderError) => error.code);
  return recording.elapsed + recording.fileSize;
}

// @ts-expect-error there is no default export for require
promises.default;

export = once;
