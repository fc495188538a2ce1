// The same promises for `import`.
import { requireBeside } from './bundled.mjs';

export const { record, sources, permissions, session, Recording, RecorderError, errorCodes } =
  requireBeside(import.meta.url)('./promises.js');
