// The line that a terminal shows while a recording runs: one line, whatever the terminal's width.
import { statSync } from 'node:fs';
import { formatClock, formatSize } from './table.mjs';
import { err, fitLine } from './terminal.mjs';

const redrawMs = 250;

// `state()` gives { seconds, paused, late } of the moment, `late` the pictures that came late so far.
export function liveLine({ file, duration, state }) {
  const stream = process.stderr;
  if (!stream.isTTY) return { end() {} };
  const firstSize = sizeOf(file);
  const draw = () => {
    const { seconds, paused, late } = state();
    const total = duration === undefined ? '' : ` of ${formatClock(duration)}`;
    const size = sizeOf(file);
    stream.write(`\r\u001b[K${fitLine([
      `${paused ? err.yellow('\u275a\u275a paused') : err.red('\u25cf recording')}  ${err.bold(formatClock(seconds))}${total}`,
      late > 0 && err.yellow(`${late} pictures late`),
      // A file that is written at its end only has no size to tell.
      size > firstSize && size > 1024 && formatSize(size),
      err.dim('Ctrl-C ends it'),
    ], stream.columns)}`);
  };
  draw();
  const timer = setInterval(draw, redrawMs);
  return {
    end() {
      clearInterval(timer);
      stream.write('\r\u001b[K');
    },
  };
}

const sizeOf = (file) => statSync(file, { throwIfNoEntry: false })?.size ?? 0;
