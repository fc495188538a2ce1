import mediaRecorder = require('./index.js');

export * from './index.js';
export default mediaRecorder;
