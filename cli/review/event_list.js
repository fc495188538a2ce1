// The list of clicks and keys beside the picture; each entry seeks to its moment. Hours of typing are
// thousands of entries: only those in view are in the page, all rows being of one height.
import { lastAt } from './drawing.mjs';
import { formatTime } from './timeline.js';

const rowPixels = 38;
const spareRows = 6;

const eventSigns = {
  left: '<circle cx="12" cy="12" r="7"/>',
  right: '<path d="M12 3l9 9-9 9-9-9z"/>',
  middle: '<path d="M5 5h14v14H5z"/>',
  'wheel up': '<path d="M6 11l6-6 6 6M6 19l6-6 6 6"/>',
  'wheel down': '<path d="M6 5l6 6 6-6M6 13l6 6 6-6"/>',
  key: '<path d="M4 6h16v12H4zM8 14h8"/>',
};

function describe(event) {
  if (event.text !== undefined) return { sign: 'key', text: event.text };
  if (event.button === 'wheel') {
    const steps = Math.abs(event.amount);
    const direction = event.amount > 0 ? 'up' : 'down';
    return { sign: `wheel ${direction}`, text: `Wheel ${direction}${steps > 1 ? `, ${steps} steps` : ''}` };
  }
  const name = { left: 'Left', right: 'Right', middle: 'Middle' }[event.button];
  const place = event.x === undefined ? '' : ` \u00b7 ${Math.round(event.x)}, ${Math.round(event.y)}`;
  return { sign: event.button, text: `${name} click${place}` };
}

export function createEventList(list, data, onSeek) {
  const events = [...data.clicks, ...data.keys].sort((a, b) => a.t - b.t);
  const rows = new Map();
  let current = -1;
  // The one entry that Tab reaches; arrows go on from there.
  let reachable = 0;

  const announce = (index) => `${describe(events[index]).text}, ${formatTime(events[index].t)}`;
  const open = (index) => onSeek(events[index].t, announce(index));

  function makeRow(index) {
    const { sign, text } = describe(events[index]);
    const item = document.createElement('li');
    item.style.top = `${index * rowPixels}px`;
    item.setAttribute('aria-setsize', String(events.length));
    item.setAttribute('aria-posinset', String(index + 1));
    const button = document.createElement('button');
    button.type = 'button';
    button.innerHTML = `<svg viewBox="0 0 24 24" class="button-${sign.split(' ')[0]}" aria-hidden="true">${eventSigns[sign]}</svg><span class="what"></span><time></time>`;
    button.querySelector('.what').textContent = text;
    button.querySelector('time').textContent = formatTime(events[index].t);
    button.addEventListener('click', () => open(index));
    button.addEventListener('focus', () => setReachable(index));
    item.append(button);
    return item;
  }

  function show() {
    const first = Math.max(0, Math.floor(list.scrollTop / rowPixels) - spareRows);
    const last = Math.min(events.length, Math.ceil((list.scrollTop + list.clientHeight) / rowPixels) + spareRows);
    const wanted = new Set();
    for (let index = first; index < last; ++index) wanted.add(index);
    // What Tab reaches, or has the focus, must stay, wherever the list is scrolled to.
    if (events.length > 0) wanted.add(reachable);
    for (const [index, row] of rows) {
      if (!wanted.has(index)) {
        row.remove();
        rows.delete(index);
      }
    }
    for (const index of [...wanted].sort((a, b) => a - b)) {
      if (index >= events.length || rows.has(index)) continue;
      const row = makeRow(index);
      rows.set(index, row);
      // In the order of time, as Tab and screen readers go by the order in the page.
      const after = [...rows.keys()].filter((other) => other > index).sort((a, b) => a - b)[0];
      canvas.insertBefore(row, after === undefined ? null : rows.get(after));
    }
    for (const [index, row] of rows) {
      row.firstChild.tabIndex = index === reachable ? 0 : -1;
      if (index === current) row.firstChild.setAttribute('aria-current', 'true');
      else row.firstChild.removeAttribute('aria-current');
    }
  }

  function setReachable(index) {
    reachable = index;
    show();
  }
  function scrollTo(index) {
    // Not scrollIntoView: that would move the whole page too.
    list.scrollTop = index * rowPixels - list.clientHeight / 2 + rowPixels / 2;
  }

  const canvas = document.createElement('ol');
  canvas.style.height = `${events.length * rowPixels}px`;
  list.append(canvas);
  list.addEventListener('scroll', show, { passive: true });
  list.addEventListener('keydown', (event) => {
    const step = { ArrowDown: 1, ArrowUp: -1, PageDown: 10, PageUp: -10 }[event.key];
    if (step === undefined || !list.contains(document.activeElement)) return;
    event.preventDefault();
    const next = Math.min(events.length - 1, Math.max(0, reachable + step));
    scrollTo(next);
    setReachable(next);
    rows.get(next)?.firstChild.focus({ preventScroll: true });
  });
  new ResizeObserver(show).observe(list);
  return {
    count: events.length,
    draw(seconds) {
      const index = lastAt(events, seconds + 0.0005, (event) => event.t);
      if (index === current) return;
      current = index;
      if (index >= 0 && !list.contains(document.activeElement)) {
        reachable = index;
        scrollTo(index);
      }
      show();
    },
    step(seconds, direction) {
      const index = direction > 0
        ? lastAt(events, seconds + 0.0005, (event) => event.t) + 1
        : lastAt(events, seconds - 0.0015, (event) => event.t);
      if (events[index]) open(index);
    },
  };
}
