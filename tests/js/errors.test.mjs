// The codes of errors: one for every message, and the right one for those that programs ask for.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { refusals, sources, thrownMessages } from './messages.mjs';
import { root } from './rig.mjs';

const { RecorderError, codeOf, codes } = createRequire(import.meta.url)(path.join(root, 'lib', 'errors.js'));
const other = 'ERR_RECORDING_FAILED';

function detectionMessages() {
  const code = sources('src/detection', /detect_session_environment\.cpp$/);
  return [...code.matchAll(/"([^"\n]*)"/g)].map(([, text]) => text).filter((text) => text.includes(' '));
}

test('every message of the sources has a code of its own kind', () => {
  const messages = [...thrownMessages(), ...refusals(), ...detectionMessages()]
    .filter((text) => !/with an unknown error$/.test(text))
    .map((text) => text.replace(/^\?/, 'aFunction').replaceAll('?', 'x'));
  assert.ok(messages.length > 300, `${messages.length} messages`);
  assert.deepEqual(messages.filter((text) => codeOf(text) === other), []);
});

for (const [code, ...messages] of [
  ['ERR_NO_SESSION', 'No supported Linux desktop session detected; require Wayland with xdg-desktop-portal or X11 with DISPLAY',
    'DISPLAY is set but XOpenDisplay failed; verify X11 connectivity', 'XOpenDisplay failed', 'X server connection lost',
    'PELORA_LINUX_SESSION must be x11 or wayland-portal',
    'WAYLAND_DISPLAY is set but xdg-desktop-portal is not available; install and start xdg-desktop-portal with a desktop implementation'],
  ['ERR_NOT_BUILT', 'MediaRecorder.node isn\'t built; run "npm rebuild @pelora/media-recorder"',
    'MediaRecorder.node can\'t be found from inside a bundle; name @pelora/media-recorder as external in the bundler\'s settings',
    'libportal.so.1: cannot open shared object file: No such file or directory',
    '/a/MediaRecorder.node: file too short; it doesn\'t belong to this system: run "npm rebuild @pelora/media-recorder"',
    'recording writer could not be started: none of libavcodec.so.61, libavcodec.so.59 can be opened; install FFmpeg\'s libraries ' +
      '(sudo apt-get install ffmpeg), or, if they are of another generation, run "npm rebuild @pelora/media-recorder"'],
  ['ERR_BUSY', 'startRecording called while already recording', 'cannot reselect portal source while recording'],
  ['ERR_NOT_RECORDING', 'ScreenRecorder.stop called while not recording', 'ScreenRecorder.pause called while not recording'],
  ['ERR_CANCELLED', 'xdp_session_start_finish failed: Screencast canceled', 'portal screencast session returned no PipeWire streams'],
  ['ERR_SOURCE_GONE', 'X11 composite capture error 3: BadWindow (invalid Window parameter)',
    'X11WindowFrameSource window is not available', 'monitor output is not connected',
    'ScreenRecorder frame source failed to grab frame', 'PipeWire portal stream error: no target node available',
    'setMonitorSource portal stream node id is not in active session'],
  ['ERR_NO_SOURCE', 'startRecording requires monitor source via setMonitorSource',
    'startRecording requires portal session; call setMonitorSource first'],
  ['ERR_BLACK', 'X11 capture returned black frames (compositor-backed desktop). Use Wayland portal capture or an Xorg session with direct framebuffer access',
    'X11 stacked window capture found zero X11 windows; this session may be Wayland-only. Try Wayland portal capture instead of PELORA_LINUX_SESSION=x11'],
  ['ERR_UNSUPPORTED', 'Area capture is not supported on Linux', 'XShm extension is required for X11 screen capture',
    'PipeWireFrameSource portal stream offers DMA-BUF pictures only', 'PipeWireFrameSource portal stream offers no 8-bit RGB format'],
  ['ERR_FILE', 'avio_open failed', 'av_write_trailer failed', 'av_interleaved_write_frame failed for video', 'avformat_write_header failed',
    'startRecording requires outputPath without NUL', 'startRecording requires another outputPath than the camera\'s'],
  ['ERR_ENCODER', 'avcodec_open2 failed for video encoder libx264: Invalid argument',
    'avcodec_find_encoder_by_name(libx264) failed; install FFmpeg with libx264 (e.g. sudo apt install libx264-dev libavcodec-dev ffmpeg)'],
  ['ERR_AUDIO', 'PipeWireAudioCapture timed out waiting for stream', 'pw_context_connect failed for audio capture',
    'audio device path must start with pipewire-audio:'],
  ['ERR_CAMERA', 'camera recording failed: open failed for camera device: /dev/video0: Permission denied',
    'camera recording failed: avio_open failed'],
  ['ERR_INPUT', 'opendir failed for /dev/input'],
  ['ERR_PORTAL', 'portal session create failed: x', 'xdp_portal_new failed'],
  ['ERR_X11', 'X11 overlay error 2: BadValue (integer parameter out of range for operation)'],
  ['ERR_INVALID_ARGUMENT', 'A string was expected', 'startRecording requires outputPath, fps, width', 'ScreenRecorder.start requires fps > 0'],
  ['ERR_SYSTEM', 'clock_gettime(CLOCK_MONOTONIC) failed', 'Resource temporarily unavailable'],
  [other, 'screen recording failed with an unknown error', ''],
]) {
  test(`${code} is what it says`, () => {
    assert.deepEqual(messages.filter((message) => codeOf(message) !== code).map((message) => [message, codeOf(message)]), []);
  });
}

test('the types name the same codes', () => {
  const types = readFileSync(path.join(root, 'lib', 'promises.d.ts'), 'utf8');
  const union = /export type ErrorCode =([^;]*);/.exec(types)[1];
  assert.deepEqual([...union.matchAll(/'(\w+)'/g)].map(([, code]) => code).sort(), [...codes].sort());
  for (const code of codes) {
    assert.ok(types.includes(`\`${code}\``), `${code} isn't explained`);
  }
});

test('an error of ours is passed on, anybody else\'s becomes the cause', () => {
  const theirs = new TypeError('avio_open failed\nmore');
  const ours = RecorderError.from(theirs, { file: 'a.mp4' });
  assert.deepEqual([ours.message, ours.code, ours.cause, ours.file], ['avio_open failed', 'ERR_FILE', theirs, 'a.mp4']);
  assert.ok(ours instanceof Error);
  assert.equal(RecorderError.from(ours, { playable: true }), ours);
  assert.equal(ours.playable, true);
  assert.equal(RecorderError.from('text').cause.message, 'text');
});
