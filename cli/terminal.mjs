// The two streams that a person reads: colours as each one's own terminal allows, lines that fit,
// and no end by a reader that has gone.
import pc from 'picocolors';

function coloured(stream, { env, argv } = process) {
  if (env.NO_COLOR || argv.includes('--no-color')) return false;
  if (env.FORCE_COLOR || argv.includes('--color')) return true;
  return Boolean(stream.isTTY) && env.TERM !== 'dumb';
}

// For what goes to standard output and to standard error.
export const out = pc.createColors(coloured(process.stdout));
export const err = pc.createColors(coloured(process.stderr));

// A closed terminal (EIO) or pipe (EPIPE) must not end what is being recorded: who read has gone, and
// nobody is left to be told. A disk that has no room for what was to be printed is a failure.
export function outliveReaders() {
  process.stderr.on('error', () => {});
  let isLost = false;
  process.stdout.on('error', ({ code, message }) => {
    if (isLost || code === 'EIO' || code === 'EPIPE') return;
    isLost = true;
    console.error(`${err.red('media-recorder:')} not all that was to be printed could be: ${message}`);
    process.once('exit', () => { process.exitCode ||= 1; });
  });
}

// Control characters in a window's title must not steer the terminal.
export const printable = (text) => String(text).replace(/[\u0000-\u001f\u007f-\u009f]/g, '\u00b7');

const visible = (text) => text.replace(/\u001b\[[\d;]*m/g, '');

// As many of the parts as one line of `columns` holds, the first ones before all others.
export function fitLine(parts, columns) {
  const width = Math.max(1, (columns || 80) - 1);
  let line = '';
  for (const part of parts.filter(Boolean)) {
    const longer = line === '' ? part : `${line}  ${part}`;
    if (visible(longer).length > width) break;
    line = longer;
  }
  return line === '' ? visible(parts[0] ?? '').slice(0, width) : line;
}

// How this program was called, so that a hint can be pasted.
export function invocation(env = process.env) {
  return env.npm_command === 'exec' || env.npm_lifecycle_event === 'npx' ? 'npx media-recorder' : 'media-recorder';
}

// A word as a shell takes it.
export function shellQuote(word) {
  return /^[\w@%+=:,./-]+$/.test(word) && !word.startsWith('-') ? word : `'${word.replaceAll("'", "'\\''")}'`;
}

// A file's name as a program takes it that would take "-a.mp4" for options.
export const fileWord = (name) => (name.startsWith('-') ? `./${name}` : name);

export const commandLine = (...words) => [invocation(), ...words.map(shellQuote)].join(' ');
