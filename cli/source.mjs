// What is to be recorded: a monitor or a window as people name them, its size, and its place on the
// screen.
import { CommandError, usageError } from './outcome.mjs';
import { openShareDialog, sessionKind } from './recorder.mjs';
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
export async function listWindows(recorder) {
  const windows = recorder.getWindowDevices(0);
  const looks = sessionKind() === 'x11' ? await lookAtWindows(windows.map(({ windowId }) => windowId)) : undefined;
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

// Selects what the options name, after the Share dialog where there is one.
export async function selectSource(recorder, { monitor, window }) {
  if (await openShareDialog(recorder, window === undefined ? 'monitor' : 'window')) return selectGranted(recorder, window);
  return window === undefined ? selectMonitor(recorder, monitor ?? 0) : selectWindow(recorder, window);
}

// What the user shared is what is recorded: some portals call a monitor's stream a window.
function selectGranted(recorder, window) {
  const [monitor] = recorder.getMonitorDevices();
  const [shared] = recorder.getWindowDevices(0);
  if (shared && (window !== undefined || !monitor)) recorder.setWindowSource(shared.windowId);
  else if (monitor) recorder.setMonitorSource(monitor.path);
  else throw new CommandError('the Share dialog granted nothing', { hint: 'run it again and choose a source in the dialog' });
  const kind = shared && (window !== undefined || !monitor) ? 'window' : 'monitor';
  // Positions are already those of the stream.
  return { kind, title: (kind === 'window' ? shared : monitor).title, ...recorder.getScreenSource(), place: { x: 0, y: 0 } };
}

async function selectMonitor(recorder, number) {
  const monitors = recorder.getMonitorDevices();
  const monitor = monitors[number];
  if (monitor === undefined) {
    throw usageError(`there is no monitor ${number}; "media-recorder list" shows ${monitors.length}`);
  }
  recorder.setMonitorSource(monitor.path);
  return { kind: 'monitor', title: monitor.title, ...recorder.getScreenSource(), place: await monitorPlace(monitor.path) };
}

// Without a window manager nobody lists windows; one that exists can be named by its id all the same.
async function withUnlisted(recorder, windows, wanted) {
  const windowId = Number(wanted);
  if (!(windowId > 0 && windowId <= 0x7fffffff) || windows.some((window) => window.windowId === windowId)) return windows;
  if (recorder.getWindowRect(windowId) === null) return windows;
  const [look] = await lookAtWindows([windowId]) ?? [{}];
  return [...windows, { windowId, title: look.title ?? `Window ${wanted}`, minimised: look.viewable === false }];
}

async function selectWindow(recorder, wanted) {
  if (wanted === true) {
    throw usageError('--window needs an id, a part of the title or "active" here', seeList);
  }
  const found = await findWindow(await withUnlisted(recorder, await listWindows(recorder), wanted), wanted);
  if (found.minimised) {
    throw new CommandError(`the window ${printable(found.title)} is minimised or on another workspace: it can't be recorded`,
      { hint: 'show it, then run this again' });
  }
  recorder.setWindowSource(found.windowId);
  const source = { kind: 'window', title: found.title, ...recorder.getScreenSource() };
  const watch = await followWindow(found.windowId).catch(() => undefined);
  return { ...source, place: watch?.places[0], watch };
}
