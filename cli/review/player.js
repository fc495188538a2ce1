// Puts the page together: unpacks the video, and runs controls, keys and themes.
import { createEventList } from './event_list.js';
import { createCaptions, createOverlay } from './overlay.js';
import { createTimeline, formatTime } from './timeline.js';

const byId = (id) => document.getElementById(id);
const data = JSON.parse(byId('data').textContent);
const video = byId('video');
const root = document.documentElement;
root.style.setProperty('--ratio', data.width / data.height);

// A blob, unlike a data URL, can be sought in and may be large.
function unpackVideo() {
  const parts = [...document.querySelectorAll('.video-chunk')].map((chunk) => {
    const text = atob(chunk.textContent);
    const bytes = new Uint8Array(text.length);
    for (let index = 0; index < text.length; ++index) bytes[index] = text.charCodeAt(index);
    chunk.remove();
    return bytes;
  });
  return new Blob(parts, { type: 'video/mp4' });
}

const clamp = (seconds) => Math.min(Math.max(seconds, 0), data.seconds);
function seek(seconds, announcement) {
  video.currentTime = clamp(seconds);
  if (announcement) byId('announcer').textContent = announcement;
}

const overlay = createOverlay(byId('overlay'), video, data);
const captions = createCaptions(byId('captions'), data.keys);
const timeline = createTimeline({ slider: byId('seek'), marks: byId('marks'), peek: byId('peek') }, data, seek);
const events = createEventList(byId('events'), data, seek);

function draw() {
  const seconds = video.currentTime;
  overlay.draw(seconds);
  captions.draw(seconds, byId('show-keys').checked);
  timeline.draw(seconds);
  events.draw(seconds);
  byId('now').textContent = formatTime(seconds);
}
function drawWhilePlaying() {
  draw();
  if (!video.paused && !video.ended) requestAnimationFrame(drawWhilePlaying);
}
function layOut() {
  overlay.fit();
  draw();
}

function showState() {
  byId('play').classList.toggle('playing', !video.paused);
  byId('play').setAttribute('aria-label', video.paused ? 'Play (Space)' : 'Pause (Space)');
}
const togglePlay = () => (video.paused ? video.play() : video.pause());
function changeSpeed(direction) {
  const speed = byId('speed');
  speed.selectedIndex = Math.min(Math.max(speed.selectedIndex + direction, 0), speed.options.length - 1);
  speed.dispatchEvent(new Event('change'));
  byId('announcer').textContent = `Speed ${speed.value}`;
}
function toggleMute() {
  video.muted = !video.muted;
  byId('mute').setAttribute('aria-pressed', String(video.muted));
}
function toggleFull() {
  if (document.fullscreenElement) document.exitFullscreen();
  else document.querySelector('.player').requestFullscreen?.();
}
function setTheme(theme) {
  root.dataset.theme = theme;
  draw();
}
const toggleTheme = () => setTheme(root.dataset.theme === 'dark' ? 'light' : 'dark');
function toggleLayer(id) {
  byId(id).click();
}

const keyActions = {
  ' ': togglePlay,
  k: togglePlay,
  ArrowLeft: (event) => seek(video.currentTime - (event.shiftKey ? 5 : 1)),
  ArrowRight: (event) => seek(video.currentTime + (event.shiftKey ? 5 : 1)),
  ',': () => seek(video.currentTime - 1 / data.fps),
  '.': () => seek(video.currentTime + 1 / data.fps),
  '[': () => events.step(video.currentTime, -1),
  ']': () => events.step(video.currentTime, 1),
  Home: () => seek(0),
  End: () => seek(data.seconds),
  '-': () => changeSpeed(-1),
  '+': () => changeSpeed(1),
  '=': () => changeSpeed(1),
  1: () => toggleLayer('show-path'),
  2: () => toggleLayer('show-clicks'),
  3: () => toggleLayer('show-keys'),
  m: toggleMute,
  f: toggleFull,
  t: toggleTheme,
  '?': () => byId('help-dialog').showModal(),
};

document.addEventListener('keydown', (event) => {
  if (event.ctrlKey || event.altKey || event.metaKey || byId('help-dialog').open) return;
  const { target } = event;
  // Buttons and boxes keep their own space bar, the select its arrows.
  if (event.key === ' ' && target.matches('button, select, input[type=checkbox]')) return;
  if (target.matches('select') && event.key.length > 1) return;
  const action = keyActions[event.key.length === 1 ? event.key.toLowerCase() : event.key];
  if (action) {
    event.preventDefault();
    action(event);
  }
});

for (const [id, action] of Object.entries({
  play: togglePlay,
  previous: () => events.step(video.currentTime, -1),
  next: () => events.step(video.currentTime, 1),
  mute: toggleMute,
  full: toggleFull,
  theme: toggleTheme,
  help: () => byId('help-dialog').showModal(),
})) {
  byId(id).addEventListener('click', action);
}
video.addEventListener('click', togglePlay);
byId('speed').addEventListener('change', ({ target }) => { video.playbackRate = Number(target.value); });
for (const layer of ['path', 'clicks']) {
  byId(`show-${layer}`).addEventListener('change', ({ target }) => {
    overlay.shown[layer] = target.checked;
    draw();
  });
}
byId('show-keys').addEventListener('change', draw);
byId('show-path').checked = overlay.shown.path;
video.addEventListener('play', () => { showState(); drawWhilePlaying(); });
for (const name of ['pause', 'ended']) video.addEventListener(name, showState);
for (const name of ['seeked', 'timeupdate', 'pause', 'ended']) video.addEventListener(name, draw);
video.addEventListener('loadeddata', () => {
  byId('loading').hidden = true;
  root.dataset.ready = 'true';
  layOut();
});
video.addEventListener('error', () => {
  byId('loading').textContent = 'This browser can\'t play the video (H.264 in MP4).';
});
new ResizeObserver(layOut).observe(byId('stage'));

const plural = (count, what) => `${count} ${what}${count === 1 ? '' : 's'}`;
byId('total').textContent = formatTime(data.seconds);
byId('count').textContent = `${plural(data.clicks.length, 'click')}, ${plural(data.pressed, 'key')}`;
byId('none').hidden = events.count > 0;
byId('facts').textContent = `${data.width} × ${data.height} · ${data.fps} frames/s · ` +
  new Date(data.recordedAt).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }).replaceAll(' ', '\u00a0');
const darkScheme = matchMedia('(prefers-color-scheme: dark)');
setTheme(darkScheme.matches ? 'dark' : 'light');
darkScheme.addEventListener('change', ({ matches }) => setTheme(matches ? 'dark' : 'light'));
// After the first picture of the page, which says that the video is being unpacked.
setTimeout(() => { video.src = URL.createObjectURL(unpackVideo()); }, 30);
