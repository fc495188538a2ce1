// Puts the drawing exactly over the picture, and the keys as captions under it.
import { captionsAt, createDrawing } from './drawing.mjs';

export function createOverlay(canvas, video, data) {
  const context = canvas.getContext('2d');
  const drawing = createDrawing(data);
  const shown = { path: !data.cursor, clicks: true };

  // Puts the canvas over the picture inside the video element, in device pixels.
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const box = video.getBoundingClientRect();
    const parent = canvas.offsetParent.getBoundingClientRect();
    const fitted = Math.min(box.width / data.width, box.height / data.height);
    const [width, height] = [data.width * fitted, data.height * fitted];
    canvas.style.left = `${box.left - parent.left + (box.width - width) / 2}px`;
    canvas.style.top = `${box.top - parent.top + (box.height - height) / 2}px`;
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
    canvas.width = Math.max(1, Math.round(width * ratio));
    canvas.height = Math.max(1, Math.round(height * ratio));
  }

  const draw = (seconds) => drawing(context, seconds,
    { scale: canvas.width / data.width, unit: window.devicePixelRatio || 1, shown });
  return { fit, draw, shown };
}

export function createCaptions(container, keys) {
  let current = '';
  return {
    draw(seconds, visible) {
      const recent = visible ? captionsAt(keys, seconds) : [];
      if (recent.join('\n') === current) return;
      current = recent.join('\n');
      container.replaceChildren(...recent.map((text) => {
        const caption = document.createElement('span');
        caption.className = 'caption';
        caption.textContent = text;
        return caption;
      }));
    },
  };
}
