// The main process of an Electron application with a recorder. A source to copy from: unlike the
// other examples this one is only type-checked by the tests, never run.
//
// In the renderer, behind a preload script:
//   await ipcRenderer.invoke('recorder:start', '/home/me/Videos/a.mp4')
//   const track = await ipcRenderer.invoke('recorder:stop')
'use strict';

const { app, BrowserWindow, dialog, ipcMain } = require('electron');

/** @typedef {typeof import('@pelora/media-recorder')} Recorder */

/** @returns {Recorder | undefined} */
function loadRecorder() {
  try {
    return require('@pelora/media-recorder');
  } catch (error) {
    // No desktop session that can be recorded; the message says what to mend.
    dialog.showErrorBox('Recording is not possible', /** @type {Error} */ (error).message);
    return undefined;
  }
}

app.whenReady().then(() => {
  const recorder = loadRecorder();
  const window = new BrowserWindow({ width: 900, height: 600 });
  window.loadFile('index.html');
  if (recorder === undefined) {
    return;
  }
  recorder.registerScreenRecordingStartedCallback((timestampMs) =>
    window.webContents.send('recorder:started', timestampMs),
  );
  recorder.registerScreenRecordingCompleteCallback((path) =>
    window.webContents.send('recorder:complete', path),
  );
  recorder.registerRecordingFailedCallback((message) =>
    window.webContents.send('recorder:failed', message),
  );

  ipcMain.handle('recorder:start', async (/** @type {unknown} */ _event, /** @type {string} */ file) => {
    await recorder.reselectCaptureSource('monitor');
    const [monitor] = recorder.getMonitorDevices();
    // Without one, a portal that calls a monitor's stream a window granted it: it is chosen already.
    if (monitor !== undefined) {
      recorder.setMonitorSource(monitor.path);
    }
    recorder.startRecording(file, 30, 1920);
  });
  // What a handler throws, such as "... called while not recording", rejects the renderer's call.
  ipcMain.handle('recorder:stop', () => {
    recorder.stopRecording();
    return recorder.stopCursorTracking();
  });
});

// A recording that still runs is finished as the process exits.
app.on('window-all-closed', () => app.quit());
