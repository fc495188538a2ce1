// media-recorder list
import { loadRecorder } from './recorder.mjs';
import { listWindows } from './source.mjs';
import { printTable } from './table.mjs';
import { err, out } from './terminal.mjs';

// What can't be listed is empty, and `problems` says why: no sound is no reason to show no monitors.
async function collect(recorder) {
  const problems = [];
  const attempt = async (part, ask) => {
    try {
      return await ask();
    } catch (error) {
      problems.push({ part, message: error.message });
      return [];
    }
  };
  return {
    session: recorder.session(),
    monitors: await attempt('monitors', () => recorder.sources.monitors()),
    windows: await attempt('windows', () => listWindows(recorder)),
    audio: {
      outputs: await attempt('audio outputs', () => recorder.sources.outputs()),
      inputs: await attempt('audio inputs', () => recorder.sources.inputs()),
    },
    cameras: await attempt('cameras', () => recorder.sources.cameras()),
    permissions: await recorder.permissions(),
    problems,
  };
}

export async function list({ json }) {
  const found = await collect(await loadRecorder());
  if (json) {
    console.log(JSON.stringify(found, null, 2));
    return;
  }
  const untilShared = found.session === 'wayland-portal'
    ? 'none until one is shared: "record" opens the Share dialog'
    : 'none';
  printTable('Monitors', ['--monitor', 'path', 'title'],
    found.monitors.map(({ path, title }, index) => [index, path, title]), untilShared);
  printTable('Windows', ['--window', 'position', 'size', 'title'],
    found.windows.map(({ windowId, title, rect, minimised }) => [
      windowId,
      minimised ? 'minimised' : `${rect.left},${rect.top}`,
      `${rect.right - rect.left}x${rect.bottom - rect.top}`,
      title,
    ]), untilShared);
  const audio = (kind) => ({ path, title }) => [path, kind, title];
  printTable('Audio', ['--audio', 'kind', 'title'],
    [...found.audio.outputs.map(audio('what plays')), ...found.audio.inputs.map(audio('microphone'))],
    'none; is PipeWire running? (media-recorder doctor)');
  printTable('Cameras', ['--camera', 'title'],
    found.cameras.map(({ path, title }) => [path, title]), 'none');
  console.log(out.bold('Permissions'));
  for (const [name, allowed] of Object.entries(found.permissions)) {
    console.log(`  ${allowed ? out.green('yes') : out.yellow('no ')}  ${name}`);
  }
  for (const { part, message } of found.problems) {
    console.error(err.yellow(`The ${part} can't be listed: ${message}`));
  }
}
