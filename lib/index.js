// The 33 functions of the native module.
'use strict';

// A copy: without what is meant for promises.js.
module.exports = { ...require('./loader.cjs').loadNative() };
