// Where recorded things lie on an X11 screen: the pointer's positions count from the screen's corner,
// while the picture begins at the source's.
import { XConnection } from './connection.mjs';
import {
  eventWindow,
  events,
  getProperty,
  isViewable,
  listOutputs,
  listenToStructure,
  originOnScreen,
  queryParent,
} from './requests.mjs';

// The answer of `ask(connection)`; undefined where the server can't be asked or doesn't know.
async function askServer(ask) {
  let x;
  try {
    x = await XConnection.open();
    return await ask(x);
  } catch {
    return undefined;
  } finally {
    x?.close();
  }
}

// A single connected monitor is recorded as the whole screen, whatever part of it is shown.
export function monitorPlace(monitorPath) {
  return askServer(async (x) => {
    const outputs = await listOutputs(x);
    return outputs.filter(({ connected }) => connected).length === 1
      ? { x: 0, y: 0 }
      : outputs[Number(monitorPath.split(':')[1])]?.place;
  });
}

// The number of the output that shows a point of the screen; undefined where none does.
export function outputAt({ x: left, y: top }) {
  return askServer(async (x) => {
    const index = (await listOutputs(x)).findIndex(({ connected, place, size }) => connected && place &&
      left >= place.x && top >= place.y && left < place.x + size.width && top < place.y + size.height);
    return index < 0 ? undefined : index;
  });
}

export function activeWindow() {
  return askServer(async (x) => {
    const property = await getProperty(x, x.root, '_NET_ACTIVE_WINDOW');
    return property.length >= 4 ? property.readUInt32LE(0) || undefined : undefined;
  });
}

// Whether windows are on the screen, where, and their titles in Unicode: [{ viewable, place, title }].
export function lookAtWindows(ids) {
  return askServer((x) => Promise.all(ids.map(async (id) => ({
    viewable: await isViewable(x, id).catch(() => undefined),
    place: await originOnScreen(x, id).catch(() => undefined),
    title: await getProperty(x, id, '_NET_WM_NAME').then((text) => text.toString() || undefined, () => undefined),
  }))));
}

const moves = [events.configured, events.gravity, events.reparented];

// Follows a window's place while it moves, whoever moves it: the window manager moves the frame
// around it, and the window itself hears of nothing. `places` grows by { timestamp, x, y };
// `hidden` and `closed` tell what has become of it.
export async function followWindow(window, now = Date.now) {
  const x = await XConnection.open();
  const watch = { places: [], hidden: false, closed: false, end: () => x.close() };

  async function listen() {
    for (let up = window; up !== 0 && up !== x.root; up = await queryParent(x, up)) listenToStructure(x, up);
  }
  async function look() {
    const { x: left, y: top } = await originOnScreen(x, window);
    const last = watch.places.at(-1);
    if (last?.x !== left || last?.y !== top) watch.places.push({ timestamp: now(), x: left, y: top });
  }

  // One question at a time, and one more when something happened meanwhile.
  let again = false;
  let asking = false;
  let listenAgain = false;
  async function update() {
    again = true;
    if (asking) return;
    asking = true;
    try {
      while (again) {
        again = false;
        if (listenAgain) {
          listenAgain = false;
          await listen();
        }
        await look();
      }
    } catch {
      // The window has gone, or the server: the places so far are what is known.
    } finally {
      asking = false;
    }
  }
  x.onEvent = (kind, packet) => {
    const own = eventWindow(packet) === window;
    if (own && kind === events.destroyed) watch.closed = true;
    if (own && kind === events.unmapped) watch.hidden = true;
    if (own && kind === events.mapped) watch.hidden = false;
    listenAgain ||= kind === events.reparented;
    if (moves.includes(kind)) update();
  };
  try {
    await listen();
    await look();
    return watch;
  } catch (error) {
    x.close();
    throw error;
  }
}
