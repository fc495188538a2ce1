'use strict';

module.exports = require('./loader.cjs').loadNative();
