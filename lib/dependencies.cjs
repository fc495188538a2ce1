// Reads dependencies.txt, the one list of what the module is built from and needs where it runs.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

// Its rows: { group, name, version, buildPackage, library, runPackage }; "-" is undefined.
function readDependencies() {
  const text = fs.readFileSync(path.join(__dirname, 'dependencies.txt'), 'utf8');
  return text.split('\n').filter((line) => line !== '' && !line.startsWith('#')).map((line) => {
    const [group, name, version, buildPackage, library, runPackage] =
      line.split(/ +/).map((field) => (field === '-' ? undefined : field));
    return { group, name, version, buildPackage, library, runPackage };
  });
}

// The Debian package of a library at run time: of "libavcodec.so.59" libavcodec59; undefined of one
// that isn't in the list, or without a list (a packager may have left it out).
function packageOf(library) {
  let rows;
  try {
    rows = readDependencies();
  } catch {
    return undefined;
  }
  const [, name, number] = /^(.*\.so\.)(.*)$/.exec(library) ?? [];
  const row = rows.find((entry) => entry.library === library || entry.library === `${name}@`);
  return row?.runPackage.replace('@', number);
}

module.exports = { packageOf, readDependencies };
