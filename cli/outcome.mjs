// How a command ends: the exit codes, and errors as people read them.
import { err, invocation } from './terminal.mjs';

export const exitCodes = { done: 0, failed: 1, usage: 2, noSession: 3, missing: 4 };

// A failure that was foreseen: shown without a stack.
export class CommandError extends Error {
  constructor(message, { exitCode = exitCodes.failed, hint } = {}) {
    super(message);
    this.exitCode = exitCode;
    this.hint = hint;
  }
}

export const usageError = (message, hint) =>
  new CommandError(message, { exitCode: exitCodes.usage, hint });

// What to do about the messages that users meet most; docs/troubleshooting.md has all.
const hints = [
  [/^MediaRecorder\.node isn't built/, 'run "npm rebuild @pelora/media-recorder"'],
  [
    /^No supported Linux desktop session/,
    'run this inside a desktop session; over SSH, name the display first: export DISPLAY=:0',
  ],
  [/xdg-desktop-portal/, 'sudo apt-get install xdg-desktop-portal and the portal of your desktop ' +
    '(xdg-desktop-portal-gnome, -kde or -wlr), then log in again'],
  [/XOpenDisplay failed/, 'is DISPLAY right, and may this user connect to it (xhost, XAUTHORITY)?'],
  [/^PELORA_LINUX_SESSION/, 'unset PELORA_LINUX_SESSION lets the session be detected'],
  [/avcodec_find_encoder_by_name\(libx264\)/, 'install an FFmpeg with libx264: sudo apt-get install libavcodec-extra'],
  [/Screencast canceled|no PipeWire streams|open_pipewire_remote failed|^portal session start failed/, 'nothing was shared; run it again and choose a source in the dialog'],
  [/found zero X11 windows/, 'the whole screen is black and has no window: blank, locked, or an empty virtual screen ' +
    "(start Xvfb with -noreset; then xsetroot -solid '#406080' gives it a colour that stays)"],
  [/^avcodec_open2 failed for video/, 'the encoder refuses this size or rate: a smaller --width or --fps helps'],
  [/^avio_open/, 'can the output folder be written to?'],
];

export function hintFor(message) {
  return hints.find(([pattern]) => pattern.test(message))?.[1];
}

// Says what went wrong on standard error, and gives the exit code.
export function report(error) {
  const message = error instanceof Error ? error.message : String(error);
  console.error(`${err.red('media-recorder:')} ${message}`);
  const hint = (error.hint ?? hintFor(message))?.replaceAll('"media-recorder ', `"${invocation()} `);
  if (hint) {
    console.error(`${err.dim('hint:')} ${hint}`);
  }
  return error.exitCode ?? exitCodes.failed;
}
