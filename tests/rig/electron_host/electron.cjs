// The part of Electron's main process that an application with a recorder talks to, without a screen of
// its own. Loaded by `--require`, it answers `require('electron')`; `electron.invoke(channel, ...)` is what
// a renderer's ipcRenderer.invoke() is, `electron.sent` what the renderer was sent.
'use strict';

const { EventEmitter } = require('node:events');
const Module = require('node:module');

const handlers = new Map();
const electron = {
  app: Object.assign(new EventEmitter(), { isPackaged: true, whenReady: async () => {}, quit: () => process.exit(0) }),
  BrowserWindow: class {
    webContents = { send: (channel, ...values) => electron.sent.push([channel, ...structuredClone(values)]) };
    async loadFile() {}
    isDestroyed() { return false; }
  },
  ipcMain: { handle: (channel, handler) => handlers.set(channel, handler) },
  sent: [],
  // What crosses over is cloned, and of an error its message alone.
  invoke: async (channel, ...values) => {
    try {
      return structuredClone(await handlers.get(channel)({}, ...structuredClone(values)));
    } catch (error) {
      throw new Error(`Error invoking remote method '${channel}': ${error}`);
    }
  },
};
const load = Module._load;
Module._load = function loadOrElectron(request, ...others) {
  return request === 'electron' ? electron : load.call(this, request, ...others);
};
