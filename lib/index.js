'use strict';

// The functions alone, without what is meant for promises.js.
module.exports = { ...require('./loader.cjs').loadNative() };
