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
const quoted = [...page.matchAll(/^\| (`.*?`) \| /gm)]
  .flatMap(([, cell]) => [...cell.matchAll(/`([^`]+)`/g)])
  .map(([, text]) => text);
// "…" stands for any text; what comes after a quoted beginning may be the library's.
const patterns = quoted.map((text) =>
  new RegExp(`^${text.split('…').map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('.*')}`));

// The messages that the sources throw: what stands in quotes, with "?" for what is computed, and
// those that reach throwContractError through a table or a variable.
function thrownMessages() {
  const code = sources('src', /\.cpp$/).replace(/linuxDebugLog\([^;]*;/g, '');
  const thrown = [...code.matchAll(/throwContractError\(([^;]*)\);/g)]
    .filter(([, argument]) => !argument.includes(' ? ')).map(([, argument]) => argument
    .split(/("[^"\n]*")/)
    .map((part) => (part.startsWith('"') ? part.slice(1, -1) : part.trim().replace(/^std::string\($|^\)$|^$/, '') && '?'))
    .join(''));
  const logged = /captureLoop|handler threw|^\)/;
  const named = [...code.matchAll(/"([^"\n]* failed[^"\n]*)"/g)].map(([, text]) => text);
  return [...new Set([...thrown, ...named])].filter((text) => /[a-z]{3}/i.test(text) && !logged.test(text));
}

test('every message that the troubleshooting page quotes is one of the module\'s', () => {
  const code = sources('src', /\.(cpp|h)$/) + sources('lib', /\.cjs$/) + sources('cli', /\.mjs$/);
  assert.ok(quoted.length > 90, `${quoted.length} messages`);
  // Node-API's own, for arguments of a wrong type.
  const nodeApi = ['A string was expected', 'A number was expected'];
  const known = [...code.matchAll(/["'`]([^"'`\n]+)["'`]/g), ...code.matchAll(/'((?:\\.|[^'\\\n])*)'/g), ...code.matchAll(/`([^`\n]*)`/g)]
    .map(([, text]) => text.replaceAll("\\'", "'")).concat(nodeApi);
  const meant = (text, index) => (text.includes('…')
    ? thrownMessages().concat(known).some((message) => patterns[index].test(message))
    : code.replaceAll("\\'", "'").includes(text));
  assert.deepEqual(quoted.filter((text, index) => !meant(text, index)), []);
});

test('every message that the module throws stands on the troubleshooting page', () => {
  const messages = thrownMessages();
  assert.ok(messages.length > 250, `${messages.length} messages`);
  assert.deepEqual(messages.filter((text) => !patterns.some((pattern) => pattern.test(text))), []);
});

test('every message of session detection stands on the troubleshooting page', () => {
  const code = sources('src/detection', /detect_session_environment\.cpp$/);
  const messages = [...code.matchAll(/"([^"\n]*)"/g)].map(([, text]) => text)
    .filter((text) => text.includes(' ') && /DISPLAY|PELORA_LINUX_SESSION/.test(text));
  assert.ok(messages.length >= 8, `${messages.length} messages`);
  assert.deepEqual(messages.filter((text) => !quoted.includes(text)), []);
});
