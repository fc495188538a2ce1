// What a recording came to: for people, and as JSON for programs.
import { pausedMs } from './capture.mjs';
import { formatSize } from './table.mjs';
import { err, out } from './terminal.mjs';

export function printFacts(file, { bytes, seconds, video, audio }) {
  console.log(`${out.green('\u2713')} ${out.bold(file)}  ${seconds.toFixed(2)} s, ${formatSize(bytes)}`);
  if (video) {
    const profile = video.profile ? ` (${video.profile})` : '';
    console.log(`  video: ${video.codec}${profile}, ${video.width}x${video.height}, ` +
      `${Number(video.fps.toFixed(2))} frames/s, ${video.frames} frames`);
  }
  console.log(audio
    ? `  audio: ${audio.codec}, ${audio.sampleRate} Hz, channels: ${audio.channels}`
    : out.dim('  audio: none'));
}

// Frames a second that were managed, where they were clearly too few.
export function tooSlow({ startedMs, stoppedMs, pauses }, { seconds }, fps) {
  const lived = (stoppedMs - startedMs - pausedMs(pauses, stoppedMs)) / 1000;
  return lived > 1 && seconds < lived * 0.85 ? Number(((seconds / lived) * fps).toFixed(1)) : undefined;
}

export function warnIfSlow(managed, fps) {
  if (managed !== undefined) {
    console.error(err.yellow(`This machine managed ${managed} of ${fps} frames a second: the file plays ` +
      'faster than life. Choose a smaller --fps or --width.'));
  }
}

export function warnIfLate(late) {
  if (!late?.pictures && !late?.soundMs) return;
  const parts = [late.pictures > 0 && `${late.pictures} pictures came late`,
    late.soundMs > 0 && `${(late.soundMs / 1000).toFixed(1)} s of sound were lost`];
  console.error(err.yellow(`The machine didn't keep up: ${parts.filter(Boolean).join(', ')}. Choose a smaller --fps or --width.`));
}

// One file of the result, as JSON.
export const fileFacts = (file, facts, extra = {}) => ({
  file,
  complete: facts !== undefined,
  ...(facts && { bytes: facts.bytes, seconds: facts.seconds, video: facts.video, audio: facts.audio }),
  ...extra,
});
