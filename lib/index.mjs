// The same functions for `import`. Node remembers a failed import for the life of the process: a
// program that wants to try again after a failed detection uses createRequire().
import { requireBeside } from './bundled.mjs';

const mediaRecorder = requireBeside(import.meta.url)('./index.js');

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
