#!/usr/bin/env node
// The command line. Parses, runs one command, and turns what went wrong into a message and an exit
// code; the commands themselves lie in a file each.
import { Command, CommanderError, InvalidArgumentError } from 'commander';
import { createRequire } from 'node:module';
import { exitCodes, report } from './outcome.mjs';

const { version, description } = createRequire(import.meta.url)('../package.json');

function positiveNumber(text) {
  const value = Number(text);
  if (!(value > 0) || !Number.isFinite(value)) {
    throw new InvalidArgumentError('It must be a number above 0.');
  }
  return value;
}

function wholeNumber(lowest) {
  return (text) => {
    const value = Number(text);
    if (!/^\d+$/.test(text) || value < lowest || value > 0x7fffffff) {
      throw new InvalidArgumentError(`It must be a whole number, ${lowest} or more.`);
    }
    return value;
  };
}

function windowId(text) {
  try {
    return wholeNumber(1)(text);
  } catch {
    throw new InvalidArgumentError('It must be an id of "list". On Wayland, where none is needed, write --window after the file.');
  }
}

const program = new Command('media-recorder')
  .description(description)
  .version(version)
  .showHelpAfterError('(add --help for what it takes)')
  .exitOverride();

program.addHelpText('after', `
Exit codes:
  0    done; a recording that Ctrl-C or SIGTERM ended is done, and its file complete
  1    recording, reading or writing failed
  2    the command line was wrong
  3    there is no session to record here, or the module isn't built
  4    doctor: something that recording needs is missing
  A second Ctrl-C ends a recording at once (by the signal: 130 in a shell); its file is unfinished.

Examples:
  media-recorder record --duration 10 desk.mp4
  media-recorder record --keys --events desk.json desk.mp4
  media-recorder review desk.mp4 desk.json`);

program.command('list')
  .description('list monitors, windows, audio devices, cameras and permissions')
  .option('--json', 'print JSON, for programs')
  .action(async (options) => (await import('./list.mjs')).list(options));

program.command('record')
  .description('record a monitor or a window until Ctrl-C')
  .argument('<output>', 'the MP4 file; overwritten if it exists')
  .option('--monitor <n>', 'the monitor, as "list" numbers it', wholeNumber(0))
  .option('--window [id]', 'a window instead, by the id of "list"; on Wayland without id, as the Share dialog asks', windowId)
  .option('--audio <path>', 'record the sound of this device, by its path in "list"')
  .option('--camera <path>', 'record this camera too, by its path in "list"; needs --camera-output')
  .option('--camera-output <file>', "the camera's MP4 file; overwritten if it exists")
  .option('--fps <n>', 'frames a second', wholeNumber(1), 30)
  .option('--width <pixels>', "the largest width of the picture (default: the source's)", wholeNumber(2))
  .option('--duration <seconds>', 'stop by itself', positiveNumber)
  .option('--keys', 'note the keys too; needs --events')
  .option('--events <file>', 'write pointer, clicks and keys to this JSON file, for "review"')
  .addHelpText('after', '\nSIGUSR2 pauses and resumes.')
  .action(async (output, options) => (await import('./record.mjs')).record(output, options));

program.command('pick')
  .description('open the Share dialog (Wayland) and show what it grants')
  .option('--window', 'offer windows, not monitors')
  .action(async (options) => (await import('./pick.mjs')).pick(options));

program.command('doctor')
  .description('tell what is missing for recording here, and the command that mends it')
  .option('--json', 'print JSON, for programs')
  .action(async (options) => (await import('./doctor.mjs')).doctor(options));

program.command('review')
  .description('write one HTML page that plays a recording with its pointer, clicks and keys')
  .argument('<recording>', 'an MP4 file')
  .argument('<events>', 'what "record --events" wrote')
  .option('-o, --output <file>', 'the page (default: beside the recording)')
  .action(async (recording, events, options) =>
    (await import('./review.mjs')).review(recording, events, options));

try {
  await program.parseAsync();
} catch (error) {
  if (error instanceof CommanderError) {
    process.exitCode = error.exitCode === 0 ? exitCodes.done : exitCodes.usage;
  } else {
    process.exitCode = report(error);
  }
}
