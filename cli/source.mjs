// What is to be recorded: a monitor or a window as people name them, its size, and its place on the
// screen.
import { CommandError, usageError } from './outcome.mjs';
import { openShareDialog } from './recorder.mjs';
import { printable } from './terminal.mjs';
import { activeWindow, followWindow, lookAtWindows, monitorPlace } from './x11/places.mjs';

const seeList = '"media-recorder list" shows them';

// A window by its id in decimal or hex, a part of its title, or "active".
export async function findWindow(windows, wanted, active = activeWindow) {
  if (wanted === 'active') {
    const id = await active();
    const found = windows.find(({ windowId }) => windowId === id);
    if (!found) throw usageError('no window is active here that can be recorded', seeList);
    return found;
  }
  if (/^(\d+|0x[\da-f]+)$/i.test(wanted)) {
    const found = windows.find(({ windowId }) => windowId === Number(wanted));
    if (!found) throw usageError(`there is no window ${wanted}`, seeList);
    return found;
  }
  const fold = (text) => text.toLocaleLowerCase();
  const exact = windows.filter(({ title }) => title === wanted);
  const matching = exact.length > 0 ? exact : windows.filter(({ title }) => fold(title).includes(fold(wanted)));
  if (matching.length === 0) throw usageError(`there is no window whose title has "${wanted}" in it`, seeList);
  if (matching.length > 1) {
    throw usageError(`${matching.length} windows have "${wanted}" in their title`,
      `choose one by its id: ${matching.map(({ windowId, title }) => `${windowId} (${printable(title)})`).join(', ')}`);
  }
  return matching[0];
}

// The windows, with the titles that the desktop shows and whether they can be seen.
export async function listWindows({ sources, session }) {
  const windows = await sources.windows();
  const looks = session() === 'x11' ? await lookAtWindows(windows.map(({ windowId }) => windowId)) : undefined;
  return windows.map((window, index) => {
    const { title, viewable, place } = looks?.[index] ?? {};
    const { left, top, right, bottom } = window.rect;
    return {
      ...window,
      title: title ?? window.title,
      rect: place ? { left: place.x, top: place.y, right: place.x + right - left, bottom: place.y + bottom - top } : window.rect,
      minimised: viewable === false,
    };
  });
}

// What the options name, after the Share dialog where there is one: { kind, id, title, place, watch },
// of which `watch` follows a window.
export async function chooseSource(recorder, { monitor, window, cursor, events }) {
  if (recorder.session() !== 'x11') {
    // What the user shared is what is recorded: some portals call a monitor's stream a window. Positions
    // are already those of the stream.
    // A desktop that draws the pointer itself tells no path of it: where that is wanted, it is drawn here.
    const granted = await openShareDialog(recorder, window === undefined ? 'monitor' : 'window', { cursor: cursor && !events });
    return { ...granted, place: { x: 0, y: 0 } };
  }
  return window === undefined ? chooseMonitor(recorder, monitor ?? 0) : chooseWindow(recorder, window);
}

async function chooseMonitor({ sources }, number) {
  const monitors = await sources.monitors();
  const monitor = monitors[number];
  if (monitor === undefined) {
    throw usageError(`there is no monitor ${number}; "media-recorder list" shows ${monitors.length}`);
  }
  return { kind: 'monitor', id: monitor.path, title: monitor.title, place: await monitorPlace(monitor.path) };
}

// Without a window manager nobody lists windows; one that exists can be named by its id all the same.
async function withUnlisted(windows, wanted) {
  const windowId = Number(wanted);
  if (!(windowId > 0 && windowId <= 0x7fffffff) || windows.some((window) => window.windowId === windowId)) return windows;
  const [look] = await lookAtWindows([windowId]) ?? [{}];
  if (look.viewable === undefined) return windows;
  return [...windows, { windowId, title: look.title ?? `Window ${wanted}`, minimised: !look.viewable }];
}

async function chooseWindow(recorder, wanted) {
  if (wanted === true) {
    throw usageError('--window needs an id, a part of the title or "active" here', seeList);
  }
  const found = await findWindow(await withUnlisted(await listWindows(recorder), wanted), wanted);
  if (found.minimised) {
    throw new CommandError(`the window ${printable(found.title)} is minimised or on another workspace: it can't be recorded`,
      { hint: 'show it, then run this again' });
  }
  const watch = await followWindow(found.windowId).catch(() => undefined);
  return { kind: 'window', id: found.windowId, title: found.title, place: watch?.places[0], watch };
}

// { type, id, width, height } of what was chosen, before it is recorded.
export function measure({ functions }, { kind, id }) {
  if (kind === 'window') functions.setWindowSource(id);
  else functions.setMonitorSource(id);
  return functions.getScreenSource();
}
