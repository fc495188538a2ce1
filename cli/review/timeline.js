// The bar to seek in, with a mark for each click and key. The slider itself is the browser's, so that
// keys, touch and screen readers work; its marks are drawn under it.
const thumbPixels = 16;

function formatTime(seconds) {
  const tenths = Math.floor(Math.max(0, seconds) * 10 + 0.001);
  const minutes = Math.floor(tenths / 600);
  return `${minutes}:${String(Math.floor((tenths % 600) / 10)).padStart(2, '0')}.${tenths % 10}`;
}

function createTimeline({ slider, marks, peek }, data, onSeek) {
  const context = marks.getContext('2d');
  const lanes = [
    { list: data.clicks, y: 9, height: 11, colour: (click) => `--${click.button}` },
    { list: data.keys, y: 22, height: 5, colour: () => '--keys' },
  ];
  slider.max = String(data.seconds);

  function drawMarks(seconds) {
    const ratio = window.devicePixelRatio || 1;
    const { width, height } = marks.getBoundingClientRect();
    marks.width = Math.max(1, Math.round(width * ratio));
    marks.height = Math.max(1, Math.round(height * ratio));
    context.scale(ratio, ratio);
    const style = getComputedStyle(document.documentElement);
    const span = width - thumbPixels;
    const place = (time) => thumbPixels / 2 + (data.seconds > 0 ? time / data.seconds : 0) * span;
    const bar = (from, to, colour) => {
      context.fillStyle = style.getPropertyValue(colour);
      context.beginPath();
      context.roundRect(from, 28, Math.max(4, to - from), 4, 2);
      context.fill();
    };
    bar(thumbPixels / 2, thumbPixels / 2 + span, '--line');
    bar(thumbPixels / 2, place(seconds), '--accent');
    for (const { list, y, height: tall, colour } of lanes) {
      for (const entry of list) {
        context.fillStyle = style.getPropertyValue(colour(entry));
        const long = Math.max(3, place(entry.until ?? entry.t) - place(entry.t));
        context.fillRect(place(entry.t) - 1.5, y, long, tall);
      }
    }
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
