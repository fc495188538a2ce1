// The troubleshooting page quotes messages that really exist.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { sources, thrownMessages } from './messages.mjs';
import { root } from './rig.mjs';

const page = readFileSync(path.join(root, 'docs', 'troubleshooting.md'), 'utf8');
const quoted = [...page.matchAll(/^\| (`.*?`) \| /gm)]
  .flatMap(([, cell]) => [...cell.matchAll(/`([^`]+)`/g)])
  .map(([, text]) => text);
// "…" stands for any text; what comes after a quoted beginning may be the library's.
const patterns = quoted.map((text) =>
  new RegExp(`^${text.split('…').map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('.*')}`));

test('every message that the troubleshooting page quotes is one of the module\'s', () => {
  const code = sources('src', /\.(cpp|h)$/) + sources('lib', /\.c?js$/) + sources('cli', /\.mjs$/);
  assert.ok(quoted.length > 90, `${quoted.length} messages`);
  // Node-API's own, for arguments of a wrong type.
  const nodeApi = ['A string was expected', 'A number was expected'];
  const known = [...code.matchAll(/["'`]([^"'`\n]+)["'`]/g), ...code.matchAll(/'((?:\\.|[^'\\\n])*)'/g), ...code.matchAll(/`([^`\n]*)`/g)]
    .map(([, text]) => text.replaceAll("\\'", "'")).concat(nodeApi);
  // Their last words are the X library's.
  const xError = (text) => code.includes(`"${/^(X11 [a-z ]+ error )\d+: Bad[A-Z]/.exec(text)?.[1]}"`);
  const meant = (text, index) => xError(text) || (text.includes('…')
    ? thrownMessages().concat(known).some((message) => patterns[index].test(message))
    : code.replaceAll("\\'", "'").includes(text));
  assert.deepEqual(quoted.filter((text, index) => !meant(text, index)), []);
});

// A row that would fit many messages is no remedy for any: "…" may stand only for what is computed.
test('every message that the module throws stands in words on the troubleshooting page', () => {
  const messages = thrownMessages();
  assert.ok(messages.length > 250, `${messages.length} messages`);
  const plain = (text) => text.replace(/[?\u2026]+/g, '\u2026');
  const rows = quoted.map(plain).filter((text) => text.length >= 12);
  assert.deepEqual(messages.map(plain).filter((text) => !rows.some((row) => text.startsWith(row))), []);
});

test('every message of the promises stands in words on the troubleshooting page', () => {
  const code = sources('lib', /(?<!index)\.js$/);
  const thrown = /\b(?:refuse|none|wrongType|RecorderError|new Error)\(\s*(?:'((?:\\.|[^'\\])*)'|"([^"]*)"|`([^`]*)`)/g;
  const messages = [...code.matchAll(thrown)].map(([, ...texts]) => texts.find((text) => text !== undefined))
    .map((text) => text.replaceAll("\\'", "'").replace(/\$\{[^{}]*\}/g, 'x').replace(/\$\{.*?\}\}?/g, 'x'));
  assert.ok(messages.length > 15, `${messages.length} messages`);
  const rows = patterns.filter((pattern, index) => quoted[index].replace(/…/g, '').length >= 12);
  assert.deepEqual(messages.filter((text) => !rows.some((row) => row.test(text))), []);
});

test('every message of session detection stands on the troubleshooting page', () => {
  const code = sources('src/detection', /detect_session_environment\.cpp$/);
  const messages = [...code.matchAll(/"([^"\n]*)"/g)].map(([, text]) => text)
    .filter((text) => text.includes(' ') && /DISPLAY|PELORA_LINUX_SESSION/.test(text));
  assert.ok(messages.length >= 8, `${messages.length} messages`);
  assert.deepEqual(messages.filter((text) => !quoted.includes(text)), []);
});

test('every row says how its remedy was shown to be true', () => {
  const files = readdirSync(path.join(root, 'tests'), { recursive: true }).map((file) => path.basename(file));
  const rows = page.split('\n').filter((line) => /^\| `/.test(line));
  assert.ok(rows.length > 140, `${rows.length} rows`);
  const wrong = rows.flatMap((row) => {
    const marks = row.split(/(?<!\\)\|/).at(-2).trim();
    const proofs = marks.split(/; (?=test: |not here: |\d{4}-)/);
    const whole = proofs.every((proof) => /^(test: `|not here: \S|\d{4}-\d\d-\d\d: \S|nothing to do$)/.test(proof));
    const tests = proofs.filter((proof) => proof.startsWith('test: ')).flatMap((proof) => [...proof.replace(/\([^)]*\)/g, '').matchAll(/`(\w+)`/g)]);
    const missing = tests.map(([, name]) => name).filter((name) => !files.includes(`${name}.test.mjs`) && !files.includes(`${name}_test.cpp`));
    return whole && missing.length === 0 ? [] : [`${row.slice(0, 60)}: ${marks} ${missing}`];
  });
  assert.deepEqual(wrong, [], 'in its last column: test: `name`, 2026-11-22: what was seen, not here: why, or nothing to do');
});
