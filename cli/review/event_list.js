// The list of clicks and keys beside the picture; each entry seeks to its moment.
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
  return { sign: event.button, text: `${name} click \u00b7 ${Math.round(event.x)}, ${Math.round(event.y)}` };
}

function createEventList(list, data, onSeek) {
  const events = [...data.clicks, ...data.keys].sort((a, b) => a.t - b.t);
  const buttons = events.map((event) => {
    const { sign, text } = describe(event);
    const button = document.createElement('button');
    button.type = 'button';
    button.innerHTML = `<svg viewBox="0 0 24 24" class="button-${sign.split(' ')[0]}" aria-hidden="true">${eventSigns[sign]}</svg><span class="what"></span><time></time>`;
    button.querySelector('.what').textContent = text;
    button.querySelector('time').textContent = formatTime(event.t);
    button.addEventListener('click', () => onSeek(event.t, `${text}, ${formatTime(event.t)}`));
    return button;
  });
  list.append(...buttons.map((button) => {
    const item = document.createElement('li');
    item.append(button);
    return item;
  }));
  let current = -1;
  return {
    count: events.length,
    draw(seconds) {
      const index = lastAt(events, seconds + 0.0005, (event) => event.t);
      if (index === current) return;
      buttons[current]?.removeAttribute('aria-current');
      buttons[index]?.setAttribute('aria-current', 'true');
      current = index;
      // Not scrollIntoView: that would move the whole page too.
      const item = buttons[index]?.parentElement;
      if (item && !list.contains(document.activeElement)) {
        list.scrollTop = item.offsetTop - list.offsetTop - list.clientHeight / 2;
      }
    },
    step(seconds, direction) {
      const index = direction > 0
        ? lastAt(events, seconds + 0.0005, (event) => event.t) + 1
        : lastAt(events, seconds - 0.0015, (event) => event.t);
      if (events[index]) onSeek(events[index].t, `${describe(events[index]).text}, ${formatTime(events[index].t)}`);
    },
  };
}
