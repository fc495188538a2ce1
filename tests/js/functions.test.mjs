// The 33 functions: names, arguments, refusals, and the shapes of what they return.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeModule, loadFake, patience, runScript, skipWithoutFake } from './rig.mjs';

const options = { skip: skipWithoutFake, timeout: 20000 * patience };
const recorder = skipWithoutFake ? undefined : loadFake();

// What the backend was called with since the last look.
const notes = () => recorder.getMonitorDevices().map((record) => record.path);

function assertPlainError(call, message) {
  assert.throws(call, (error) => {
    assert.equal(error.message, message);
    assert.equal(Object.getPrototypeOf(error), Error.prototype);
    return true;
  });
}

function assertTypeError(call, message) {
  assert.throws(call, (error) => {
    assert.equal(error.message, message);
    assert.equal(Object.getPrototypeOf(error), TypeError.prototype);
    return true;
  });
}

const names = [
  ...['startRecording', 'stopRecording', 'pauseRecording', 'resumeRecording'],
  ...['getMonitorDevices', 'setMonitorSource', 'setCaptureRect', 'getWindowDevices'],
  ...['setWindowSource', 'reselectCaptureSource', 'getAudioDevices', 'setAudioDevice'],
  ...['getCameraDevices', 'setCameraSource', 'startCursorTracking', 'stopCursorTracking'],
  ...['startKeyboardTracking', 'stopKeyboardTracking', 'checkAllPermissions'],
  ...['requestScreenRecordingPermission', 'getMonitorMaxResolution', 'getScreenSource'],
  ...['registerScreenRecordingCompleteCallback', 'registerScreenRecordingStartedCallback'],
  ...['registerRecordingFailedCallback', 'registerAudioRMSChangedCallback', 'showOverlay'],
  ...['hideOverlay', 'updateOverlayPosition', 'isOverlayVisible', 'getWindowRect'],
  ...['attachSystemOverlayWindow', 'detachSystemOverlayWindow'],
];

test('the functions are exported in their order, under their own names', options, () => {
  assert.equal(names.length, 33);
  assert.deepEqual(Object.keys(recorder), names);
  const { layer, ...all } = { layer: recorder.layer, ...recorder };
  assert.deepEqual(Object.keys(all), names, 'what is meant for lib/ alone is seen by no list');
  for (const name of names) {
    assert.equal(typeof recorder[name], 'function');
    assert.equal(recorder[name].name, name);
  }
});

const arities = {
  startRecording: [3, 'startRecording requires outputPath, fps, width'],
  setMonitorSource: [1, 'setMonitorSource requires devicePath'],
  getWindowDevices: [1, 'getWindowDevices requires skipWindowId'],
  setWindowSource: [1, 'setWindowSource requires windowId'],
  reselectCaptureSource: [1, 'reselectCaptureSource requires kind'],
  getAudioDevices: [1, 'getAudioDevices requires type'],
  setAudioDevice: [1, 'setAudioDevice requires path'],
  setCameraSource: [
    4,
    'setCameraSource requires devicePath, cameraOutputPath, micDevicePath, pixelPath',
  ],
  registerScreenRecordingCompleteCallback: [
    1,
    'registerScreenRecordingCompleteCallback requires a function',
  ],
  registerScreenRecordingStartedCallback: [
    1,
    'registerScreenRecordingStartedCallback requires a function',
  ],
  registerRecordingFailedCallback: [1, 'registerRecordingFailedCallback requires a function'],
  registerAudioRMSChangedCallback: [1, 'registerAudioRMSChangedCallback requires a function'],
  showOverlay: [4, 'showOverlay requires x, y, width, height'],
  updateOverlayPosition: [4, 'updateOverlayPosition requires x, y, width, height'],
  getWindowRect: [1, 'getWindowRect requires windowId'],
};
for (const [name, [count, message]] of Object.entries(arities)) {
  test(`${name} with too few arguments says which it requires`, options, () => {
    notes();
    for (let length = 0; length < count; ++length) {
      // Of a wrong type, too: the count is looked at first.
      assertPlainError(() => recorder[name](...Array(length).fill(Symbol('wrong'))), message);
    }
    assert.deepEqual(notes(), []);
  });
}

