// The same functions for `import`. Node remembers a failed import for the life of the process: a
// program that wants to try again after a failed detection uses createRequire().
import { createRequire } from 'node:module';

// Not `import`: when an imported CommonJS module fails while it loads a native one, Node 20 reports
// the failure a second time, as an uncaught exception, even to programs that caught it.
const mediaRecorder = createRequire(import.meta.url)('./index.js');

export const {
  startRecording,
  stopRecording,
  pauseRecording,
  resumeRecording,
  getMonitorDevices,
  setMonitorSource,
  setCaptureRect,
  getWindowDevices,
  setWindowSource,
  reselectCaptureSource,
  getAudioDevices,
  setAudioDevice,
  getCameraDevices,
  setCameraSource,
  startCursorTracking,
  stopCursorTracking,
  startKeyboardTracking,
  stopKeyboardTracking,
  checkAllPermissions,
  requestScreenRecordingPermission,
  getMonitorMaxResolution,
  getScreenSource,
  registerScreenRecordingCompleteCallback,
  registerScreenRecordingStartedCallback,
  registerRecordingFailedCallback,
  registerAudioRMSChangedCallback,
  showOverlay,
  hideOverlay,
  updateOverlayPosition,
  isOverlayVisible,
  getWindowRect,
  attachSystemOverlayWindow,
  detachSystemOverlayWindow,
} = mediaRecorder;

export default mediaRecorder;
