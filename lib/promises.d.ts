/**
 * The recorder as promises and events, above the functions of the main entry: what blocks runs on another
 * thread, sources have the names that people use, errors have codes.
 *
 * ```js
 * const recording = await record({ file: 'a.mp4', audio: 'desktop', keys: true });
 * recording.on('failed', (error) => console.error(error.code, error.message));
 * const { file, startedAt, movement, clicks, keys } = await recording.stop();
 * ```
 *
 * Importing this never fails; where there is no desktop session, the first call rejects with
 * `ERR_NO_SESSION`. There is one recorder in a process: while one of {@link record} and the main entry
 * records, the other is refused (`ERR_BUSY`) and changes nothing. Listeners hear the recordings of their own
 * entry; the source and the camera that the main entry selected are {@link record}'s after it began one. The
 * recording of a worker that ends goes on: the main entry's `stopRecording` ends it, and its listeners hear so.
 */
/// <reference types="node" />
import { EventEmitter } from 'node:events';
import type {
  AudioDevice,
  CameraDevice,
  CaptureArea,
  CursorData,
  KeyboardEntry,
  MonitorDevice,
  PermissionsStatus,
  RecordingOptions,
  WindowDevice,
} from './index.js';

export type {
  AudioDevice,
  CameraDevice,
  CaptureArea,
  ClickType,
  CursorClick,
  CursorData,
  CursorMovement,
  KeyboardEntry,
  MonitorDevice,
  PermissionsStatus,
  Position,
  WindowBounds,
  WindowDevice,
} from './index.js';

/**
 * `'desktop'` is what plays and `'microphone'` what is heard, both on PipeWire's default device, or the first
 * one where that can't be learnt; otherwise a path or an entry of {@link sources.outputs} or
 * {@link sources.inputs}. As an object it may say how much louder it is made: `gain`, decibels from -60 to 60.
 */
export type Sound =
  | 'desktop' | 'microphone' | (string & {})
  | AudioDevice
  | { path: 'desktop' | 'microphone' | (string & {}); gain?: number };

/** What {@link record} takes; another name is refused. */
export interface RecordOptions {
  /** The MP4 file, overwritten if it exists; a path or a `file:` URL. */
  file: string | URL;
  /**
   * The monitor: its place in {@link sources.monitors}, its path or title, or an entry of that list. The
   * first one if neither this nor `window` is given.
   *
   * On Wayland the user chooses: a Share dialog opens, and what they granted is recorded, even if they
   * granted a window. Only a path that {@link sources.pick} led to, and that no recording has used yet, is
   * taken without a dialog.
   */
  monitor?: number | string | MonitorDevice;
  /**
   * In place of a monitor: a window's id, its title, a part of its title that no other window has, or an
   * entry of {@link sources.windows}. On Wayland as for `monitor`.
   */
  window?: number | string | WindowDevice;
  /** The sound: one, or several, which are mixed. None if it is left out. */
  audio?: Sound | Sound[] | false | null;
  /**
   * A camera, recorded into a file of its own: a place in {@link sources.cameras}, a path or an entry; the
   * first one if neither `device` nor `path` is given. Of sizes and rates it takes the nearest that it has.
   */
  camera?: {
    device?: number | string | CameraDevice;
    path?: string;
    file: string | URL;
    width?: number;
    height?: number;
    fps?: number;
  };
  /** Whether the camera's film leaves out the pauses, too; false. */
  cameraPauses?: boolean;
  /** Pictures a second, a whole number; 30. */
  fps?: number;
  /** The largest width of the picture in pixels; as the source has it if left out. */
  width?: number;
  /**
   * Draws the pointer into the pictures; false. On Wayland the desktop is asked to when this opens the Share
   * dialog, and the recording then has no path of the pointer. For what was picked without `cursor` it is drawn
   * here, and there is the path, too.
   */
  cursor?: boolean;
  /** A part of the source, in its own pixels; all of it if left out. */
  area?: CaptureArea;
  /** libx264's preset; `'medium'`. A faster one makes a larger file, and keeps up with 4K on a small machine. */
  preset?: RecordingOptions['preset'];
  /** libx264's constant rate factor, from 0 (lossless, which few browsers and televisions play) to 51; 23. */
  crf?: number;
  /**
   * What becomes of pictures for which the machine has no time: `'late'` takes them late, so that the film
   * plays faster than life; `'skip'` leaves them out, and it lasts as long as life. `'skip'`, other than
   * with `startRecording`.
   */
  overload?: 'late' | 'skip';
  /** Notes the keys, too. Rejects with `ERR_INPUT` where /dev/input can't be looked at. */
  keys?: boolean;
  /** Before the recording runs, prevents it (`ERR_CANCELLED`); afterwards, ends it as `stop()` does. */
  signal?: AbortSignal;
}

