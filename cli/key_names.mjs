// What the kernel's key numbers (linux/input-event-codes.h) are called on a keyboard with US legends:
// the numbers name places on the keyboard, the layout isn't known.

// Rows of neighbours, from a first number on.
const rows = [
  [1, 'Esc 1 2 3 4 5 6 7 8 9 0 - = Backspace Tab'],
  [16, 'Q W E R T Y U I O P [ ] Enter Ctrl'],
  [30, 'A S D F G H J K L ; \' ` Shift \\'],
  [44, 'Z X C V B N M , . / Shift Num* Alt Space CapsLock'],
  [59, 'F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 NumLock ScrollLock'],
  [71, 'Num7 Num8 Num9 Num- Num4 Num5 Num6 Num+ Num1 Num2 Num3 Num0 Num.'],
  [86, '<> F11 F12'],
  [96, 'NumEnter Ctrl Num/ PrintScreen AltGr'],
  [102, 'Home \u2191 PageUp \u2190 \u2192 End \u2193 PageDown Insert Delete'],
  [113, 'Mute Volume\u2212 Volume+ Power Num= Num\u00b1 Pause'],
  [125, 'Super Super Menu Stop Again Props Undo Front Copy Open Paste Find Cut Help'],
  [158, 'Back Forward'],
  [163, 'NextSong PlayPause PreviousSong StopSong'],
  [183, 'F13 F14 F15 F16 F17 F18 F19 F20 F21 F22 F23 F24'],
  [224, 'Brightness\u2212 Brightness+'],
];

const names = new Map(rows.flatMap(([first, row]) => row.split(' ').map((name, index) => [first + index, name])));

export const modifierNames = ['Ctrl', 'Alt', 'AltGr', 'Shift', 'Super'];

export function keyName(code) {
  return names.get(code) ?? `Key ${code}`;
}

// The character that a key types on such a keyboard; undefined for keys that type none.
const shifted = new Map([...'`1234567890-=[]\\;\',./'].map((character, index) => [character, '~!@#$%^&*()_+{}|:"<>?'[index]]));
export function typedCharacter(name, shift) {
  if (/^[A-Z]$/.test(name)) return shift ? name : name.toLowerCase();
  if (/^Num[\d/*+.-]$/.test(name)) return shift ? undefined : name[3];
  return shifted.has(name) ? (shift ? shifted.get(name) : name) : undefined;
}
