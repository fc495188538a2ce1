// "recover": a recording whose processes were killed together.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  decodeAll,
  probeVideo,
  root,
  skipWithout,
  skipWithoutBuild,
  startCli,
  startXvfb,
  temporaryFolder,
  waitUntil,
} from './rig.mjs';

const options = { skip: skipWithoutBuild || skipWithout('Xvfb', 'ffprobe', 'ffmpeg'), timeout: 120000 };

const childrenOf = (pid) => readdirSync(`/proc/${pid}/task`).flatMap((task) =>
  readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(' ').filter(Boolean).map(Number));
const nameOf = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
const journalOf = (file) => statSync(`${file}.journal`, { throwIfNoEntry: false });

// An unfinished file of two seconds and more, with its journal.
async function killedRecording(context, file, { writerAlone = false } = {}) {
  const server = await startXvfb(context);
  const earlier = journalOf(file)?.ino;
  const child = startCli(context, ['record', '--fps', '20', file], { DISPLAY: server.display });
  await waitUntil(() => {
    const journal = journalOf(file);
    return journal && journal.ino !== earlier && journal.size > 32 * 40;
  }, 'two seconds of it');
  const writers = childrenOf(child.pid).filter((pid) => nameOf(pid) === 'recordingwriter');
  assert.equal(writers.length, 1);
  process.kill(writers[0], 'SIGKILL');
  if (!writerAlone) child.kill('SIGKILL');
  const result = await child.ended;
  // Killed is not gone: the file is held until its writer is.
  await waitUntil(() => !existsSync(`/proc/${writers[0]}`) || /^State:\s+Z/m.test(readFileSync(`/proc/${writers[0]}/status`, 'utf8')), 'the end of the writer');
  return result;
}

describe('recover', options, () => {
  test('makes a killed recording playable, in place or in another file', async (context) => {
    const file = path.join(temporaryFolder(context), 'a.mp4');
    await killedRecording(context, file);
    const copy = path.join(path.dirname(file), 'b.mp4');
    const before = readFileSync(file);

    const seen = await startCli(context, ['review', file, path.join(root, 'package.json')]).ended;
    assert.equal(seen.status, 1);
    assert.match(seen.stderr, /\(it has no movie box\)\nhint: this makes it playable: .*media-recorder recover \S+a\.mp4\n$/);

    const elsewhere = await startCli(context, ['recover', file, '-o', copy]).ended;
    assert.equal(elsewhere.status, 0, elsewhere.stderr);
    assert.match(elsewhere.stdout, /^\u2713 \S+b\.mp4 {2}[1-9]\.\d\d s, .*, \d+ frames\n$/);
    decodeAll(copy);
    assert.ok(before.equals(readFileSync(file)));
    assert.ok(existsSync(`${file}.journal`));

    const inPlace = await startCli(context, ['recover', file]).ended;
    assert.equal(inPlace.status, 0, inPlace.stderr);
    decodeAll(file);
    assert.equal(probeVideo(file).frames, Number(/(\d+) frames/.exec(inPlace.stdout)[1]));
    assert.ok(readFileSync(file).equals(readFileSync(copy)));
    assert.ok(!existsSync(`${file}.journal`));

    const again = await startCli(context, ['recover', file]).ended;
    assert.equal(again.status, 1);
    assert.match(again.stderr, /^media-recorder: recover failed to open the journal: No such file or directory path=.*\nhint: only an unfinished/);
  });

  test('is what a recording names whose writer was killed', async (context) => {
    const file = path.join(temporaryFolder(context), 'a.mp4');
    const { status, stderr } = await killedRecording(context, file, { writerAlone: true });
    assert.equal(status, 1);
    assert.match(stderr, /a\.mp4 can't be played\.\nThis makes it playable: .*media-recorder recover \S+a\.mp4\nmedia-recorder: recording writer was ended by signal 9 \(Killed\)\n$/);
    assert.equal((await startCli(context, ['recover', file]).ended).status, 0);
    decodeAll(file);
  });

  test('an unfinished recording keeps its journal while another takes its name', async (context) => {
    const folder = temporaryFolder(context);
    const file = path.join(folder, 'a.mp4');
    await killedRecording(context, file);
    const unfinished = path.join(folder, 'kept.mp4');
    copyFileSync(file, unfinished);
    copyFileSync(`${file}.journal`, `${unfinished}.journal`);
    // This one is killed too, and has the earlier one put aside.
    await killedRecording(context, file);
    for (const one of [file, `${file}.earlier`, unfinished]) {
      const { status, stderr } = await startCli(context, ['recover', one]).ended;
      assert.equal(status, 0, stderr);
      decodeAll(one);
    }
    assert.ok(readFileSync(`${file}.earlier`).equals(readFileSync(unfinished)));
  });

  test('says what is missing, and leaves everything as it is', async (context) => {
    const file = path.join(temporaryFolder(context), 'a.mp4');
    const missing = await startCli(context, ['recover', file]).ended;
    assert.equal(missing.status, 1);
    assert.match(missing.stderr, /^media-recorder: recover failed to open the recording: No such file/);
    writeFileSync(file, 'a film');
    writeFileSync(`${file}.journal`, 'a letter');
    const wrong = await startCli(context, ['recover', file]).ended;
    assert.equal(wrong.status, 1);
    assert.match(wrong.stderr, /^media-recorder: recover found no valid journal path=/);
    assert.equal(readFileSync(file, 'utf8'), 'a film');
    assert.equal((await startCli(context, ['recover']).ended).status, 2);
  });
});
