// The line that a terminal shows while a recording runs: one line, whatever the terminal's width.
import { manyLate } from './summary.mjs';
import { formatClock, formatSize } from './table.mjs';
import { err, fitLine } from './terminal.mjs';

const redrawMs = 250;

// `late()` tells what the machine's lateness did so far to `fps` pictures a second.
export function liveLine({ recording, fps, duration, late }) {
  const stream = process.stderr;
  if (!stream.isTTY) return { end() {} };
  const firstSize = recording.fileSize;
  const draw = () => {
    const total = duration === undefined ? '' : ` of ${formatClock(duration)}`;
    const { state, elapsed, fileSize } = recording;
    const { pictures: cameLate = 0, skippedPictures: leftOut = 0 } = late() ?? {};
    const due = (elapsed / 1000) * fps;
    const doing = { paused: err.yellow('\u275a\u275a paused'), stopping: err.dim('completing the file') };
    stream.write(`\r\u001b[K${fitLine([
      `${doing[state] ?? err.red('\u25cf recording')}  ${err.bold(formatClock(elapsed / 1000))}${total}`,
      manyLate(cameLate, due) && err.yellow(`${cameLate} pictures late`),
      manyLate(leftOut, due) && err.yellow(`${leftOut} pictures left out`),
      // A file that is written at its end only has no size to tell.
      fileSize > firstSize && fileSize > 1024 && formatSize(fileSize),
      state !== 'stopping' && err.dim('Ctrl-C ends it'),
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
