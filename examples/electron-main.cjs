// The main process of an Electron application with a recorder: a source to copy from, which the tests run in
// a host like Electron. docs/electron.md has the rest of the application.
//
// In the renderer, behind a preload script:
//   await ipcRenderer.invoke('recorder:start', '/home/me/Videos/a.mp4')
//   const { clicks } = await ipcRenderer.invoke('recorder:stop')
'use strict';

const { app, BrowserWindow, ipcMain } = require('electron');
const { record } = require('@pelora/media-recorder/promises');

/** @type {import('@pelora/media-recorder/promises').Recording | undefined} */
let recording;

app.whenReady().then(() => {
  const window = new BrowserWindow({ width: 900, height: 600 });
  window.loadFile('index.html');
  const tell = (/** @type {string} */ what, /** @type {unknown} */ value) => {
    if (!window.isDestroyed()) window.webContents.send(what, value);
  };

  // What a handler rejects with, rejects the renderer's call; only the message crosses over.
  ipcMain.handle('recorder:start', async (/** @type {unknown} */ _event, /** @type {string} */ file) => {
    recording = await record({ file, audio: 'desktop', width: 1920 });
    recording.on('failed', ({ code, message, playable }) => tell('recorder:failed', { code, message, playable }));
    recording.on('late', (lateness) => tell('recorder:late', lateness));
    return recording.startedAt;
  });
  ipcMain.handle('recorder:stop', () => recording?.stop());
});

// A recording that still runs is finished as the process exits.
app.on('window-all-closed', () => app.quit());