const text = 'A string was expected';
const number = 'A number was expected';
const wrongTypes = [
  ['startRecording', ['a', '30', 640], number],
  ['startRecording', [1, 30, 640], text],
  ['startRecording', ['a', 30, null], number],
  ['setMonitorSource', [undefined], text],
  ['setMonitorSource', [null], text],
  ['getWindowDevices', ['0'], number],
  ['setWindowSource', [{}], number],
  ['setWindowSource', [1n], number],
  ['reselectCaptureSource', [1], text],
  ['getAudioDevices', ['1'], number],
  ['setAudioDevice', [{}], text],
  ['setCameraSource', [undefined, 'b', 'c', 'd'], text],
  ['setCameraSource', ['a', null, 'c', 'd'], text],
  ['setCameraSource', ['a', 'b', 'c', 4], text],
  ['setCaptureRect', [0, 0, '1', 1], number],
  ['showOverlay', [1, 2, 3, '4'], number],
  ['updateOverlayPosition', [1, 2, true, 4], number],
  ['getWindowRect', ['5'], number],
];
for (const [name, values, message] of wrongTypes) {
  const shown = values.map((value) => (typeof value === 'bigint' ? `${value}n` : JSON.stringify(value)));
  test(`${name}(${shown.join(', ')}) is an Error with Node-API's own text`, options, () => {
    notes();
    assertPlainError(() => recorder[name](...values), message);
    assert.deepEqual(notes(), []);
  });
}

const passed = [
  ['startRecording', ['/tmp/ä: b.mp4', 30.9, 1280], 'startRecording|/tmp/ä: b.mp4|30|1280'],
  ['startRecording', ['', NaN, -Infinity, 'more'], 'startRecording||0|0'],
  ['startRecording', ['x', 2 ** 32 + 5, -1], 'startRecording|x|5|-1'],
  ['stopRecording', ['ignored'], 'stopRecording'],
  ['pauseRecording', [], 'pauseRecording'],
  ['resumeRecording', [], 'resumeRecording'],
  ['setMonitorSource', [''], 'setMonitorSource|'],
  ['setMonitorSource', ['x11-monitor:0'], 'setMonitorSource|x11-monitor:0'],
  ['setWindowSource', [-5], 'setWindowSource|-5'],
  ['reselectCaptureSource', ['monitor'], 'reselectCaptureSource|monitor'],
  ['setCameraSource', ['/dev/video0', 'c.mp4', '', 'p'], 'setCameraSource|/dev/video0|c.mp4||p'],
  ['setCameraSource', [null, 'a', 'b', 'c'], 'setCameraSource|null|a|b|c'],
  ['startCursorTracking', [], 'startCursorTracking'],
  ['startKeyboardTracking', [], 'startKeyboardTracking'],
  ['showOverlay', [1.5, -2, 3, 4], 'showOverlay|1.5|-2|3|4||'],
  ['showOverlay', [1, 2, 3, 4, 5], 'showOverlay|1|2|3|4||'],
  ['showOverlay', [1, 2, 3, 4, 'a'], 'showOverlay|1|2|3|4|a|'],
  ['showOverlay', [1, 2, 3, 4, null, 'b'], 'showOverlay|1|2|3|4||b'],
  ['showOverlay', [1, 2, 3, 4, 'a', 'b', 'c'], 'showOverlay|1|2|3|4|a|b'],
  ['hideOverlay', [], 'hideOverlay'],
  ['updateOverlayPosition', [1, 2, 3.25, 4], 'updateOverlayPosition|1|2|3.25|4'],
];
for (const [name, values, expected] of passed) {
  test(`${name}(${values.map(String).join(', ')}) reaches the backend and returns undefined`, options, () => {
    notes();
    assert.equal(recorder[name](...values), undefined);
    assert.deepEqual(notes(), [expected]);
  });
}

