// The troubleshooting page quotes messages that really exist.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { root } from './rig.mjs';

// The text of a tree's sources, with string literals joined as the compiler joins them.
function sources(folder, endings) {
  return readdirSync(path.join(root, folder), { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile() && endings.test(entry.name))
    .map((entry) => readFileSync(path.join(entry.parentPath ?? entry.path, entry.name), 'utf8'))
    .join('\n')
    .replace(/(?<!\\)"\s*\n\s*"/g, '');
}

const page = readFileSync(path.join(root, 'docs', 'troubleshooting.md'), 'utf8');
const quoted = [...page.matchAll(/^\| `([^`]+)` \|/gm)].map(([, text]) => text);

test('every message that the troubleshooting page quotes is one of the module\'s', () => {
  const code = sources('src', /\.(cpp|h)$/) + sources('lib', /\.cjs$/);
  assert.ok(quoted.length > 60, `${quoted.length} messages`);
  assert.deepEqual(quoted.filter((text) => !code.includes(text)), []);
});

test('every message of session detection stands on the troubleshooting page', () => {
  const code = sources('src/session/detection', /detect_session_environment\.cpp$/);
  const messages = [...code.matchAll(/"([^"\n]*)"/g)].map(([, text]) => text)
    .filter((text) => text.includes(' ') && /DISPLAY|PELORA_LINUX_SESSION/.test(text));
  assert.ok(messages.length >= 8, `${messages.length} messages`);
  // Between a test of a variable and its reading it can't be unset by anybody but a racing thread.
  const unreachable = /getenv returned null/;
  assert.deepEqual(messages.filter((text) => !unreachable.test(text) && !quoted.includes(text)), []);
});
