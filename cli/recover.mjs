// media-recorder recover: a film of an unfinished recording and its journal.
import { statSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { CommandError } from './outcome.mjs';
import { confirmOverwriting } from './overwrite.mjs';
import { tryOutput } from './preflight.mjs';
import { formatSize } from './table.mjs';
import { fileWord, out, shellQuote } from './terminal.mjs';

const require = createRequire(import.meta.url);
const { nativeFile } = require('../lib/loader.cjs');
const { runWriter } = require('../lib/writer_programs.cjs');

export async function recover(recording, options) {
  const file = path.resolve(recording);
  const target = options.output === undefined ? file : path.resolve(options.output);
  if (target !== file) {
    tryOutput(target);
    await confirmOverwriting([target], options);
  }
  const recovered = run(['recover', file, ...(target === file ? [] : ['-o', target])], recording);
  console.log(`${out.green('\u2713')} ${out.bold(target)}  ${recovered.seconds.toFixed(2)} s, ` +
    `${formatSize(statSync(target).size)}, ${recovered.pictures} frames`);
}

// By the program that writes the files; it lies beside the module.
function run(args, recording) {
  const { status, signal, stdout, stderr, error } = runWriter(nativeFile(), args);
  if (error) {
    throw new CommandError(`the recording writer can't be started: ${error.message}`);
  }
  if (status !== 0) {
    const message = stderr.trim().split('\n').at(-1);
    throw new CommandError(message || `the recording writer ended with ${signal ?? status}`, {
      hint: hintFor(message, recording),
    });
  }
  return JSON.parse(stdout);
}

function hintFor(message, recording) {
  if (/failed to open the journal: No such file/.test(message)) {
    return `only an unfinished recording has a journal; if this one is complete, any player plays it: ffprobe ${shellQuote(fileWord(recording))}`;
  }
  if (/while loading shared libraries|: version `/.test(message)) {
    return 'install the libraries of FFmpeg (sudo apt-get install ffmpeg), or run "npm rebuild @pelora/media-recorder"';
  }
  if (/No space left|quota/i.test(message)) {
    return 'make room, or write elsewhere with -o';
  }
  return undefined;
}