test('a NUL in an output path is refused, as what stands before it would be overwritten', options, () => {
  notes();
  assertPlainError(
    () => recorder.startRecording('/tmp/a.mp4\0.mp4', 30, 640), 'startRecording requires outputPath without NUL');
  assertPlainError(
    () => recorder.setCameraSource('/dev/video0', 'a.mp4\0', '', ''),
    'setCameraSource requires cameraOutputPath without NUL',
  );
  assert.deepEqual(notes(), []);
});

test('what is returned is made outside of all locks: a setter may call the module', options, async (context) => {
  const result = await runScript(
    context,
    `const recorder = require(${JSON.stringify(fakeModule)});
     let depth = 0;
     for (const name of ['uniqueId', 'rect', 'title', 'movement', 'vkCode', 'camera', 'width'])
       Object.defineProperty(Object.prototype, name, { configurable: true, set() {
         if (++depth === 1)
           for (const call of [() => recorder.isOverlayVisible(), () => recorder.getMonitorDevices(),
             () => recorder.getScreenSource(), () => recorder.stopCursorTracking()]) call();
         --depth;
       } });
     recorder.pauseRecording();
     for (const call of [() => recorder.getMonitorDevices(), () => recorder.getWindowDevices(1),
       () => recorder.getAudioDevices(0), () => recorder.getCameraDevices(),
       () => recorder.stopCursorTracking(), () => recorder.stopKeyboardTracking(),
       () => recorder.checkAllPermissions(), () => recorder.getMonitorMaxResolution(),
       () => recorder.getScreenSource(), () => recorder.getWindowRect(1)]) call();
     console.log('answered');`,
    { env: { DISPLAY: ':fake', FAKE_X11: '1' }, timeoutMs: 10000 },
  );
  assert.deepEqual([result.signal, result.stdout], [null, 'answered\n'], result.stderr);
});

test('setAudioDevice returns null', options, () => {
  notes();
  assert.equal(recorder.setAudioDevice('pipewire-audio:31'), null);
  assert.deepEqual(notes(), ['setAudioDevice|pipewire-audio:31']);
});

test('setCaptureRect refuses an area and accepts its clearing', options, () => {
  notes();
  assertPlainError(() => recorder.setCaptureRect(0, 0, 100, 100), 'Area capture is not supported on Linux');
  assertTypeError(() => recorder.setCaptureRect(1, 2, 3), 'setCaptureRect requires x, y, width, height');
  assertTypeError(() => recorder.setCaptureRect(), 'setCaptureRect requires x, y, width, height');
  assert.equal(recorder.setCaptureRect(0, 0, 0, 0), undefined);
  assert.equal(recorder.setCaptureRect(0, 0, -1, 100), undefined);
  assert.equal(recorder.setCaptureRect('not read', null, 100, 0), undefined);
  assert.deepEqual(notes(), []);
});

test('attachSystemOverlayWindow takes a Buffer and nothing else', options, () => {
  const message = 'attachSystemOverlayWindow requires a native window handle Buffer';
  assertTypeError(() => recorder.attachSystemOverlayWindow(), message);
  assertTypeError(() => recorder.attachSystemOverlayWindow({}), message);
  assertTypeError(() => recorder.attachSystemOverlayWindow(7), message);
  assert.equal(recorder.attachSystemOverlayWindow(Buffer.alloc(8)), undefined);
  assert.equal(recorder.attachSystemOverlayWindow(Buffer.alloc(0)), undefined);
  assert.equal(recorder.detachSystemOverlayWindow(), undefined);
  assert.equal(recorder.detachSystemOverlayWindow('ignored'), undefined);
});

