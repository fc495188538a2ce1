// media-recorder pick
import { usageError } from './outcome.mjs';
import { loadRecorder, openShareDialog } from './recorder.mjs';
import { printTable } from './table.mjs';

// What was granted ends with this process: this command shows what the dialog offers here.
export async function pick({ window }) {
  const recorder = loadRecorder();
  if (!(await openShareDialog(recorder, window ? 'window' : 'monitor'))) {
    throw usageError('X11 has no Share dialog', '"media-recorder list" shows what --monitor and --window take');
  }
  const { width, height } = recorder.getMonitorMaxResolution();
  const granted = [
    ...recorder.getMonitorDevices().map(({ path, title }) => ['monitor', path, title]),
    ...recorder.getWindowDevices(0).map(({ windowId, title }) => ['window', windowId, title]),
  ];
  printTable('Granted', ['kind', 'id', 'title'], granted, 'nothing');
  console.log(`The first one is ${width}x${height} pixels. "record" asks again, for itself.`);
}
