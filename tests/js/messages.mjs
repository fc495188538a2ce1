// The messages of the sources, for the tests that hold documents and tables against them.
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { root } from './rig.mjs';

// The text of a tree's sources, with string literals joined as the compiler joins them.
export function sources(folder, endings) {
  return readdirSync(path.join(root, folder), { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile() && endings.test(entry.name))
    .map((entry) => readFileSync(path.join(entry.parentPath ?? entry.path, entry.name), 'utf8'))
    .join('\n')
    .replace(/(?<!\\)"\s*\n\s*"/g, '');
}

// The messages that the sources throw: what stands in quotes, with "?" for what is computed, and
// those that reach throwContractError through a table or a variable.
export function thrownMessages() {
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

// Those that leave at once as JavaScript's: of arguments, and of the module's file.
export function refusals() {
  const code = sources('src/addon', /\.cpp$/);
  const named = /(?:requireArguments|pathArgument|registerCallback|Error::New)\(\s*info[^";]*"([^"\n]+)"/g;
  return [...code.matchAll(named)].map(([, text]) => text);
}
