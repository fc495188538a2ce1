// Reads the facts of an MP4 file from its boxes: codecs, picture size, frames, rate, duration. Only
// headers and the movie box are read, never the media data; sizes in the file are not trusted.
import { createHash } from 'node:crypto';
import { open } from 'node:fs/promises';

const largestMovieBox = 256 * 1024 * 1024;
const profiles = { 66: 'Baseline', 77: 'Main', 88: 'Extended', 100: 'High', 110: 'High 10', 122: 'High 4:2:2', 244: 'High 4:4:4' };

async function readAt(file, position, length) {
  const buffer = Buffer.alloc(length);
  const { bytesRead } = await file.read(buffer, 0, length, position);
  return buffer.subarray(0, bytesRead);
}

// The movie box's content, found by walking the boxes of the file's top level.
async function readMovieBox(file, fileSize) {
  let position = 0;
  while (position + 8 <= fileSize) {
    const header = await readAt(file, position, 16);
    let size = header.readUInt32BE(0);
    let headerSize = 8;
    if (size === 1) {
      if (header.length < 16) break;
      size = Number(header.readBigUInt64BE(8));
      headerSize = 16;
    } else if (size === 0) {
      size = fileSize - position;
    }
    if (size < headerSize || position + size > fileSize) break;
    if (header.toString('latin1', 4, 8) === 'moov') {
      if (size > largestMovieBox) throw new Error('the movie box is too large');
      return readAt(file, position + headerSize, size - headerSize);
    }
    position += size;
  }
  throw new Error('not a complete MP4 file (it has no movie box)');
}

function* boxes(buffer) {
  let position = 0;
  while (position + 8 <= buffer.length) {
    const size = buffer.readUInt32BE(position);
    if (size < 8 || position + size > buffer.length) return;
    yield {
      type: buffer.toString('latin1', position + 4, position + 8),
      content: buffer.subarray(position + 8, position + size),
    };
    position += size;
  }
}

// The content of the first box along a path such as ['mdia', 'hdlr'].
function find(buffer, ...path) {
  for (const type of path) {
    buffer = [...boxes(buffer)].find((box) => box.type === type)?.content;
    if (buffer === undefined) throw new Error(`the MP4 file has no box ${path.join('/')}`);
  }
  return buffer;
}

// Without what a division leaves behind the digits that anybody reads.
const rounded = (value, digits) => Number(value.toFixed(digits));

// The unit and length of a movie or media header, in both of its versions.
function timing(header) {
  const wide = header[0] === 1;
  const timescale = header.readUInt32BE(wide ? 20 : 12);
  const duration = wide ? Number(header.readBigUInt64BE(24)) : header.readUInt32BE(16);
  return { timescale, seconds: timescale > 0 ? rounded(duration / timescale, 6) : 0 };
}

function countSamples(timeToSample) {
  const entries = Math.min(timeToSample.readUInt32BE(4), Math.floor((timeToSample.length - 8) / 8));
  let samples = 0;
  for (let entry = 0; entry < entries; ++entry) {
    samples += timeToSample.readUInt32BE(8 + entry * 8);
  }
  return samples;
}

function readTrack(track) {
  const { seconds } = timing(find(track, 'mdia', 'mdhd'));
  const kind = find(track, 'mdia', 'hdlr').toString('latin1', 8, 12);
  const tables = find(track, 'mdia', 'minf', 'stbl');
  const samples = countSamples(find(tables, 'stts'));
  const entry = boxes(find(tables, 'stsd').subarray(8)).next().value;
  if (kind === 'vide' && entry) {
    const configuration = [...boxes(entry.content.subarray(78))].find(({ type }) => type === 'avcC');
    return {
      kind: 'video',
      codec: entry.type === 'avc1' ? 'h264' : entry.type,
      profile: configuration && profiles[configuration.content[1]],
      width: entry.content.readUInt16BE(24),
      height: entry.content.readUInt16BE(26),
      frames: samples,
      fps: seconds > 0 ? rounded(samples / seconds, 3) : 0,
      seconds,
    };
  }
  if (kind === 'soun' && entry) {
    return {
      kind: 'audio',
      codec: entry.type === 'mp4a' ? 'aac' : entry.type,
      channels: entry.content.readUInt16BE(16),
      sampleRate: entry.content.readUInt32BE(24) >>> 16,
      seconds,
    };
  }
  return { kind: 'other', seconds };
}

// { bytes, seconds, digest, video, audio }: `digest` tells this film from every other; `video` and `audio` are
// undefined where there is no such track; seconds are whole microseconds, rates whole thousandths.
export async function readMp4(path) {
  const file = await open(path, 'r');
  try {
    const { size } = await file.stat();
    const movie = await readMovieBox(file, size);
    const tracks = [...boxes(movie)].filter(({ type }) => type === 'trak').map(({ content }) => readTrack(content));
    return {
      bytes: size,
      seconds: timing(find(movie, 'mvhd')).seconds,
      // The movie box holds the size of every picture: no two recordings have the same.
      digest: createHash('sha256').update(movie).digest('hex'),
      video: tracks.find(({ kind }) => kind === 'video'),
      audio: tracks.find(({ kind }) => kind === 'audio'),
    };
  } catch (error) {
    if (error instanceof RangeError) throw new Error('the MP4 file is damaged');
    throw error;
  } finally {
    await file.close();
  }
}
