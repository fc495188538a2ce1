import { createRequire } from 'node:module';

// Not `import`, as in index.mjs.
export const { record, sources, permissions, session, Recording, RecorderError, errorCodes } =
  createRequire(import.meta.url)('./promises.js');
