/**
 * Records a monitor, a window or a camera to MP4 on Linux, with audio, pointer, clicks and keys.
 *
 * Loading the module detects the desktop session. Without a usable one, `require()` throws an
 * `Error` that says what to mend; calling it again tries again. The environment variable
 * `PELORA_LINUX_SESSION` (`x11` or `wayland-portal`) forces the choice, and `PELORA_LINUX_DEBUG`
 * (any text) writes a debug log to standard error.
 *
 * Every function runs synchronously on the calling thread, unless it says otherwise: for an interface
 * that doesn't hold up the event loop see promises.d.ts. Every failure is an `Error` with one of the
 * messages of docs/troubleshooting.md. A refused argument or a call at a wrong time names the function
 * ("setAudioDevice requires path"), what a library refused names the library's call ("avio_open
 * failed"), and a value of a wrong type has Node-API's own text ("A string was expected"): nothing is
 * coerced. Of a number that is wanted whole, what stands behind the point is cut.
 *
 * There is one recorder in a process, whatever number of threads has loaded the module: selections,
 * the recording and the listeners are shared.
 */

/** A monitor, or on Wayland a monitor that the user granted in the Share dialog. */
export interface MonitorDevice {
  /** What {@link setMonitorSource} takes: `x11-monitor:<index>` or `portal-monitor:<node>`. */
  path: string;
  /** For people. */
  title: string;
  uniqueId: string;
}

/**
 * The bounds of a window in pixels, as {@link getWindowRect} gives them; `right` and `bottom` lie just
 * outside of it.
 */