/** What is recorded. */
export interface RecordedSource {
  kind: 'monitor' | 'window';
  /** A monitor's path, or a window's id. */
  id: string | number;
  title: string;
}

/** Wall-clock milliseconds. */
export interface Pause {
  startMs: number;
  endMs: number;
}

/** What a recording leaves. Times are wall-clock milliseconds since the Unix epoch. */
export interface RecordingResult extends CursorData {
  /** The absolute path. */
  file: string;
  /** The camera's file, and why it ended early if it did. */
  camera?: { file: string; error?: RecorderError };
  source: RecordedSource;
  /** When the first picture was due; undefined if none was. */
  startedAt: number | undefined;
  endedAt: number;
  pauses: Pause[];
  /** Empty if they weren't asked for. */
  keys: KeyboardEntry[];
}

/**
 * What an error means:
 *
 * - `ERR_NO_SESSION`, `ERR_NOT_BUILT`, `ERR_PLATFORM`: nothing can be recorded here
 * - `ERR_CANCELLED`: the user closed the Share dialog, or the signal was aborted
 * - `ERR_NO_SOURCE`: what was named isn't there, or nothing is shared
 * - `ERR_SOURCE_GONE`: the window was closed, minimised or made smaller, the monitor unplugged, sharing ended
 * - `ERR_BLACK`: the desktop hides its picture, or is black
 * - `ERR_UNSUPPORTED`: this server or desktop can't do that
 * - `ERR_FILE`: the file can't be made or written, or was removed meanwhile; the disk may be full
 * - `ERR_ENCODER`: FFmpeg refused
 * - `ERR_AUDIO`, `ERR_CAMERA`, `ERR_INPUT`: the sound device, the camera, the keyboards
 * - `ERR_X11`, `ERR_PORTAL`, `ERR_PIPEWIRE`, `ERR_SYSTEM`: these refused
 * - `ERR_BUSY`: something is being recorded already
 * - `ERR_NOT_RECORDING`: nothing is; `ERR_STOPPED`: it was stopped before it began
 * - `ERR_INVALID_ARGUMENT`, `ERR_STATE`: a fault of the program
 * - `ERR_RECORDING_FAILED`: everything else
 */
export type ErrorCode =
  | 'ERR_NO_SESSION' | 'ERR_NOT_BUILT' | 'ERR_PLATFORM' | 'ERR_CANCELLED' | 'ERR_NO_SOURCE' | 'ERR_SOURCE_GONE'
  | 'ERR_BLACK' | 'ERR_UNSUPPORTED' | 'ERR_FILE' | 'ERR_ENCODER' | 'ERR_AUDIO' | 'ERR_CAMERA' | 'ERR_INPUT'
  | 'ERR_X11' | 'ERR_PORTAL' | 'ERR_PIPEWIRE' | 'ERR_SYSTEM' | 'ERR_BUSY' | 'ERR_NOT_RECORDING' | 'ERR_STOPPED'
  | 'ERR_INVALID_ARGUMENT' | 'ERR_STATE' | 'ERR_RECORDING_FAILED';

/** All of them. */
export const errorCodes: readonly ErrorCode[];

/** What everything here rejects with. */
export class RecorderError extends Error {
  name: 'RecorderError';
  code: ErrorCode;
  /** The module's own error, with its message as it stands (docs/troubleshooting.md lists them all). */
  cause?: unknown;
  /** The file that was to be written. */
  file?: string;
  /** After a recording that failed: what it saw of pointer, clicks and keys up to then. */
  tracked?: RecordingResult;
  /** After a recording that failed: whether its file can be played up to there. */
  playable?: boolean;
}

