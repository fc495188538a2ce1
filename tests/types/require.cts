// Compiled, never run: what `require` offers.
import recorder = require('@pelora/media-recorder');
import { setMonitorSource, type ScreenSource } from '@pelora/media-recorder';

const [first] = recorder.getMonitorDevices();
if (first) {
  setMonitorSource(first.path);
}
const source: ScreenSource = recorder.getScreenSource();
recorder.startRecording('a.mp4', 30, source.width);
recorder.registerScreenRecordingCompleteCallback((outputPath: string) => void outputPath);

// @ts-expect-error there is no default export for require
recorder.default;

export = source;