export interface WindowBounds {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** A top-level window, or on Wayland a window that the user granted in the Share dialog. */
export interface WindowDevice {
  /** What {@link setWindowSource} and {@link getWindowRect} take. */
  windowId: number;
  title: string;
  rect: WindowBounds;
  /** Empty on Linux. */
  icon: string;
}

/** Something that can be heard: a microphone, or the sound of an output. */
export interface AudioDevice {
  /** What {@link setAudioDevice} takes: `pipewire-audio:<id>`. */
  path: string;
  /** For people. */
  title: string;
}

/** A Video4Linux2 device that captures video. */
export interface CameraDevice {
  /** What {@link setCameraSource} takes, such as `/dev/video0`. */
  path: string;
  title: string;
  name: string;
  uniqueId: string;
  deviceId: string;
}

/** A place in screen pixels; on Wayland, in pixels of the recorded stream. */
export interface Position {
  x: number;
  y: number;
}

/** Where the pointer was. */
export interface CursorMovement {
  position: Position;
  /** What the tracker knew of the buttons; 0 on Wayland. */
  state: number;
  /** Wall-clock milliseconds since the Unix epoch. */
  timestamp: number;
}

/**
 * 0 and 1: left button released and pressed; 2 and 3: right; 4 and 5: middle; 6 (on Wayland): a
 * step of the wheel.
 */
export type ClickType = 0 | 1 | 2 | 3 | 4 | 5 | 6;

/** A button that went down or up, or a step of the wheel. */
export interface CursorClick {
  position: Position;
  /** The steps of the wheel, with their sign; 0 for a button. */
  amount: number;
  type: ClickType;
  /** Wall-clock milliseconds since the Unix epoch. */
  timestamp: number;
}

/** What a recording saw of the pointer, in order of time. */
export interface CursorData {
  movement: CursorMovement[];
  clicks: CursorClick[];
}

/** A key that went down or up. */
export interface KeyboardEntry {
  /** The kernel's number of the key (`KEY_*` of linux/input-event-codes.h). */
  vkCode: number;
  /** True when it went down. */
  keyDown: boolean;
  /** Wall-clock milliseconds since the Unix epoch. */
  timestamp: number;
}

/** What this process may do here. Nobody is ever asked. */
export interface PermissionsStatus {
  /** Always true on X11; on Wayland, whether there is a session bus: only the dialog tells of a missing portal. */
  screenRecording: boolean;
  /** Whether keys and clicks can be read from /dev/input. */
  inputMonitoring: boolean;
  /** Whether a camera can be opened. */
  camera: boolean;
  /** Whether PipeWire has an input. */
  microphone: boolean;
  /** Whether PipeWire has an output. */
  systemAudio: boolean;
}

/** A size in pixels. */
export interface Resolution {
  width: number;
  height: number;
}

/** The selected source. */
export interface ScreenSource extends Resolution {
  /** 0: a window, 1: a monitor. */
  type: 0 | 1;
  /** The window's id in decimal (on Wayland the stream's path), or the monitor's path. */
  id: string;
}

/** A rectangle in pixels. */
export interface WindowRect extends Position, Resolution {}

/**
 * A part of the source in its own pixels, counted from its top left corner; the file's sides are made
 * even. On Wayland these are the pixels of what is shared, as {@link getScreenSource} counts them.
 */
export interface CaptureArea {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** One sound of a recording: a path of {@link getAudioDevices}, and how much louder it is made. */
export interface AudioInput {
  path: string;
  /** In decibels, from -60 to 60; 0, which leaves it as it is. What gets too loud is cut off. */
  gain?: number;
}

/**
 * A camera for one recording. Where a size or a rate is asked for, the nearest that its driver offers
 * is taken: the size first (the sum by which both sides differ), of that size the rate, of that rate
 * Motion JPEG before raw pictures. With `PELORA_LINUX_DEBUG=1` the log says which. Without either
 * 1280 x 720 is asked for, and the camera's own rate is kept.
 */
export interface CameraInput {
  path: string;
  /** The camera's own MP4 file. */
  file: string;
  /** Without one of the two sides it follows from the other as in 16:9. */
  width?: number;
  height?: number;
  /** Pictures a second, of the camera and of its film; without it the film has the recording's. */
  fps?: number;
}

/**
 * What a recording may be told beside file, rate and width. What isn't named stays as it is without
 * options.
 */
export interface RecordingOptions {
  /**
   * Whether the pointer is part of the pictures; false. What {@link stopCursorTracking} returns stays
   * what it is, in the screen's pixels. A pointer that an application hides isn't drawn, unless it
   * does so by XFixesHideCursor, which nobody can ask for. Over a recorded window it is drawn by its place
   * alone, also while something covers the window there.
   *
   * Wayland: the portal settles with the Share dialog how the pointer is shown. Ask for it there
   * (`reselectCaptureSource(kind, { cursor: true })`) and the desktop draws it, but tells no path of it:
   * the movements stay empty, and the clicks are without a place. Without, it is drawn here from what
   * the desktop tells beside its pictures, and the path is whole. Refused where the portal offers neither.
   */
  cursor?: boolean;
  /**
   * Records a part of the source, and on X11 grabs nothing else. A window may become smaller as long as it
   * holds the area; then the recording ends, as it does without one. The lists of pointer and clicks keep
   * their coordinates: the screen's on X11, those of what is shared on Wayland.
   */
  area?: CaptureArea;
  /**
   * libx264's preset: the faster, the larger the file; "medium". With "ultrafast" two processors keep
   * up with 3840x2160 at 30 frames a second (docs/measurements.md).
   */
  preset?:
    | 'ultrafast' | 'superfast' | 'veryfast' | 'faster' | 'fast'
    | 'medium' | 'slow' | 'slower' | 'veryslow' | 'placebo';
  /** libx264's constant rate factor, from 0 (lossless, which few browsers and televisions play) to 51; 23. */
  crf?: number;
  /**
   * In place of {@link setAudioDevice}. Several are added up in the one track, at the first one's
   * rate, within 10 ms of each other. All must be there at the start; one that goes, or fails, later
   * leaves silence of its own, and the recording fails with the last. An empty list records no sound.
   */
  audio?: string | AudioInput | (string | AudioInput)[];
  /**
   * What becomes of pictures for which the machine has no time: taken `'late'`, so that the film
   * plays faster than life, or left out (`'skip'`), so that it lasts as long; `'late'`. What is left
   * out keeps its time: the picture before it is shown for longer. Sound is recorded whole.
   */
  overload?: 'late' | 'skip';
  /** In place of {@link setCameraSource}. */
  camera?: CameraInput;
  /**
   * Whether the camera's file leaves out what is left out by {@link pauseRecording}; false. The camera
   * runs on meanwhile, and its film goes on behind the pause without a gap.
   */
  cameraPauses?: boolean;
}

/**
 * Starts recording the selected source and returns once the recording's threads run. The picture is
 * made narrower than the source when `width` asks for that, keeps its proportions, and has even
 * sizes. A camera chosen by {@link setCameraSource} is recorded beside it. A new recording empties
 * what {@link stopCursorTracking} returns.
 *
 * A process that exits, by `process.exit()` or at the end of a script in which nobody listens,
 * finishes the file first; one that is ended by a signal doesn't.
 *
 * @param outputPath the MP4 file, overwritten if it exists: H.264, and AAC when an audio device is set
 * @param fps frames a second, a whole number above 0 (29.97 is 29)
 * @param width the largest width of the picture in pixels, above 0
 * @param options a plain object; anything else is ignored
 * @throws "startRecording options: ..." for a name that isn't one, a value of another kind, or an area that
 * lies outside of the source
 * @throws "XFixes extension is required to record the pointer" (X11)
 * @throws "startRecording with cursor: the portal offers no pointer" (Wayland)
 * @throws "startRecording requires outputPath, fps, width"
 * @throws "startRecording requires outputPath without NUL"
 * @throws "startRecording called while already recording"
 * @throws "startRecording requires monitor source via setMonitorSource" (X11)
 * @throws "startRecording requires portal session; call setMonitorSource first" (Wayland: pick a
 * source with {@link reselectCaptureSource}; each recording uses up what was picked)
 * @throws what the camera or the recorder refuses. What goes wrong later reaches the listener of
 * {@link registerRecordingFailedCallback}.
 */
export function startRecording(
  outputPath: string,
  fps: number,
  width: number,
  options?: RecordingOptions,
): void;

/**
 * Ends the recording: drains the encoders, completes the file, and joins the threads. The listener
 * of {@link registerScreenRecordingCompleteCallback} is called soon after this returned. A
 * camera is stopped, too.
 *
 * @throws "ScreenRecorder.stop called while not recording", also after a recording that failed by
 * itself, which may happen at any moment: catch it, or stop only what the failed listener wasn't told of
 */
export function stopRecording(): void;

/**
 * Stops taking frames and sound until {@link resumeRecording}; the file shows no gap.
 *
 * @throws "ScreenRecorder.pause called while not recording"
 */
export function pauseRecording(): void;

/**
 * Goes on after {@link pauseRecording}.
 *
 * @throws "ScreenRecorder.resume called while not recording"
 */
export function resumeRecording(): void;

/**
 * The monitors, in the order of the server; on Wayland those that the user granted in the Share
 * dialog.
 */
export function getMonitorDevices(): MonitorDevice[];

/**
 * Selects a monitor for the next recordings, in place of a window.
 *
 * @param devicePath a path of {@link getMonitorDevices}; on X11 it is looked at when recording starts
 * @throws "setMonitorSource requires devicePath" when it is empty
 * @throws "setMonitorSource requires an active portal session" and other refusals on Wayland
 */
export function setMonitorSource(devicePath: string): void;

/**
 * This is no way to record an area on Linux: {@link RecordingOptions} has one. Clearing the area (a width or height that isn't
 * positive) is accepted and does nothing.
 *
 * @throws {TypeError} "setCaptureRect requires x, y, width, height"
 * @throws "Area capture is not supported on Linux"; x and y are not looked at
 */
export function setCaptureRect(x: number, y: number, width: number, height: number): void;

/**
 * The top-level windows; on Wayland those that the user granted in the Share dialog.
 *
 * @param skipWindowId is left out of the list, such as a window of one's own; 0 for none
 */
export function getWindowDevices(skipWindowId: number): WindowDevice[];

/**
 * Selects a window for the next recordings, in place of a monitor.
 *
 * @param windowId an id of {@link getWindowDevices}
 * @throws "setWindowSource requires positive windowId"
 * @throws "setWindowSource requires an active portal session" and other refusals on Wayland
 */
export function setWindowSource(windowId: number): void;

/**
 * Lets the user pick a source. On Wayland this opens the portal's Share dialog and returns a Promise
 * that is resolved once the user has chosen, and rejected with an `Error` when they cancelled or no
 * dialog could be shown; a dialog that is open already is shared. On X11 there is nothing to pick,
 * and it returns at once.
 *
 * @param kind what the dialog offers
 * @param options a plain object; anything else is ignored. `cursor`: whether the desktop is to draw the pointer
 * into the pictures, where its portal can; then it is in them whatever {@link startRecording} is told, and there
 * is no path of it
 * @throws "reselectCaptureSource kind must be monitor or window" (a rejection on Wayland)
 * @throws "reselectCaptureSource options: ..." for another name, or a value of another kind
 */
export function reselectCaptureSource(
  kind: 'monitor' | 'window',
  options?: { cursor?: boolean },
): Promise<void> | undefined;

/**
 * The audio devices of PipeWire. Takes about a tenth of a second or more.
 *
 * @param type 0: outputs, whose sound is recorded; 1: inputs
 */
export function getAudioDevices(type: 0 | 1): AudioDevice[];

/**
 * Selects the sound of the next recordings.
 *
 * @param path a path of {@link getAudioDevices}
 * @throws "setAudioDevice requires path" when it is empty
 */
export function setAudioDevice(path: string): null;

/** The cameras. */
export function getCameraDevices(): CameraDevice[];

/**
 * Selects a camera that the next recordings record into a film of its own: silent, as long as life was.
 *
 * @param devicePath a path of {@link getCameraDevices}; null is a device named "null", which can't be
 * opened: no camera is `setCameraSource('none', '', '', '')`
 * @param cameraOutputPath the camera's MP4 file; empty switches the camera off, whatever the device
 * @param micDevicePath not used on Linux
 * @param pixelPath not used on Linux
 * @throws "setCameraSource requires devicePath, cameraOutputPath, micDevicePath, pixelPath"
 * @throws "setCameraSource requires devicePath" when it is empty
 * @throws "setCameraSource requires cameraOutputPath without NUL"
 */
export function setCameraSource(
  devicePath: string | null,
  cameraOutputPath: string,
  micDevicePath: string,
  pixelPath: string,
): void;

/** Empties what {@link stopCursorTracking} returns. Every recording tracks the pointer by itself. */
export function startCursorTracking(): void;

/**
 * What the last finished recording saw of the pointer and its buttons: call it after
 * {@link stopRecording}. It can be called again, and returns the same.
 */
export function stopCursorTracking(): CursorData;

/**
 * Starts noting the keys of all keyboards that can be read. The user must be allowed to read
 * /dev/input (`inputMonitoring` of {@link checkAllPermissions}); a keyboard that can't be read isn't
 * noted.
 *
 * @throws "opendir failed for /dev/input" where there is no such folder, as in most containers: call
 * this before a recording is started
 */
export function startKeyboardTracking(): void;

/** Ends the noting of keys; what was noted since {@link startKeyboardTracking}, in order of time. */
export function stopKeyboardTracking(): KeyboardEntry[];

/** What this process may do here. Takes about half a second. */
export function checkAllPermissions(): PermissionsStatus;

/** `screenRecording` of {@link checkAllPermissions}. Shows no dialog. */
export function requestScreenRecordingPermission(): boolean;

/**
 * The size of the selected source in pixels. On Wayland the first call after a selection connects to
 * the stream, which may take up to five seconds.
 *
 * @throws "getMonitorMaxResolution requires monitor source", "getMonitorMaxResolution window source
 * is invalid", or on Wayland "selectedMonitorResolution requires a portal stream via setMonitorSource
 * or setWindowSource"
 */
export function getMonitorMaxResolution(): Resolution;

/**
 * The selected source and its size in pixels.
 *
 * @throws "getScreenSource requires monitor source via setMonitorSource", "getScreenSource window
 * source is invalid", or on Wayland "getScreenSource requires a portal stream via setMonitorSource or
 * setWindowSource"
 */
export function getScreenSource(): ScreenSource;

/**
 * Registers who hears that a file is complete, in place of an earlier listener. **Required**: a
 * recording whose end nobody hears ends as a failure (its file is complete all the same).
 *
 * Listeners are called on the JavaScript thread that registered them, from its event loop. They keep
 * it alive while a recording runs, until its last event was heard; a listener alone doesn't. What a
 * listener throws is an uncaught exception.
 *
 * @param callback gets the output path
 * @throws "registerScreenRecordingCompleteCallback requires a function"
 */
export function registerScreenRecordingCompleteCallback(callback: (outputPath: string) => void): void;

/**
 * Registers who hears that the first frame is about to be taken, in place of an earlier listener.
 * Called as {@link registerScreenRecordingCompleteCallback} says.
 *
 * @param callback gets the time in wall-clock milliseconds since the Unix epoch
 * @throws "registerScreenRecordingStartedCallback requires a function"
 */
export function registerScreenRecordingStartedCallback(callback: (timestampMs: number) => void): void;

/**
 * Registers who hears that a recording failed, of the screen or of the camera, in place of an earlier
 * listener. Called as {@link registerScreenRecordingCompleteCallback} says.
 *
 * @param callback gets the message of the failure
 * @throws "registerRecordingFailedCallback requires a function"
 */
export function registerRecordingFailedCallback(callback: (message: string) => void): void;

/**
 * Accepts a listener for audio levels. Nothing reports them on Linux: it is never called.
 *
 * @throws "registerAudioRMSChangedCallback requires a function"
 */
export function registerAudioRMSChangedCallback(callback: (...levels: number[]) => void): void;

/**
 * Shows a plain white rectangle with a black border, or moves the one that is shown. Does nothing on
 * Wayland, where only the compositor places windows. Screen pixels; fractions are cut.
 *
 * @param firstText ignored on Linux, as is `secondText`
 * @throws "showOverlay requires x, y, width, height", "showOverlay requires positive width and height"
 */
export function showOverlay(
  x: number,
  y: number,
  width: number,
  height: number,
  firstText?: string,
  secondText?: string,
): void;

/** Hides the overlay, if it is shown. */
export function hideOverlay(): void;

/**
 * Moves the overlay. Screen pixels; fractions are cut.
 *
 * @throws "updateOverlayPosition requires x, y, width, height", "updateOverlayPosition requires positive width and height"
 * @throws "updateOverlayPosition called while overlay is hidden" (X11)
 * @throws "X11 overlay error 2: BadValue ..." for more than 65,535 pixels, as {@link showOverlay} does
 */
export function updateOverlayPosition(x: number, y: number, width: number, height: number): void;

/** Whether the overlay is shown; always false on Wayland. */
export function isOverlayVisible(): boolean;

/**
 * Where a window is, and how large; null when there is no such window, or on Wayland when the portal
 * doesn't tell. On X11 the place is relative to the parent window: most window managers put a window
 * into a frame of theirs, and then it is the place inside of that frame (such as 1, 20), not on the
 * screen.
 *
 * @param windowId an id of {@link getWindowDevices}
 * @throws "getWindowRect requires windowId"
 * @throws "getWindowRect requires positive windowId" (Wayland)
 */
export function getWindowRect(windowId: number): WindowRect | null;

/**
 * Does nothing on Linux; callers need not tell the platforms apart.
 *
 * @param handle what Electron's `BrowserWindow.getNativeWindowHandle()` returns
 * @throws {TypeError} "attachSystemOverlayWindow requires a native window handle Buffer"
 */
export function attachSystemOverlayWindow(handle: Uint8Array): void;

/** Does nothing on Linux; callers need not tell the platforms apart. */
export function detachSystemOverlayWindow(): void;