/** What a machine that was late did to a recording; each number is of the whole recording so far. */
export interface Lateness {
  /** Pictures that were taken more than a picture's time after they were due. */
  pictures: number;
  /** By how many milliseconds the latest of them. */
  worstMs: number;
  /** Milliseconds of sound that aren't in the file, or are silence there. */
  soundDroppedMs: number;
  /** Pictures that were left out, with `overload: 'skip'`; those before them are shown for longer. */
  skippedPictures: number;
}

export interface RecordingEvents {
  /** It ended by {@link Recording.stop}, and its file is complete. */
  finished: [result: RecordingResult];
  /** It ended by itself. If nobody listens to this, nor looks at `finished`, the process is warned. */
  failed: [error: RecorderError];
  paused: [];
  resumed: [];
  /** Something beside it failed, such as the camera, and the recording goes on. */
  warning: [error: RecorderError];
  /** The machine doesn't keep up: at most once a second. Choose fewer pictures or a smaller width. */
  late: [lateness: Lateness];
}

/** A recording that runs, or has ended. Made by {@link record}. It keeps its process alive until it ended. */
export class Recording extends EventEmitter {
  private constructor();
  /** The absolute path. */
  readonly file: string;
  readonly source: RecordedSource;
  readonly state: 'recording' | 'paused' | 'stopping' | 'finished' | 'failed';
  /** Wall-clock milliseconds since the Unix epoch: when the first picture was due. */
  readonly startedAt: number;
  /** Recorded milliseconds up to now, without the pauses. */
  readonly elapsed: number;
  /** The bytes that the file has by now. */
  readonly fileSize: number;
  /** Settled once, however the recording ends: with what it left, or the failure. */
  readonly finished: Promise<RecordingResult>;
  /** The pictures of a pause are left out; the file shows no gap. */
  pause(): Promise<void>;
  resume(): Promise<void>;
  /** Completes the file. The same promise as {@link finished}, so it may be called at any time, and often. */
  stop(): Promise<RecordingResult>;
  /** For `await using`: stops. Rejects with a failure that nobody was told of yet. */
  [Symbol.asyncDispose](): Promise<void>;

  on<Name extends keyof RecordingEvents>(name: Name, listener: (...values: RecordingEvents[Name]) => void): this;
  once<Name extends keyof RecordingEvents>(name: Name, listener: (...values: RecordingEvents[Name]) => void): this;
  off<Name extends keyof RecordingEvents>(name: Name, listener: (...values: RecordingEvents[Name]) => void): this;
}

/**
 * Starts recording; resolves once the first picture is due. On Wayland it opens the Share dialog, unless
 * what is named was just picked.
 *
 * @throws {RecorderError} as a rejection: what was refused, or what failed before the recording ran
 */
export function record(options: RecordOptions): Promise<Recording>;

/** What can be recorded. On Wayland, monitors and windows are those that the user granted. */
export const sources: {
  monitors(): Promise<MonitorDevice[]>;
  windows(): Promise<WindowDevice[]>;
  /** What plays. */
  outputs(): Promise<AudioDevice[]>;
  /** What hears. */
  inputs(): Promise<AudioDevice[]>;
  cameras(): Promise<CameraDevice[]>;
  /**
   * Wayland: opens the Share dialog and resolves with what the user granted, which the next
   * `record({ monitor: id })` or `record({ window: id })` takes without asking again. On X11 there is no
   * dialog (`ERR_UNSUPPORTED`). With `cursor` the desktop is asked to draw the pointer into the pictures; the
   * recording then has no path of it.
   */
  pick(kind?: 'monitor' | 'window', options?: { cursor?: boolean }): Promise<RecordedSource>;
};

/** What this process may do here. Nobody is asked. */
export function permissions(): Promise<PermissionsStatus>;

/** The kind of session that was found. Throws `ERR_NO_SESSION` where there is none. */
export function session(): 'x11' | 'wayland-portal';
