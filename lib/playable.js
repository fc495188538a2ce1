// Whether an MP4 file can be played, by the boxes at its top.
'use strict';

const { open } = require('node:fs/promises');

// A movie box and pictures, each to its end; fragments as well. Never rejects.
async function isPlayable(file) {
  let handle;
  try {
    handle = await open(file, 'r');
    const { size } = await handle.stat();
    const seen = new Set();
    const header = Buffer.alloc(16);
    for (let at = 0; at + 8 <= size;) {
      const { bytesRead } = await handle.read(header, 0, 16, at);
      const type = header.toString('latin1', 4, 8);
      const short = header.readUInt32BE(0);
      const length = short === 1 && bytesRead === 16 ? Number(header.readBigUInt64BE(8)) : short;
      if (length < 8 || at + length > size) {
        break;
      }
      if (type !== 'mdat' || length > 16) {
        seen.add(type);
      }
      at += length;
    }
    return seen.has('moov') && seen.has('mdat');
  } catch {
    return false;
  } finally {
    await handle?.close().catch(() => {});
  }
}

module.exports = { isPlayable };
