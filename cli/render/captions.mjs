// The keys of the last moments as captions at the foot of the picture, as the review page shows them.
import { captionsAt } from '../review/drawing.mjs';

export function drawCaptions(canvas, keys, seconds, unit) {
  const texts = captionsAt(keys, seconds);
  if (texts.length === 0) return;
  const { width, height } = canvas.canvas;
  canvas.setTransform(1);
  canvas.globalAlpha = 1;
  canvas.font = Math.round(21 * unit);
  const [gap, padding, tall] = [8 * unit, 13 * unit, 38 * unit];
  const boxes = texts.map((text) => ({ text, wide: canvas.measureText(text).width + 2 * padding }));
  // Rows that fit, as the page breaks them.
  const rows = [[]];
  for (const box of boxes) {
    const used = rows.at(-1).reduce((sum, { wide }) => sum + wide + gap, 0);
    if (rows.at(-1).length > 0 && used + box.wide > width * 0.9) rows.push([]);
    rows.at(-1).push(box);
  }
  rows.forEach((row, index) => {
    let x = (width - row.reduce((sum, { wide }) => sum + wide + gap, -gap)) / 2;
    const y = height * 0.96 - (rows.length - index) * (tall + gap) + gap;
    for (const { text, wide } of row) {
      canvas.beginPath();
      canvas.roundRect(x, y, wide, tall, 9 * unit);
      canvas.fillStyle = 'rgb(13 15 23 / .88)';
      canvas.fill();
      canvas.strokeStyle = 'rgb(255 255 255 / .3)';
      canvas.lineWidth = 1.5 * unit;
      canvas.stroke();
      canvas.fillStyle = '#ffffff';
      canvas.fillText(text, x + padding, y + tall * 0.69);
      x += wide + gap;
    }
  });
}
