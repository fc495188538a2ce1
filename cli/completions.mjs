// media-recorder completions: what the shells offer behind "media-recorder", from the definitions
// that --help shows.
import { commandLine } from './terminal.mjs';

const name = 'media-recorder';

// [{ name, text, options: [{ names, text, value, file, values }], files, choices }] of each command; an option's
// `values` are those that it takes, where they can be counted.
function describe(program) {
  const options = (command) => command.createHelp().visibleOptions(command).map((option) => ({
    names: [option.short, option.long].filter(Boolean),
    text: option.description,
    value: option.required,
    file: /<file>/.test(option.flags),
    values: option.argChoices ?? [],
  }));
  return program.commands.map((command) => ({
    name: command.name(),
    text: command.description(),
    options: options(command),
    files: command.registeredArguments.some(({ argChoices }) => !argChoices),
    choices: command.registeredArguments.flatMap(({ argChoices }) => argChoices ?? []),
  }));
}

const single = (text) => `'${text.replaceAll("'", "'\\''")}'`;

function bash(commands) {
  const cases = commands.map(({ name: command, options, files, choices }) => `    ${command})
      words="${[...options.flatMap(({ names }) => names), ...choices].join(' ')}"
      files="${files}"
      values="${options.filter(({ value, file }) => value && !file).flatMap(({ names }) => names).join(' ')}"
      paths="${options.filter(({ file }) => file).flatMap(({ names }) => names).join(' ')}"
${options.filter(({ values }) => values.length > 0).map(({ names, values }) =>
    `      case "$previous" in ${names.join('|')}) words="${values.join(' ')}" files=false values= ;; esac\n`).join('')}      ;;`);
  return `# bash completion for ${name}
_media_recorder() {
  local current="\${COMP_WORDS[COMP_CWORD]}" previous="\${COMP_WORDS[COMP_CWORD-1]}" words files=false values paths
  COMPREPLY=()
  if [ "$COMP_CWORD" -eq 1 ]; then
    mapfile -t COMPREPLY < <(compgen -W "${commands.map((command) => command.name).join(' ')} --help --version" -- "$current")
    return
  fi
  case "\${COMP_WORDS[1]}" in
${cases.join('\n')}
  esac
  case " $values " in *" $previous "*) return ;; esac
  case " $paths " in *" $previous "*) mapfile -t COMPREPLY < <(compgen -f -- "$current"); return ;; esac
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$current")
  if [ "$files" = true ] && [[ $current != -* ]]; then
    mapfile -t -O "\${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -- "$current")
  fi
}
complete -o filenames -F _media_recorder ${name}
`;
}

function zsh(commands) {
  const quote = (text) => single(text.replace(/[[\]:\\]/g, '\\$&'));
  const option = ({ names, text, value, file, values }) => names.map((word) => {
    const takes = file ? ':file:_files' : values.length > 0 ? `:value:(${values.join(' ')})` : value ? ':value: ' : '';
    return `      ${single(`${word}[${text.replace(/[[\]:\\]/g, '\\$&')}]${takes}`)}`;
  });
  const cases = commands.map(({ name: command, options, files, choices }) => `    ${command}) _arguments \\
${[...options.flatMap(option), choices.length > 0 ? `      ${single(`1:which:(${choices.join(' ')})`)}` : files ? "      '*:file:_files'" : "      ':'"].join(' \\\n')} ;;`);
  return `#compdef ${name}
# zsh completion for ${name}
_media_recorder() {
  local -a commands
  commands=(${commands.map(({ name: command, text }) => quote(command).slice(0, -1) + `:${text.replaceAll("'", "'\\''").replaceAll(':', '\\:')}'`).join(' ')})
  if (( CURRENT == 2 )); then
    _describe command commands
    return
  fi
  local command="$words[2]"
  shift words
  (( CURRENT-- ))
  case "$command" in
${cases.join('\n')}
  esac
}
if [[ "$funcstack[1]" == _media[-_]recorder ]]; then _media_recorder; else compdef _media_recorder ${name}; fi
`;
}

function fish(commands) {
  const lines = [`# fish completion for ${name}`, `complete -c ${name} -f`];
  for (const { name: command, text, options, files, choices } of commands) {
    lines.push(`complete -c ${name} -n __fish_use_subcommand -a ${command} -d ${single(text)}`);
    const here = `complete -c ${name} -n '__fish_seen_subcommand_from ${command}'`;
    if (files) lines.push(`${here} -F`);
    if (choices.length > 0) lines.push(`${here} -a ${single(choices.join(' '))}`);
    for (const { names, text: what, value, file, values } of options) {
      const words = names.map((word) => (word.startsWith('--') ? `-l ${word.slice(2)}` : `-s ${word.slice(1)}`));
      lines.push(`${here} ${words.join(' ')} ${file ? '-r -F ' : values.length > 0 ? `-x -a ${single(values.join(' '))} ` : value ? '-x ' : ''}-d ${single(what)}`);
    }
  }
  return `${lines.join('\n')}\n`;
}

export function completions(shell, program) {
  process.stdout.write({ bash, zsh, fish }[shell](describe(program)));
  if (process.stdout.isTTY) {
    const how = {
      bash: `source <(${commandLine('completions', 'bash')})   # in ~/.bashrc`,
      zsh: `source <(${commandLine('completions', 'zsh')})   # in ~/.zshrc, after compinit`,
      fish: `${commandLine('completions', 'fish')} > ~/.config/fish/completions/${name}.fish`,
    };
    console.error(`\nTo use them: ${how[shell]}`);
  }
}
