// A white window in which a black square lies exactly where the pointer is, while both move:
//   node crosshair.mjs window|screen PIXELS_A_SECOND [moving]
// "moving" moves the window, too. Prints "ready" once it is on the screen.
import { XConnection } from '../../cli/x11/connection.mjs';
import { getGeometry, originOnScreen } from '../../cli/x11/requests.mjs';

const [kind, speedText, moving] = process.argv.slice(2);
const side = 12;
const stepMs = 4;
const x = await XConnection.open();
setInterval(() => {}, 1000);
const ask = (opcode, detail, format, ...values) => {
  const sizes = { b: 1, h: 2, H: 2, I: 4 };
  const body = Buffer.alloc([...format].reduce((sum, letter) => sum + sizes[letter], 0));
  let position = 0;
  [...format].forEach((letter, index) => {
    const write = { b: 'writeUInt8', h: 'writeInt16LE', H: 'writeUInt16LE', I: 'writeUInt32LE' }[letter];
    body[write](letter === 'I' ? values[index] >>> 0 : values[index], position);
    position += sizes[letter];
  });
  x.request(opcode, detail, body, { replies: false });
};

const screen = await getGeometry(x, x.root);
const size = kind === 'screen' ? screen : { width: 420, height: 320 };
const [window, pen] = [1, 2].map((number) => x.firstId + number);
const exposure = 0x8000;
// Background white, no redirection for the whole screen, events.
ask(1, 0, 'IIhhHHHHIIIII', window, x.root, 301, 170, size.width, size.height, 0, 1, 0, 0x2 | 0x200 | 0x800, 0xffffff, kind === 'screen' ? 1 : 0, exposure);
if (kind === 'screen') ask(12, 0, 'IHHII', window, 3, 0, 0, 0);
const title = Buffer.from('Crosshair');
x.request(18, 0, Buffer.concat([Buffer.from(new Uint32Array([window, 39, 31]).buffer), Buffer.from([8, 0, 0, 0]), Buffer.from(new Uint32Array([title.length]).buffer), title]), { replies: false });
ask(55, 0, 'III', pen, window, 0);
ask(8, 0, 'I', window);
await new Promise((resolve) => { x.onEvent = (event) => { if (event === 12) resolve(); }; });

const fill = (colour, left, top) => {
  ask(56, 0, 'III', pen, 4, colour);
  ask(70, 0, 'IIhhHH', window, pen, left - side / 2, top - side / 2, side, side);
};

// A circle, gone round at an even speed.
const [centreX, centreY, radius] = [size.width / 2, size.height / 2, Math.min(size.width, size.height) * 0.36];
const turnsASecond = Number(speedText) / (2 * Math.PI * radius);
let last;
let said = false;
for (let step = 0; ; ++step) {
  const seconds = performance.now() / 1000;
  if (moving && step % 8 === 0) {
    ask(12, 0, 'IHHII', window, 3, 0, Math.round(150 + 60 * Math.sin(seconds)), Math.round(120 + 50 * Math.cos(seconds)));
  }
  const origin = await originOnScreen(x, window);
  const angle = performance.now() / 1000 * turnsASecond * 2 * Math.PI;
  const [left, top] = [Math.round(centreX + radius * Math.cos(angle)), Math.round(centreY + radius * Math.sin(angle))];
  x.batch(() => {
    if (last) fill(0xffffff, ...last);
    fill(0, left, top);
    ask(41, 0, 'IIhhHHhh', 0, x.root, 0, 0, 0, 0, origin.x + left, origin.y + top);
  });
  last = [left, top];
  if (!said) console.log('ready');
  said = true;
  await new Promise((resolve) => { setTimeout(resolve, stepMs); });
}
