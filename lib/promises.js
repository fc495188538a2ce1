// The recorder as promises and events: record() and the sources, above the 33 functions.
'use strict';

const { createLayer } = require('./layer.js');
const { nativeFile } = require('./loader.cjs');

module.exports = createLayer(nativeFile);
