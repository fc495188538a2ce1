// Where a source lies on the screen: pointer positions on X11 count from the screen's corner, while
// the picture starts at the source's.
import { spawnSync } from 'node:child_process';

// The place of a monitor by its name. The module doesn't tell it, xrandr does; without xrandr, or
// with one monitor, it's the corner.
export function monitorOrigin(title) {
  const { stdout } = spawnSync('xrandr', ['--current'], { encoding: 'utf8', timeout: 5000 });
  return parseOrigin(stdout ?? '', title);
}

export function parseOrigin(text, title) {
  for (const line of text.split('\n')) {
    const match = /^(\S+) connected.*?\s\d+x\d+([+-]\d+)([+-]\d+)/.exec(line);
    if (match?.[1] === title) {
      return { x: Number(match[2]), y: Number(match[3]) };
    }
  }
  return { x: 0, y: 0 };
}

export function sourceOrigin(recorder, { wayland, window, monitor }) {
  if (wayland) {
    // Positions are already those of the stream.
    return { x: 0, y: 0 };
  }
  if (window !== undefined) {
    const rect = recorder.getWindowRect(window);
    return rect === null ? { x: 0, y: 0 } : { x: rect.x, y: rect.y };
  }
  return monitorOrigin(monitor.title);
}
