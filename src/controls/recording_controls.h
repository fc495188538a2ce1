// What every backend does alike: which sound and camera are selected, a recording of the screen
// with the camera beside it, and the keyboard.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_recorder.h"
#include "input/keyboard_tracker.h"
#include "recording/screen_recorder.h"
#include "session/recorder_events.h"
#include "session/recording_options.h"
#include "session/records.h"

namespace pelora {

// A member of each backend, whose operations of the same names call it. Lives on the JS thread;
// isRecording() and lateness() from any thread. What a backend refuses here it refuses in the same
// words as every other.
class RecordingControls {
  public:
    // `events` must outlive this. `afterFailure` runs on the capture thread of a recording that
    // failed by itself, after its failure was reported.
    explicit RecordingControls(RecorderEvents& events, std::function<void()> afterFailure = {});
    // Ends what runs.
    ~RecordingControls() { end(); }
    RecordingControls(const RecordingControls&) = delete;
    RecordingControls& operator=(const RecordingControls&) = delete;

    // Throws "setAudioDevice requires path".
    void setAudioDevice(const std::string& path);
    // An empty output path switches the camera off, also one that records. Throws "setCameraSource
    // requires devicePath".
    void setCameraSource(const std::string& devicePath, const std::string& cameraOutputPath);

    // What a recording is refused for before anything of it begins. Throws "startRecording called
    // while already recording" and requireTwoFiles()'s.
    void requireStartable(const std::string& outputPath, const RecordingOptions& options) const;
    // Starts the camera, if there is one, and then the screen. Where either refuses, neither is on
    // and the source is gone. What the camera of a recording that failed by itself still films ends
    // before, with a finished file.
    void start(const std::string& outputPath,
               int fps,
               int width,
               const RecordingOptions& options,
               std::unique_ptr<IScreenFrameSource> source);
    // Stops the camera, then the screen. Also where the screen has failed by itself, which the
    // recorder refuses to stop: its thread is joined, its source gone and `finish` called before
    // the refusal is passed on.
    void stop(const std::function<void()>& finish);
    // Takes a recording back, finished or not, whose file is finished: camera, screen, source.
    // Failures are logged.
    void end() noexcept;
    // What a recording that failed by itself has left: its thread and its source. Nothing while one
    // runs.
    void settle();

    // The camera goes on through a pause, unless the recording's options say otherwise.
    void pause();
    void resume();
    bool isRecording() const { return screen_.isRecording(); }
    // The same, on the JS thread: what a recording that failed by itself had to tell has been told,
    // and what it left is gone, when the answer is no.
    bool isRecordingStill();
    RecordingLatenessRecord lateness() const;

    // A second start does nothing, and a stop without one has nothing to tell.
    void startKeyboard();
    std::vector<KeyboardEntryRecord> stopKeyboard();

  private:
    CameraOption cameraOf(const RecordingOptions& options) const;

    std::string audioDevicePath_;  // empty: no sound
    std::string cameraDevicePath_;
    std::string cameraOutputPath_;  // empty: no camera
    bool cameraPauses_ = false;     // with the recording that runs
    bool keyboardTracking_ = false;
    LinuxKeyboardTracker keyboard_;
    V4l2CameraRecorder camera_;
    ScreenRecorder screen_;
};

}  // namespace pelora
