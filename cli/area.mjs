// --area: the part of a source that is recorded, by numbers or by two clicks.
import { CommandError, usageError } from './outcome.mjs';
import { chooseSource } from './source.mjs';
import { outputAt } from './x11/places.mjs';
import { pickArea } from './x11/pick_area.mjs';

export const geometry = ({ x, y, width, height }) => `${width}x${height}+${x}+${y}`;

export function refusePickWithoutX11(recorder, { area }) {
  if (area === 'pick' && recorder.session() !== 'x11') {
    throw usageError('an area can be picked by clicks on X11 only',
      'name it in pixels of what is shared: --area 640x480+100+80');
  }
}

// The rectangle of the screen that the user shows.
async function pick() {
  let rectangle;
  try {
    rectangle = await pickArea(() => console.error(
      'Click two corners of the area, or drag from one to the other; Escape or another button gives up.'));
  } catch (error) {
    throw new CommandError(`no area can be picked: ${error.message}`, { hint: 'name it by numbers: --area 640x480+100+80' });
  }
  if (rectangle === undefined) throw new CommandError('no area was picked');
  return rectangle;
}

async function monitorAt({ sources }, point) {
  const output = await outputAt(point);
  return Math.max(0, (await sources.monitors()).findIndex(({ path }) => path === `x11-monitor:${output}`));
}

// What chooseSource() gives, with the `picked` rectangle. Where nothing else names a source it is the
// monitor of the upper left corner; otherwise a source that isn't there is told of before anybody clicks.
export async function chooseWithArea(recorder, options) {
  if (options.area !== 'pick') return chooseSource(recorder, options);
  if (options.monitor !== undefined || options.window !== undefined) {
    return Object.assign(await chooseSource(recorder, options), { picked: await pick() });
  }
  const picked = await pick();
  return Object.assign(await chooseSource(recorder, { ...options, monitor: await monitorAt(recorder, picked) }), { picked });
}

// The area in the source's own pixels; undefined where all of it is recorded.
export function areaOf({ kind, facts, place, watch, picked }, wanted) {
  if (wanted === undefined) return undefined;
  if (wanted !== 'pick') {
    if (wanted.x + wanted.width > facts.width || wanted.y + wanted.height > facts.height) {
      throw usageError(`--area ${geometry(wanted)} reaches beyond the ${kind} of ${facts.width}x${facts.height} pixels`);
    }
    return wanted;
  }
  const origin = watch?.places.at(-1) ?? place;
  if (!origin) throw new CommandError(`where this ${kind} lies can't be told`, { hint: 'name the area by numbers' });
  const [left, top] = [Math.max(0, picked.x - origin.x), Math.max(0, picked.y - origin.y)];
  const [right, bottom] = [Math.min(facts.width, picked.x - origin.x + picked.width),
    Math.min(facts.height, picked.y - origin.y + picked.height)];
  if (right - left < 2 || bottom - top < 2) throw new CommandError(`what was picked lies outside of the ${kind}`);
  return { x: left, y: top, width: right - left, height: bottom - top };
}
