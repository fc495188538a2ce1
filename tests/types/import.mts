// Compiled, never run: what `import` offers, and what it refuses.
import recorder, {
  getCameraDevices,
  getMonitorDevices,
  getWindowRect,
  registerRecordingFailedCallback,
  registerScreenRecordingStartedCallback,
  reselectCaptureSource,
  setAudioDevice,
  setCameraSource,
  showOverlay,
  startRecording,
  stopCursorTracking,
  stopKeyboardTracking,
  type ClickType,
  type CursorData,
  type MonitorDevice,
  type WindowDevice,
} from '@pelora/media-recorder';

type Same<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
function assertSame<A, B>(_same: Same<A, B>): void {}

// Every function is there, and nothing else.
type Exported =
  | 'startRecording' | 'stopRecording' | 'pauseRecording' | 'resumeRecording' | 'getMonitorDevices'
  | 'setMonitorSource' | 'setCaptureRect' | 'getWindowDevices' | 'setWindowSource'
  | 'reselectCaptureSource' | 'getAudioDevices' | 'setAudioDevice' | 'getCameraDevices'
  | 'setCameraSource' | 'startCursorTracking' | 'stopCursorTracking' | 'startKeyboardTracking'
  | 'stopKeyboardTracking' | 'checkAllPermissions' | 'requestScreenRecordingPermission'
  | 'getMonitorMaxResolution' | 'getScreenSource' | 'registerScreenRecordingCompleteCallback'
  | 'registerScreenRecordingStartedCallback' | 'registerRecordingFailedCallback'
  | 'registerAudioRMSChangedCallback' | 'showOverlay' | 'hideOverlay' | 'updateOverlayPosition'
  | 'isOverlayVisible' | 'getWindowRect' | 'attachSystemOverlayWindow' | 'detachSystemOverlayWindow';
assertSame<keyof typeof recorder, Exported>(true);

assertSame<ReturnType<typeof getMonitorDevices>, MonitorDevice[]>(true);
assertSame<ReturnType<typeof recorder.getWindowDevices>, WindowDevice[]>(true);
assertSame<ReturnType<typeof setAudioDevice>, null>(true);
assertSame<ReturnType<typeof startRecording>, void>(true);
assertSame<ReturnType<typeof stopCursorTracking>, CursorData>(true);

const first: MonitorDevice | undefined = getMonitorDevices()[0];
if (first) {
  recorder.setMonitorSource(first.path);
}
const rect = getWindowRect(5);
// @ts-expect-error it may be null
rect.width;
const area: number = rect === null ? 0 : rect.x + rect.y + rect.width * rect.height;

const click = stopCursorTracking().clicks[0];
const type: ClickType | undefined = click?.type;
for (const { vkCode, keyDown, timestamp } of stopKeyboardTracking()) {
  assertSame<[typeof vkCode, typeof keyDown, typeof timestamp], [number, boolean, number]>(true);
}

await reselectCaptureSource('window');
registerScreenRecordingStartedCallback((timestampMs) => new Date(timestampMs).toISOString());
registerRecordingFailedCallback((message) => message.toUpperCase());
setCameraSource('none', '', '', '');
setCameraSource(getCameraDevices()[0]?.path ?? 'none', 'camera.mp4', '', '');
showOverlay(1, 2, 3, 4);
showOverlay(1, 2, 3, 4, 'a', 'b');
recorder.attachSystemOverlayWindow(Buffer.alloc(8));

// @ts-expect-error the width is required
startRecording('a.mp4', 30);
// @ts-expect-error nothing is coerced
startRecording('a.mp4', '30', 1280);
// @ts-expect-error no third kind
reselectCaptureSource('region');
// @ts-expect-error outputs are 0 and inputs 1
recorder.getAudioDevices(2);
// @ts-expect-error a listener is a function
recorder.registerScreenRecordingCompleteCallback('x');
// @ts-expect-error a handle is bytes
recorder.attachSystemOverlayWindow({});

export { area, type };
