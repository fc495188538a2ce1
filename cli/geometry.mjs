// Where a source lies on the screen: pointer positions on X11 count from the screen's corner, while
// the picture starts at the source's.
import { spawnSync } from 'node:child_process';

// The place of a monitor by its name; undefined where xrandr isn't there or doesn't know it. The
// module doesn't tell it.
function monitorOrigin(title) {
  const { stdout } = spawnSync('xrandr', ['--current'], { encoding: 'utf8', timeout: 5000 });
  return parseOrigin(stdout ?? '', title);
}

// An output that shows a part of the screen has a place, be something plugged into it or not.
export function parseOrigin(text, title) {
  for (const line of text.split('\n')) {
    const match = /^(\S+) (?:dis)?connected.*?\s\d+x\d+([+-]\d+)([+-]\d+)/.exec(line);
    if (match?.[1] === title) {
      return { x: Number(match[2]), y: Number(match[3]) };
    }
  }
  return undefined;
}

// `certain` is false where the corner of the screen had to stand for an unknown place.
export function sourceOrigin(recorder, { wayland, window, monitor }) {
  if (wayland) {
    // Positions are already those of the stream.
    return { x: 0, y: 0, certain: true };
  }
  const place = window === undefined ? monitorOrigin(monitor.title) : recorder.getWindowRect(window);
  const { x, y } = place ?? { x: 0, y: 0 };
  return { x, y, certain: Boolean(place) };
}
