// The requests of the X protocol that the command line makes, each a function of a connection.
const words = (...values) => {
  const buffer = Buffer.alloc(values.length * 4);
  values.forEach((value, index) => buffer.writeUInt32LE(value >>> 0, index * 4));
  return buffer;
};

const structureNotify = 0x20000;
export const events = { destroyed: 17, unmapped: 18, mapped: 19, reparented: 21, configured: 22, gravity: 24 };

// What a grab of pointer and keyboard brings, with the pointer's place on the screen.
export const inputs = { keyPressed: 2, pressed: 4, released: 5, moved: 6 };
export const pointerAt = (packet) => ({ x: packet.readInt16LE(20), y: packet.readInt16LE(22) });

// The window that an event is about: these events name it second.
export const eventWindow = (packet) => packet.readUInt32LE(8);

async function internAtom(x, name) {
  const text = Buffer.from(name, 'latin1');
  const head = Buffer.alloc(4);
  head.writeUInt16LE(text.length, 0);
  return (await x.request(16, 0, Buffer.concat([head, text]))).readUInt32LE(8);
}

// A property's bytes; empty where the window has none.
export async function getProperty(x, window, name) {
  const property = await internAtom(x, name);
  const reply = await x.request(20, 0, words(window, property, 0, 0, 1 << 16));
  const bytes = (reply.readUInt32LE(16) * reply[1]) / 8;
  return reply.subarray(32, 32 + bytes);
}

export async function queryParent(x, window) {
  return (await x.request(15, 0, words(window))).readUInt32LE(12);
}

// Whether a window, and all that it lies in, is on the screen.
export async function isViewable(x, window) {
  return (await x.request(3, 0, words(window)))[26] === 2;
}

export async function getGeometry(x, drawable) {
  const reply = await x.request(14, 0, words(drawable));
  return { width: reply.readUInt16LE(16), height: reply.readUInt16LE(18) };
}

// Where the inside of a window begins, counted from the corner of the screen.
export async function originOnScreen(x, window) {
  const reply = await x.request(40, 0, words(window, x.root, 0));
  return { x: reply.readInt16LE(12), y: reply.readInt16LE(14) };
}

const halves = (...values) => {
  const buffer = Buffer.alloc(values.length * 2);
  values.forEach((value, index) => buffer.writeUInt16LE(value & 0xffff, index * 2));
  return buffer;
};

// A cursor of the server's own font; `shape` is its number there.
export function createFontCursor(x, { font, cursor, shape }) {
  const name = Buffer.from('cursor');
  x.request(45, 0, Buffer.concat([words(font), halves(name.length, 0), name]), { replies: false });
  x.request(94, 0, Buffer.concat([words(cursor, font, font), halves(shape, shape + 1, 0, 0, 0, 0xffff, 0xffff, 0xffff)]),
    { replies: false });
}

// Presses, releases and movement come to this connection alone; whether the server gave them.
export async function grabPointer(x, cursor) {
  const [pressesReleasesMovement, asynchronous] = [0x4 | 0x8 | 0x40, 1];
  const reply = await x.request(26, 0, Buffer.concat([words(x.root), halves(pressesReleasesMovement),
    Buffer.from([asynchronous, asynchronous]), words(0, cursor, 0)]));
  return reply[1] === 0;
}

export async function grabKeyboard(x) {
  const reply = await x.request(31, 0, Buffer.concat([words(x.root, 0), Buffer.from([1, 1, 0, 0])]));
  return reply[1] === 0;
}

// The keys that mean `symbol`, by their numbers.
export async function keysOf(x, symbol) {
  const [first, last] = x.keycodes;
  const reply = await x.request(101, 0, Buffer.from([first, last - first + 1, 0, 0]));
  const each = reply[1];
  const keys = [];
  for (let at = 0; at < (last - first + 1) * each; ++at) {
    if (reply.readUInt32LE(32 + at * 4) === symbol) keys.push(first + Math.floor(at / each));
  }
  return keys;
}

// A window of one colour that no window manager touches, not yet on the screen.
export function createBar(x, window, colour) {
  const [background, unmanaged] = [0x2, 0x200];
  x.request(1, 0, Buffer.concat([words(window, x.root), halves(0, 0, 1, 1, 0, 1), words(0, background | unmanaged, colour, 1)]),
    { replies: false });
}

export function placeBar(x, window, { x: left, y: top, width, height }) {
  const placeSizeAndAbove = [0x1 | 0x2 | 0x4 | 0x8 | 0x40, 0];
  x.request(12, 0, Buffer.concat([words(window), halves(...placeSizeAndAbove), words(left, top, width, height, 0)]), { replies: false });
  x.request(8, 0, words(window), { replies: false });
}

export function unmap(x, window) {
  x.request(10, 0, words(window), { replies: false });
}

// Everything that was asked for before has been done.
export function finishRequests(x) {
  return x.request(43, 0, Buffer.alloc(0));
}

export function listenToStructure(x, window) {
  x.request(2, 0, words(window, 1 << 11, structureNotify), { replies: false });
}

async function extension(x, name) {
  const text = Buffer.from(name, 'latin1');
  const head = Buffer.alloc(4);
  head.writeUInt16LE(text.length, 0);
  const reply = await x.request(98, 0, Buffer.concat([head, text]));
  if (reply[8] === 0) throw new Error(`the X server has no ${name}`);
  return reply[9];
}

// The outputs in the server's order: { connected, place }, `place` undefined where nothing is shown.
export async function listOutputs(x) {
  const randr = await extension(x, 'RANDR');
  const resources = await x.request(randr, 8, words(x.root));
  const configTime = resources.readUInt32LE(12);
  const [crtcs, outputs] = [resources.readUInt16LE(16), resources.readUInt16LE(18)];
  const found = [];
  for (let index = 0; index < outputs; ++index) {
    const output = resources.readUInt32LE(32 + (crtcs + index) * 4);
    const facts = await x.request(randr, 9, words(output, configTime));
    const crtc = facts.readUInt32LE(12);
    const place = crtc === 0 ? undefined : await x.request(randr, 20, words(crtc, configTime));
    found.push({
      connected: facts[24] === 0,
      place: place && { x: place.readInt16LE(12), y: place.readInt16LE(14) },
      size: place && { width: place.readUInt16LE(16), height: place.readUInt16LE(18) },
    });
  }
  return found;
}
