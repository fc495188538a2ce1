// What errors mean: a code that programs can rely on, for every message of the module.
'use strict';

// The first row whose pattern fits decides; what comes after a quoted beginning may be a library's
// or the kernel's. One table: tests/js/errors.test.mjs holds every message of the sources against it.
const table = [
  // Whatever the value's name or text may hold.
  ['ERR_INVALID_ARGUMENT', /^(startRecording|reselectCaptureSource) options: /],

  ['ERR_NOT_BUILT', /^MediaRecorder\.node (isn't built|can't be found)|run "npm rebuild|lies where nothing may be executed|cannot open shared object file|invalid ELF header|was compiled against/],
  ['ERR_PLATFORM', /records on Linux only/],
  ['ERR_NO_SESSION', /^No supported Linux desktop session|^PELORA_LINUX_SESSION|is set but (XOpenDisplay|xdg-desktop-portal|getenv)|^XOpenDisplay failed|^X server connection lost|^XInitThreads|^(X11Backend|WaylandPortalBackend) requires|^createSessionBackend|SessionKind|^LinuxRecorderContext\.backend/],

  // Not now.
  ['ERR_BUSY', /called while (already )?(recording|active|open|prepared)|^cannot reselect portal source while recording|^ScreenRecorder\.start called on/],
  ['ERR_NOT_RECORDING', /^ScreenRecorder\.\w+ called while not recording/],
  ['ERR_STOPPED', /was interrupted|^PipeWireFrameSource stopped waiting|the recording ended before its first picture/],
  ['ERR_CANCELLED', /[Cc]ancel+ed|returned no PipeWire streams|^xdp_session_open_pipewire_remote failed/],

  ['ERR_FILE', /^startRecording requires another outputPath/],

  // The camera, whose text may hold any of the others.
  ['ERR_CAMERA', /[Cc]amera|MJPEG|VIDIOC_/],

  // What is recorded.
  ['ERR_SOURCE_GONE', /[Ss]haring (has )?ended|BadWindow|BadDrawable|BadPixmap|BadMatch|window (is not available|source is invalid|source has invalid)|^monitor (output|capture region)|monitor source has invalid|is not in active session|portal stream (error|has invalid)|lost its area|failed to grab frame|direct root capture failed|^XCompositeNameWindowPixmap|^XGetWindow|^XRRGet|window (is|was) (gone|closed|hidden|minimi[sz]ed|smaller)|timed out waiting for portal stream|did not receive/],
  ['ERR_BLACK', /black frames|painted zero windows|found zero X11 windows/],
  ['ERR_NO_SOURCE', /requires (monitor source|window source|a portal stream|portal session|an active portal session|frame source)|portal stream is not a|^there is no (monitor|window|camera|sound device)/],
  ['ERR_UNSUPPORTED', /is not supported|offers no pointer|extension is (not available|required)|unsupported XImage|could not resolve color masks|color mask|must use the async picker|is not implemented|DMA-BUF|8-bit RGB/],

  // What is written.
  ['ERR_FILE', /^avio_|^av_write_trailer|^av_interleaved_write_frame|^avformat_write_header|^avformat_alloc_output_context2|without NUL$|[Oo]utput (file|folder|path)|journal|recover|disk|one (file|path)|file each|same (file|path)|^(open|write|rename|fsync|fdatasync|ftruncate|pwrite|link|unlink)\b/],
  ['ERR_ENCODER', /^(avcodec|avformat|av|sws|swr)_|libx264|encoder|^Mp4Muxer|[Ww]riter/],

  // Sound, input, the desktop.
  ['ERR_AUDIO', /[Aa]udio/],
  ['ERR_INPUT', /^opendir|evdev|^XQueryPointer|^X11CursorTracker|[Tt]racker|cursor thread|[Kk]eyboard/],
  ['ERR_PORTAL', /^xdp_|^portal |^g_|portal screencast|^portalScreencast|for portal stream|D-Bus/],
  ['ERR_PIPEWIRE', /^pw_|^spa_|PipeWire|pipewire/],
  ['ERR_X11', /^X11? |^X[A-Z]\w+ |^XShm|^XRR|[Xx]11|X server|for X11/],

  // The program's own: a value, or a call at the wrong time.
  ['ERR_INVALID_ARGUMENT', /requires |must be|must start with|was expected|capture (width|height)|computed invalid|does not fit|mismatch|monitor path|needs an? /],
  ['ERR_STATE', /called (before|while|without|on)/],
  ['ERR_SYSTEM', /^(mmap|poll|fcntl|eventfd|timerfd|clock_gettime|pipe|socket|fork|posix_spawn|memfd|sem)|Cannot allocate memory|bad_alloc|Resource temporarily unavailable|failed to start/],
];

const otherCode = 'ERR_RECORDING_FAILED';
const codes = Object.freeze([...new Set(table.map(([code]) => code)), otherCode]);

function codeOf(message) {
  return table.find(([, pattern]) => pattern.test(message))?.[0] ?? otherCode;
}

/** What everything here throws and rejects with. */
class RecorderError extends Error {
  constructor(message, { code = codeOf(message), cause, ...facts } = {}) {
    super(message, cause === undefined ? undefined : { cause });
    this.code = code;
    Object.assign(this, facts);
  }

  // What somebody else's error means; one of ours is passed on.
  static from(error, facts = {}) {
    if (error instanceof RecorderError) {
      return Object.assign(error, facts);
    }
    const message = error instanceof Error ? error.message.split('\n')[0] : String(error);
    return new RecorderError(message, { cause: error instanceof Error ? error : new Error(message), ...facts });
  }
}
Object.defineProperty(RecorderError.prototype, 'name', { value: 'RecorderError', configurable: true, writable: true });

module.exports = { RecorderError, codeOf, codes };
