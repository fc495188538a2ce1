// `require` for the two entries that are imported.
import { createRequire } from 'node:module';

// Not `import`: when an imported CommonJS module fails while it loads a native one, Node 20 reports
// the failure a second time, as an uncaught exception, even to programs that caught it.
// A bundler that packs these entries leaves that `require` pointing to where no file of ours lies, or
// takes the URL away: that is said as bundled.cjs says it.
export function requireBeside(url) {
  try {
    const require = createRequire(url);
    require.resolve('./bundled.cjs');
    return require;
  } catch {
    throw new Error(
      'MediaRecorder.node can\'t be found from inside a bundle; name @pelora/media-recorder as external in the ' +
        'bundler\'s settings, and ship node_modules/@pelora/media-recorder beside the bundle (docs/bundlers.md)',
    );
  }
}
