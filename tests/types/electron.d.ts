// Electron isn't a dependency; its example is checked against our side only.
declare module 'electron' {
  export const app: any;
  export const dialog: any;
  export const ipcMain: any;
  export class BrowserWindow {
    constructor(options: object);
    loadFile(file: string): void;
    isDestroyed(): boolean;
    webContents: { send(channel: string, ...values: unknown[]): void };
  }
}
