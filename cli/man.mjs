// media-recorder man: the manual page, from the definitions that --help shows.
import { examples, exitCodeTexts, notes } from './help_texts.mjs';

const roff = (text) => text.replaceAll('\\', '\\e').replaceAll('-', '\\-').replace(/^([.'])/gm, '\\&$1');
const bold = (text) => `\\fB${roff(text)}\\fR`;
const sentence = (text) => `${text[0].toUpperCase()}${text.slice(1)}.`;

function describeCommand(command) {
  const help = command.createHelp();
  const usage = command.registeredArguments.map((argument) =>
    (argument.required ? `<${argument.name()}>` : `[${argument.name()}]`)).join(' ');
  const lines = ['.SS', `${bold(`${command.name()} ${usage}`.trim())}`, '.PP', roff(sentence(command.description()))];
  for (const argument of command.registeredArguments.filter(({ description }) => description)) {
    lines.push('.TP', bold(argument.name()), roff(sentence(argument.description)));
  }
  for (const option of help.visibleOptions(command).filter(({ long }) => long !== '--help')) {
    lines.push('.TP', bold(option.flags), roff(sentence(help.optionDescription(option))));
  }
  return lines;
}

export function manualPage(program) {
  const section = (title, ...lines) => [`.SH ${title}`, ...lines];
  return [
    `.TH MEDIA\\-RECORDER 1 "" "media\\-recorder ${roff(program.version())}" "User commands"`,
    ...section('NAME', `media\\-recorder \\- ${roff(program.description())}`),
    ...section('SYNOPSIS', `${bold('media-recorder')} ${roff('<command> [options] [files]')}`),
    ...section('COMMANDS', ...program.commands.flatMap(describeCommand)),
    ...section('NOTES', ...Object.values(notes).flatMap((text) => ['.PP', roff(text)])),
    ...section('EXIT STATUS', ...exitCodeTexts.flatMap(([code, text]) => ['.TP', bold(String(code)), roff(sentence(text))])),
    ...section('ENVIRONMENT',
      ...['.TP', bold('NO_COLOR'), 'Any text: no colours.'],
      ...['.TP', bold('PELORA_LINUX_SESSION'), roff('x11 or wayland-portal forces the choice of the session.')],
      ...['.TP', bold('PELORA_LINUX_DEBUG'), 'Any text: writes what the module does to standard error.']),
    ...section('EXAMPLES', '.nf', ...examples.map((line) => roff(`media-recorder ${line}`)), '.fi'),
    '',
  ].join('\n');
}

export function man(program) {
  process.stdout.write(manualPage(program));
}
