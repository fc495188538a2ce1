// The bar to seek in, with a mark for each click and key. The slider itself is the browser's, so that
// keys, touch and screen readers work; its marks are drawn under it.
const thumbPixels = 16;

// "0:05.2", "12:34.0", "1:06:40.0".
export function formatTime(seconds) {
  const tenths = Math.floor(Math.max(0, seconds) * 10 + 0.001);
  const two = (value) => String(value).padStart(2, '0');
  const minutes = Math.floor(tenths / 600);
  const clock = minutes < 60 ? String(minutes) : `${Math.floor(minutes / 60)}:${two(minutes % 60)}`;
  return `${clock}:${two(Math.floor((tenths % 600) / 10))}.${tenths % 10}`;
}

export function createTimeline({ slider, marks, peek }, data, onSeek) {
  const context = marks.getContext('2d');
  const lanes = [
    { list: data.clicks, y: 9, height: 11, colour: (click) => `--${click.button}` },
    { list: data.keys, y: 22, height: 5, colour: () => '--keys' },
  ];
  slider.max = String(data.seconds);

  // The marks change with the size and the theme alone: they are drawn once, each column of pixels
  // once, and copied from then on.
  let drawn = { key: '' };
  function drawnMarks(width, height, ratio, place) {
    const key = `${width}x${height}x${ratio} ${document.documentElement.dataset.theme}`;
    if (drawn.key === key) return drawn.canvas;
    const canvas = document.createElement('canvas');
    canvas.width = marks.width;
    canvas.height = marks.height;
    const target = canvas.getContext('2d');
    target.scale(ratio, ratio);
    const style = getComputedStyle(document.documentElement);
    const colours = new Map();
    for (const { list, y, height: tall, colour } of lanes) {
      const taken = new Map();
      for (const entry of list) {
        const name = colour(entry);
        if (!colours.has(name)) colours.set(name, style.getPropertyValue(name));
        const [from, to] = [place(entry.t) - 1.5, place(entry.until ?? entry.t)];
        const column = Math.round(from * ratio);
        const long = Math.max(3, to - from);
        if (taken.get(column) >= long) continue;
        taken.set(column, long);
        target.fillStyle = colours.get(name);
        target.fillRect(from, y, long, tall);
      }
    }
    drawn = { key, canvas };
    return canvas;
  }

  function drawMarks(seconds) {
    const ratio = window.devicePixelRatio || 1;
    const { width, height } = marks.getBoundingClientRect();
    const [wide, tall] = [width, height].map((length) => Math.max(1, Math.round(length * ratio)));
    if (marks.width !== wide || marks.height !== tall) [marks.width, marks.height] = [wide, tall];
    const style = getComputedStyle(document.documentElement);
    const span = width - thumbPixels;
    const place = (time) => thumbPixels / 2 + (data.seconds > 0 ? time / data.seconds : 0) * span;
    const bar = (from, to, colour) => {
      context.fillStyle = style.getPropertyValue(colour);
      context.beginPath();
      context.roundRect(from, 28, Math.max(4, to - from), 4, 2);
      context.fill();
    };
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);
    bar(thumbPixels / 2, thumbPixels / 2 + span, '--line');
    bar(thumbPixels / 2, place(seconds), '--accent');
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.drawImage(drawnMarks(width, height, ratio, place), 0, 0);
  }

  slider.addEventListener('input', () => onSeek(Number(slider.value)));
  slider.addEventListener('pointermove', (event) => {
    const { left, width } = slider.getBoundingClientRect();
    const part = (event.clientX - left - thumbPixels / 2) / (width - thumbPixels);
    peek.textContent = formatTime(Math.min(1, Math.max(0, part)) * data.seconds);
    peek.style.left = `${event.clientX - left}px`;
    peek.classList.add('shown');
  });
  return {
    draw(seconds) {
      slider.value = String(seconds);
      slider.setAttribute('aria-valuetext', `${formatTime(seconds)} of ${formatTime(data.seconds)}`);
      drawMarks(seconds);
    },
  };
}
