// The events file keeps to its documented format.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import Ajv from 'ajv/dist/2020.js';
import { eventsVersion } from '../../cli/events_file.mjs';
import { root, skipWithout, skipWithoutBuild, startCli, startXvfb, temporaryFolder, waitUntil } from './rig.mjs';

const schema = JSON.parse(readFileSync(path.join(root, 'docs', 'events.schema.json'), 'utf8'));
const check = new Ajv({ allErrors: true }).compile(schema);
const problems = (events) => (check(events) ? [] : check.errors.map(({ instancePath, message }) => `${instancePath} ${message}`));

test('the schema is of the version that is written, and the guide\'s example of the schema', () => {
  assert.equal(schema.properties.version.const, eventsVersion);
  const guide = readFileSync(path.join(root, 'docs', 'events.md'), 'utf8');
  const example = JSON.parse(/```json\n([^`]*)```/.exec(guide)[1].replace('0c9f…', '0'.repeat(64)));
  assert.deepEqual(problems(example), []);
});

test('what is wrong is noticed', () => {
  assert.ok(problems({}).length >= 9);
  assert.deepEqual(problems({ version: 1, startedMs: 0, stoppedMs: 0, fps: 0, pauses: [{}], source: { type: 2, id: '', width: 1, height: 1 },
    places: [], movement: [], clicks: [], keys: [{ vkCode: 1.5, keyDown: 1, timestamp: 0 }] }).sort(), [
    '/fps must be > 0',
    '/keys/0/keyDown must be boolean',
    '/keys/0/vkCode must be integer',
    '/pauses/0 must have required property \'endMs\'',
    '/pauses/0 must have required property \'startMs\'',
    '/source/type must be equal to one of the allowed values',
    '/version must be equal to constant',
  ]);
});

test('a recording\'s events keep to it, and name every field that they have',
  { skip: skipWithoutBuild || skipWithout('Xvfb'), timeout: 60000 }, async (context) => {
    const server = await startXvfb(context);
    const folder = temporaryFolder(context);
    const file = path.join(folder, 'a.json');
    const unknown = (object, { properties }) => Object.keys(object).filter((name) => !(name in properties));
    for (const [args, pauses] of [
      [[], 0],
      [['--area', '100x80+10+20', '--cursor', '--overload', 'late', '--width', '50'], 0],
      [['--area', '101x81+0+0'], 1],
    ]) {
      const child = startCli(context, ['record', '--fps', '10', '--duration', '2', '--events', file, ...args, path.join(folder, 'a.mp4')],
        { DISPLAY: server.display });
      if (pauses > 0) {
        // It takes the signal from when it records.
        const caught = /^SigCgt:\s+(\w+)/m;
        await waitUntil(() => (BigInt(`0x${caught.exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'))?.[1] ?? 0}`) >> BigInt(os.constants.signals.SIGUSR2 - 1)) & 1n,
          'the recording');
        child.kill('SIGUSR2');
      }
      const { status, stderr } = await child.ended;
      assert.equal(status, 0, stderr);
      const events = JSON.parse(readFileSync(file, 'utf8'));
      assert.deepEqual(problems(events), [], args.join(' '));
      assert.deepEqual([unknown(events, schema), unknown(events.source, schema.properties.source), unknown(events.video, schema.properties.video)], [[], [], []]);
      assert.equal(events.overload, args.includes('late') ? 'late' : 'skip');
      assert.deepEqual([events.pauses.length, events.cursor ?? false], [pauses, args.includes('--cursor')]);
      assert.ok(events.movement.length > 0);
    }
  });
