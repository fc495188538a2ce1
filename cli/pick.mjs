// media-recorder pick
import { usageError } from './outcome.mjs';
import { loadRecorder, openShareDialog } from './recorder.mjs';
import { measure } from './source.mjs';
import { printTable } from './table.mjs';

// What was granted ends with this process: this command shows what the dialog offers here.
export async function pick({ window }) {
  const recorder = await loadRecorder();
  if (recorder.session() === 'x11') {
    throw usageError('X11 has no Share dialog', '"media-recorder list" shows what --monitor and --window take');
  }
  const first = await openShareDialog(recorder, window ? 'window' : 'monitor');
  const { width, height } = measure(recorder, first);
  const granted = [
    ...(await recorder.sources.monitors()).map(({ path, title }) => ['monitor', path, title]),
    ...(await recorder.sources.windows()).map(({ windowId, title }) => ['window', windowId, title]),
  ];
  printTable('Granted', ['kind', 'id', 'title'], granted, 'nothing');
  console.log(`The first one is ${width}x${height} pixels. "record" asks again, for itself.`);
}
