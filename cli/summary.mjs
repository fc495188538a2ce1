// What a recording came to: for people, and as JSON for programs.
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

function pausedMs(pauses, untilMs) {
  return pauses.reduce(
    (sum, { startMs, endMs }) => sum + Math.max(0, Math.min(endMs ?? untilMs, untilMs) - startMs), 0);
}

// Frames a second that were managed, where they were clearly too few.
export function tooSlow({ startedMs, stoppedMs, pauses }, { seconds }, fps) {
  const lived = (stoppedMs - startedMs - pausedMs(pauses, stoppedMs)) / 1000;
  return lived > 1 && seconds < lived * 0.85 ? Number(((seconds / lived) * fps).toFixed(1)) : undefined;
}

export function warnIfSlow(managed, fps) {
  if (managed !== undefined) {
    console.error(err.yellow(`This machine managed ${managed} of ${fps} frames a second: the file plays ` +
      `faster than life. ${remedy}`));
  }
}

const remedy = 'Choose a faster --preset, or a smaller --fps or --width.';

// Whether so many pictures were late that somebody sees it: one in a hundred is no news.
export const manyLate = (pictures, due) => pictures > 3 && pictures > due / 50;

// What a machine that was late did to a recording of so many pictures; undefined where nobody notices.
export function lateWords(late, pictures) {
  const { pictures: cameLate = 0, skippedPictures: leftOut = 0, soundDroppedMs = 0 } = late ?? {};
  const parts = [
    manyLate(cameLate, pictures) && `${cameLate} of ${pictures} pictures came late`,
    manyLate(leftOut, pictures + leftOut) && `${leftOut} of ${pictures + leftOut} pictures were left out`,
    soundDroppedMs >= 1 && `${(soundDroppedMs / 1000).toFixed(2)} s of sound were lost`,
  ].filter(Boolean);
  return parts.length > 0 ? `The machine didn't keep up: ${parts.join(', ')}. ${remedy}` : undefined;
}

// One file of the result, as JSON.
export const fileFacts = (file, facts, extra = {}) => ({
  file,
  complete: facts !== undefined,
  ...(facts && { bytes: facts.bytes, seconds: facts.seconds, video: facts.video, audio: facts.audio }),
  ...extra,
});
