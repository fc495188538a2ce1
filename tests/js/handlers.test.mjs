// The module takes no handler of the process: Xlib's belong to the host.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { root, skipWithout, skipWithoutBuild } from './rig.mjs';

const options = { skip: skipWithoutBuild || skipWithout('nm'), timeout: 60000 };

test('the module knows no function that installs a handler for all of the process', options, () => {
  const module = path.join(root, 'build', 'release', 'MediaRecorder.node');
  const listed = spawnSync('nm', ['-D', '--undefined-only', module], { encoding: 'utf8' });
  assert.equal(listed.status, 0, listed.stderr);
  const names = listed.stdout.split('\n').map((line) => line.trim().split(/\s+/).pop().replace(/@.*/, ''));
  assert.ok(names.includes('XOpenDisplay'), 'the list is read as it is meant');
  const handlers = ['XSetErrorHandler', 'XSetIOErrorHandler', 'sigaction', 'signal', 'atexit', 'on_exit'];
  assert.deepEqual(names.filter((name) => handlers.includes(name)), []);
  // Nor any of Xlib that talks to a server once the display is open: it exits where the server has gone.
  const xlib = names.filter((name) => /^X[A-Z]/.test(name)).sort();
  const allowed = [
    'XCloseDisplay', 'XCreateImage', 'XGetErrorText', 'XGetXCBConnection', 'XInitThreads', 'XOpenDisplay',
    'XSetEventQueueOwner', 'XSetIOErrorExitHandler', 'XUnlockDisplay',
  ];
  assert.deepEqual(xlib.filter((name) => !allowed.includes(name)), []);
});
