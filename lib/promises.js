// The recorder as promises and events: record() and the sources, above the 33 functions.
'use strict';

const { nativeFile } = require('./loader.cjs');
const { createLayer } = require('./layer.js');

module.exports = createLayer(nativeFile);
