// The commands and their options: what is parsed, what --help says, what the completions offer and
// what the manual page holds all come from here.
import { Argument, Command, Help, Option } from 'commander';
import { createRequire } from 'node:module';
import { examples, exitCodeTexts, notes } from './help_texts.mjs';
import { area, numberWithin, positiveNumber, presets, size, sound, wholeNumber, windowName } from './option_values.mjs';
import { invocation } from './terminal.mjs';

const { version, description } = createRequire(import.meta.url)('../package.json');

const wrapText = (text, width, indent = '') =>
  text.replace(new RegExp(`(.{1,${width - indent.length}})(?:\\s+|$)`, 'g'), `${indent}$1\n`).trimEnd();

const textWidth = () => Math.min(process.stdout.columns || 80, 80);

// In a narrow terminal what is said of an option stands below it: a column beside it would be a word wide.
function wrap(text, width, indent) {
  return width - indent < 32 && indent > 0
    ? `${text.slice(0, indent).trimEnd()}\n${wrapText(text.slice(indent), width, ' '.repeat(4))}`
    : Help.prototype.wrap.call(this, text, width, indent, 20);
}

const load = (module, name) => async (...args) => (await import(module))[name](...args);
const json = ['--json', 'print JSON, for programs'];
const yes = ['-y, --yes', 'overwrite files without asking'];
const force = ['--force', 'also where the events are of another film'];

export function createProgram() {
  const program = new Command('media-recorder')
    .description(description)
    .version(version)
    .option('--no-color', 'no colours; NO_COLOR does the same')
    .showHelpAfterError('(add --help for what it takes)')
    .exitOverride()
    .configureHelp({ helpWidth: Math.min(process.stdout.columns || 80, 100), subcommandTerm: (command) => command.name(), wrap })
    .addHelpText('after', () => `
Exit codes:
${exitCodeTexts.map(([code, text]) => wrapText(text, textWidth(), '     ').replace(/^ {4}/, `  ${code} `)).join('\n')}

Examples:
${examples.map((line) => `  ${invocation()} ${line}`).join('\n')}`);
  // Inherits how errors and help are shown.
  const command = (name, text) => program.command(name).description(text).allowExcessArguments(false);

  command('list', 'list monitors, windows, audio devices, cameras, permissions')
    .option(...json)
    .action(load('./list.mjs', 'list'));

  command('record', 'record a monitor or a window until Ctrl-C')
    .argument('[file]', 'the MP4 file (default: recording-DATE-TIME.mp4)')
    .option('--monitor <n>', 'the monitor, as "list" numbers it', wholeNumber(0))
    .option('--window [which]', 'a window instead: its id (decimal or hex), a part of its title, or "active"; on Wayland ' +
      'nothing, as the Share dialog asks', windowName)
    .option('--area <geometry>', 'a part of it in its own pixels, as WIDTHxHEIGHT+X+Y; "pick" lets you click its corners (X11)', area)
    .option('--cursor', 'draw the pointer into the pictures')
    .option('--audio <which>', 'record the sound: "desktop", "microphone", or a path of "list"; with a level, ' +
      'microphone:+6dB; several are mixed: --audio desktop --audio microphone', sound)
    .option('--camera <path>', 'record this camera too, by its path in "list"; needs --camera-output')
    .option('--camera-output <file>', 'the camera\'s MP4 file')
    .option('--camera-size <size>', 'its pictures\' size, as WIDTHxHEIGHT: the nearest that it has', size)
    .option('--camera-fps <n>', 'its pictures a second: the nearest that it has', wholeNumber(1, 240))
    .option('--camera-pauses', 'its film leaves out the pauses, too')
    .option('--fps <n>', 'frames a second', wholeNumber(1, 240), 30)
    .option('--width <pixels>', 'the largest width of the picture (default: the source\'s)', wholeNumber(2))
    .addOption(new Option('--preset <name>', 'libx264\'s, from the fastest to the smallest file (default: medium)')
      .choices(presets))
    .option('--crf <n>', 'libx264\'s quality, from 0 (lossless) to 51 (default: 23)', numberWithin(0, 51))
    .addOption(new Option('--overload <how>', 'pictures for which there is no time: left out, or taken late, so that the ' +
      'film plays faster than life').choices(['skip', 'late']).default('skip'))
    .option('--duration <seconds>', 'stop by itself', positiveNumber)
    .option('--events <file>', 'write pointer and clicks to this JSON file, for "review"')
    .option('--keys', 'note there what is typed, too')
    .option(...yes)
    .option('--quiet', 'say nothing but warnings and errors')
    .option(...json)
    .addHelpText('after', () => `\n${Object.values(notes).map((text) => wrapText(text, textWidth())).join('\n\n')}`)
    .action(load('./record.mjs', 'record'));

  command('review', 'write one HTML page that plays a recording with its pointer, clicks and keys')
    .argument('<recording>', 'an MP4 file')
    .argument('<events>', 'what "record --events" wrote')
    .option('-o, --output <file>', 'the page (default: beside the recording)')
    .option('--open', 'open the page in the browser')
    .option(...force)
    .option(...yes)
    .action(load('./review.mjs', 'review'));

  command('render', 'burn pointer, clicks and keys into a new film')
    .argument('<recording>', 'an MP4 file')
    .argument('<events>', 'what "record --events" wrote')
    .option('-o, --output <file>', 'the new MP4 file (default: beside the recording)')
    .option('--pointer', 'draw the pointer\'s path also over a film that has the pointer in it')
    .option('--no-pointer', 'without the pointer\'s path')
    .option('--no-clicks', 'without clicks')
    .option('--no-keys', 'without what was typed')
    .option(...force)
    .option(...yes)
    .action(load('./render.mjs', 'render'));

  command('recover', 'make a recording playable that was killed or met a power cut')
    .argument('<recording>', 'the unfinished MP4 file; its journal lies beside it, as FILE.journal')
    .option('-o, --output <file>', 'write another file, and leave both as they are (default: in place)')
    .option(...yes)
    .action(load('./recover.mjs', 'recover'));

  command('pick', 'open the Share dialog (Wayland) and show what it grants')
    .option('--window', 'offer windows, not monitors')
    .action(load('./pick.mjs', 'pick'));

  command('doctor', 'tell what is missing for recording here, and what mends it')
    .option(...json)
    .action(load('./doctor.mjs', 'doctor'));

  command('completions', 'print the completions for a shell')
    .addArgument(new Argument('<shell>').choices(['bash', 'zsh', 'fish']))
    .action(async (shell) => (await import('./completions.mjs')).completions(shell, program));

  command('man', 'print the manual page: media-recorder man | man -l -')
    .action(async () => (await import('./man.mjs')).man(program));

  return program;
}