test('a failure of the backend is an Error with its text unchanged', options, () => {
  for (const message of ['setMonitorSource requires devicePath', '100%s: ünïcode', '']) {
    assertPlainError(() => recorder.setMonitorSource(`throw ${message}`), message);
  }
});

test('a failure of an unknown kind is an Error too, and the process lives', options, () => {
  assert.throws(() => recorder.setMonitorSource('throw-int'), Error);
});

test('results have the documented shapes, in the documented order', options, () => {
  notes();
  recorder.pauseRecording();
  const shapes = [
    [recorder.getMonitorDevices(), [{ path: 'pauseRecording', title: 'title', uniqueId: 'id' }]],
    [recorder.getMonitorDevices(), []],
    [recorder.getWindowDevices(0), []],
    [
      recorder.getWindowDevices(9),
      [
        {
          windowId: 7,
          title: 'Fenêtre — 窗',
          rect: { left: -1, top: -2, right: 300, bottom: 400 },
          icon: 'icon',
        },
        { windowId: 9, title: '', rect: { left: 0, top: 0, right: 1, bottom: 1 }, icon: '' },
      ],
    ],
    [recorder.getAudioDevices(1), [{ path: 'audio|1', title: 'title' }]],
    [
      recorder.getCameraDevices(),
      [
        {
          path: '/dev/video0',
          title: 'a title',
          name: 'a name',
          uniqueId: 'unique',
          deviceId: 'device',
        },
      ],
    ],
    [
      recorder.stopCursorTracking(),
      {
        movement: [{ position: { x: 1.5, y: -2 }, state: 3, timestamp: 1732147200123 }],
        clicks: [
          { position: { x: 10, y: 20 }, amount: -1, type: 6, timestamp: 1732147200456 },
          { position: { x: 0, y: 0 }, amount: 0, type: 1, timestamp: 1 },
        ],
      },
    ],
    [
      recorder.stopKeyboardTracking(),
      [
        { vkCode: 30, keyDown: true, timestamp: 1732147200123 },
        { vkCode: 30, keyDown: false, timestamp: 1732147200200 },
      ],
    ],
    [
      recorder.checkAllPermissions(),
      {
        screenRecording: true,
        inputMonitoring: false,
        camera: true,
        microphone: false,
        systemAudio: true,
      },
    ],
    [recorder.requestScreenRecordingPermission(), true],
    [recorder.getMonitorMaxResolution(), { width: 2560, height: 1440 }],
    [recorder.getScreenSource(), { type: 1, id: 'x11-monitor:0', width: 2560, height: 1440 }],
    [recorder.isOverlayVisible(), false],
    [recorder.getWindowRect(1), { x: 0.5, y: 1, width: 2, height: 3 }],
    [recorder.getWindowRect(2), null],
  ];
  for (const [actual, expected] of shapes) {
    assert.deepEqual(actual, expected);
    // Also the order of the properties.
    assert.equal(JSON.stringify(actual), JSON.stringify(expected));
  }
});

test('ten minutes of pointer movement are handed over in a second', options, () => {
  const count = 600000;
  recorder.setMonitorSource(`movement ${count}`);
  // Of the processor, not of the clock: the machine may be busy with something else.
  const before = process.cpuUsage();
  const { movement } = recorder.stopCursorTracking();
  const { user, system } = process.cpuUsage(before);
  assert.ok(user + system < 1e6, `${(user + system) / 1000} ms of processor time`);
  assert.equal(movement.length, count);
  const entry = (x) => ({ position: { x, y: 7 }, state: 0, timestamp: 1732147200123 + x });
  for (const index of [0, 1, 16383, 16384, 300000, count - 1]) {
    assert.deepEqual(movement[index], entry(index));
    assert.deepEqual(Object.keys(movement[index]), ['position', 'state', 'timestamp']);
  }
  assert.ok(movement.every(({ position }, index) => position.x === index));
});
