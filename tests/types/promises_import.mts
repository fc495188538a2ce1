// Compiled, never run: what `import` of the promises offers, and what it refuses.
import {
  RecorderError,
  Recording,
  errorCodes,
  permissions,
  record,
  session,
  sources,
  type CaptureArea,
  type ErrorCode,
  type RecordingResult,
  type Sound,
} from '@pelora/media-recorder/promises';

const controller = new AbortController();
const recording: Recording = await record({
  file: new URL('file:///tmp/a.mp4'), monitor: 0, audio: 'desktop', fps: 30, keys: true, signal: controller.signal,
});
recording.on('failed', (error) => {
  const code: ErrorCode = error.code;
  const entries: number = error.tracked?.movement.length ?? 0;
  return [code, entries, error.playable === true];
});
recording.once('late', ({ pictures, worstMs, soundDroppedMs, skippedPictures }) =>
  pictures + worstMs + soundDroppedMs + skippedPictures).on('paused', () => {});
await recording.pause();
await recording.resume();
const { file, startedAt, movement, clicks, keys }: RecordingResult = await recording.stop();
const when: Date | undefined = startedAt === undefined ? undefined : new Date(startedAt);
await recording[Symbol.asyncDispose]();

await record({ file: 'a.mp4', window: 'Terminal', camera: { device: '/dev/video0', file: 'c.mp4' } });
await record({ file: 'a.mp4', monitor: (await sources.monitors())[0] ?? 0, audio: (await sources.inputs())[0] ?? false });
await record({
  file: 'a.mp4', cursor: true, area: { x: 0, y: 0, width: 640, height: 480 }, preset: 'veryfast', crf: 18, overload: 'skip',
  audio: ['desktop', { path: 'microphone', gain: 6 }, (await sources.inputs())[0] ?? 'microphone'],
  camera: { path: '/dev/video0', file: 'c.mp4', width: 1280, height: 720, fps: 30 }, cameraPauses: true,
});
const area: CaptureArea = { x: 0, y: 0, width: 2, height: 2 };
const sound: Sound = { path: 'desktop', gain: -3 };
await record({ file: 'a.mp4', area, audio: sound });
const picked = await sources.pick('window');
const allowed: boolean = (await permissions()).microphone;
const kind: 'x11' | 'wayland-portal' = session();

// @ts-expect-error the file is required
await record({ monitor: 0 });
// @ts-expect-error nothing is coerced
await record({ file: 'a.mp4', fps: '30' });
// @ts-expect-error a camera needs a file of its own
await record({ file: 'a.mp4', camera: { device: 0 } });
// @ts-expect-error no such preset
await record({ file: 'a.mp4', preset: 'quick' });
// @ts-expect-error an area has a size
await record({ file: 'a.mp4', area: { x: 0, y: 0 } });
// @ts-expect-error late or skip
await record({ file: 'a.mp4', overload: 'drop' });
// @ts-expect-error a level needs a device
await record({ file: 'a.mp4', audio: [{ gain: 3 }] });
// @ts-expect-error no such event
recording.on('ended', () => {});
// @ts-expect-error made by record() alone
new Recording();
// @ts-expect-error read only
recording.file = 'b.mp4';

export { RecorderError, allowed, clicks, errorCodes, file, keys, kind, movement, picked, when };
