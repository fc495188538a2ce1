// How a backend reports what happens on its own threads, without knowing who listens.
#pragma once

#include <cstdint>
#include <string>

namespace pelora {

// All operations may be called from any thread and never block it. The addon's context implements
// this and passes the events on to JavaScript.
class RecorderEvents {
  public:
    virtual ~RecorderEvents() = default;

    // The file at `outputPath` is complete.
    virtual void invokeScreenRecordingComplete(const std::string& outputPath) = 0;
    // The file's header is written; wall-clock milliseconds, not negative.
    virtual void invokeScreenRecordingStarted(int64_t timestampMs) = 0;
    // The recording ended with this failure.
    virtual void invokeRecordingFailed(const std::string& message) = 0;
    // The camera beside it failed, and the recording goes on. Listeners hear of both in one place.
    virtual void invokeCameraFailed(const std::string& message) = 0;
};

}  // namespace pelora
