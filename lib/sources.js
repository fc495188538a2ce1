// What can be recorded, by the names that people use for it.
'use strict';

const { execFile } = require('node:child_process');
const { promisify } = require('node:util');
const { RecorderError } = require('./errors.js');

const wayland = 'wayland-portal';

function none(message) {
  return new RecorderError(message, { code: 'ERR_NO_SOURCE' });
}

function wrongType(message) {
  return new RecorderError(message, { code: 'ERR_INVALID_ARGUMENT' });
}

function monitorNamed(monitors, wanted) {
  if (typeof wanted === 'number') {
    return monitors[wanted];
  }
  const text = typeof wanted === 'object' && wanted !== null ? wanted.path : wanted;
  if (typeof text !== 'string') {
    throw wrongType('record requires monitor as an index or a path');
  }
  return monitors.find(({ path, title }) => path === text || title === text);
}

// By its id, its title, or a part of it that no other window has.
function windowNamed(windows, wanted) {
  const text = typeof wanted === 'object' && wanted !== null ? wanted.windowId : wanted;
  if (typeof text === 'number') {
    return windows.find(({ windowId }) => windowId === text);
  }
  if (typeof text !== 'string') {
    throw wrongType('record requires window as an id or a title');
  }
  const same = windows.filter(({ title }) => title === text);
  const part = same.length > 0
    ? same
    : windows.filter(({ title }) => text !== '' && title.toLowerCase().includes(text.toLowerCase()));
  if (part.length > 1) {
    throw none(`there is no window that "${text}" names alone; ${part.length} have it in their title`);
  }
  return part[0];
}

// What is chosen in the module, and what people are told of it.
function asMonitor({ path, title }) {
  return { selection: { monitor: path, window: undefined }, facts: { kind: 'monitor', id: path, title } };
}

function asWindow({ windowId, title }) {
  return { selection: { monitor: undefined, window: windowId }, facts: { kind: 'window', id: windowId, title } };
}

// PipeWire's default device, as its session manager's tool tells it; undefined where there is none.
async function defaultDevice(kind) {
  try {
    const { stdout } = await promisify(execFile)('wpctl', ['inspect', kind], { timeout: 2000 });
    const id = /^id (\d+)/m.exec(stdout)?.[1];
    return id === undefined ? undefined : `pipewire-audio:${id}`;
  } catch {
    return undefined;
  }
}

const audioNames = {
  desktop: { type: 0, inspect: '@DEFAULT_AUDIO_SINK@', none: 'there is no sound device that plays' },
  microphone: { type: 1, inspect: '@DEFAULT_AUDIO_SOURCE@', none: 'there is no sound device that hears' },
};

// A device's path, or one of the names above. `call` asks the module, as below.
async function audioPath(call, name) {
  const named = Object.hasOwn(audioNames, name) ? audioNames[name] : undefined;
  if (named === undefined) {
    return name;
  }
  const [devices, preferred] = await Promise.all([
    call('getAudioDevices', named.type),
    defaultDevice(named.inspect),
  ]);
  const device = devices.find(({ path }) => path === preferred) ?? devices[0];
  if (device === undefined) {
    throw none(named.none);
  }
  return device.path;
}

async function cameraPath(call, wanted = 0) {
  const path = typeof wanted === 'object' && wanted !== null ? wanted.path : wanted;
  if (typeof path === 'string' && path !== '') {
    return path;
  }
  if (typeof path !== 'number') {
    throw wrongType('record requires camera.device as an index or a path');
  }
  const camera = (await call('getCameraDevices'))[path];
  if (camera === undefined) {
    throw none(`there is no camera ${path}`);
  }
  return camera.path;
}

// `recorder` answers at once, `ask` is for what blocks, and `work` is where recordings are started and stopped.
function createSources(recorder, ask, work) {
  const call = (name, ...values) => ask.run('call', name, ...values);
  const isWayland = () => recorder.layer.sessionKind() === wayland;
  const monitors = () => call('getMonitorDevices');
  const windows = () => call('getWindowDevices', 0);

  // What the user chose in the Share dialog. Some desktops call a monitor's stream a window.
  async function granted(kind) {
    const [monitor] = await monitors();
    const [window] = await windows();
    const [first, second] = kind === 'window'
      ? [window && asWindow(window), monitor && asMonitor(monitor)]
      : [monitor && asMonitor(monitor), window && asWindow(window)];
    const source = first ?? second;
    if (source === undefined) {
      throw none('there is no monitor or window that was shared');
    }
    return source;
  }

  // Of a pointer that is to be in the pictures the portal has to know before its dialog. The module would hold up
  // this thread as long as a recording is being stopped.
  async function openDialog(kind, cursor) {
    await work.idle();
    await recorder.reselectCaptureSource(kind, ...(cursor ? [{ cursor: true }] : []));
  }

  async function pick(kind = 'monitor', options = {}) {
    await openDialog(kind, options?.cursor);
    if (!isWayland()) {
      throw new RecorderError('X11 has no Share dialog', { code: 'ERR_UNSUPPORTED' });
    }
    const { facts } = await granted(kind);
    return facts;
  }

  // Without a window manager nobody lists windows; one that exists can be named by its id all the same.
  async function unlisted(windowId) {
    const exists = typeof windowId === 'number' && await call('getWindowRect', windowId) !== null;
    return exists ? { windowId, title: '' } : undefined;
  }

  // What is named and was shared already needs no second dialog.
  async function choose({ monitor, window, cursor }) {
    const kind = window === undefined ? 'monitor' : 'window';
    const found = async () => (kind === 'window'
      ? windowNamed(await windows(), window)
      : monitorNamed(await monitors(), monitor ?? 0));
    if (isWayland()) {
      const isHandle = typeof (window ?? monitor) === (kind === 'window' ? 'number' : 'string');
      const shared = isHandle ? await found() : undefined;
      if (shared === undefined) {
        await openDialog(kind, cursor);
        return granted(kind);
      }
      return kind === 'window' ? asWindow(shared) : asMonitor(shared);
    }
    const source = await found() ?? await unlisted(window);
    if (source === undefined) {
      throw kind === 'window' ? none(`there is no window "${window}"`) : none(`there is no monitor ${monitor ?? 0}`);
    }
    return kind === 'window' ? asWindow(source) : asMonitor(source);
  }

  return {
    monitors,
    windows,
    outputs: () => call('getAudioDevices', 0),
    inputs: () => call('getAudioDevices', 1),
    cameras: () => call('getCameraDevices'),
    permissions: () => call('checkAllPermissions'),
    pick,
    choose,
    audioPath: (name) => audioPath(call, name),
    cameraPath: (wanted) => cameraPath(call, wanted),
  };
}

module.exports = { createSources };
