// Tries every path and device that a command names, before anything is overwritten.
import { accessSync, closeSync, constants, openSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { CommandError, usageError } from './outcome.mjs';
import { fileWord, shellQuote } from './terminal.mjs';

const reasons = {
  ENOENT: 'there is no such file or folder',
  EACCES: 'this user may not',
  EPERM: 'this user may not',
  EROFS: 'the file system is read-only',
  EBUSY: 'another program uses it',
  ENODEV: 'the device is gone',
  ENXIO: 'the device is gone',
  ENOTDIR: 'a part of the path is no folder',
  EISDIR: 'it is a folder',
};
export const reasonOf = ({ code, message }) => reasons[code] ?? message;

// There is such a file, and it may be read.
export function tryInput(file) {
  try {
    accessSync(file, constants.R_OK);
    if (statSync(file).isDirectory()) throw Object.assign(new Error(), { code: 'EISDIR' });
  } catch (error) {
    throw new CommandError(`${file} can't be read: ${reasonOf(error)}`);
  }
}

// A file of ours can be made there, or written over.
export function tryOutput(file) {
  const found = statSync(file, { throwIfNoEntry: false });
  if (found?.isDirectory()) {
    throw new CommandError(`${file} is a folder`, { hint: 'name a file in it' });
  }
  if (found && !found.isFile() && !found.isCharacterDevice()) {
    throw new CommandError(`${file} is no ordinary file`, { hint: 'choose another name' });
  }
  const folder = path.dirname(file);
  try {
    if (found) accessSync(file, constants.W_OK);
    else accessSync(folder, constants.W_OK | constants.X_OK);
  } catch (error) {
    throw new CommandError(`${file} can't be written: ${reasonOf(error)}`,
      { hint: error.code === 'ENOENT' ? `make the folder first: mkdir -p ${shellQuote(fileWord(folder))}` : 'choose another folder' });
  }
}

export function requireMp4(file) {
  if (file === undefined || /\.mp4$/i.test(file)) return;
  if (file === '-') throw usageError('a recording can\'t go to standard output: MP4 is completed at its end');
  const { dir, base, name, ext } = path.parse(file);
  if (/^\.{0,2}$/.test(base) || file.endsWith('/')) {
    throw usageError(`"${file}" is no file's name`, `an MP4 file's is one: ${shellQuote(fileWord(path.join(file, 'recording.mp4')))}`);
  }
  const mp4 = shellQuote(fileWord(`${path.join(dir, name)}.mp4`));
  const hint = ext === '' ? mp4 : `record to ${mp4}, then: ffmpeg -i ${mp4} -c copy ${shellQuote(fileWord(file))}`;
  throw usageError(`only MP4 files are written, and ${file} isn't named like one`, hint);
}

export function tryCamera(device) {
  try {
    closeSync(openSync(device, constants.O_RDWR | constants.O_NONBLOCK));
  } catch (error) {
    throw new CommandError(`the camera ${device} can't be opened: ${reasonOf(error)}`, {
      hint: ['EACCES', 'EPERM'].includes(error.code)
        ? 'sudo usermod -aG video "$USER"   # then log out and in again' : '"media-recorder list" shows the cameras',
    });
  }
}

export function inputDevices(folder = '/dev/input') {
  try {
    return readdirSync(folder).filter((name) => name.startsWith('event')).map((name) => {
      try {
        accessSync(path.join(folder, name), constants.R_OK);
        return { name, readable: true };
      } catch {
        return { name, readable: false };
      }
    });
  } catch {
    return [];
  }
}

export function tryKeyboards() {
  const devices = inputDevices();
  if (devices.some(({ readable }) => readable)) return;
  throw devices.length > 0
    ? new CommandError('keys can\'t be noted: this user may not read /dev/input',
      { hint: 'sudo usermod -aG input "$USER"   # then log out and in again; or leave --keys out' })
    : new CommandError('keys can\'t be noted: there is no input device here', { hint: 'leave --keys out' });
}
