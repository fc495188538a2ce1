// The pointer's path and clicks during a recording, sampled every 8 ms on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "base/mutex.h"
#include "session/records.h"
#include "x11/display.h"
#include "x11/x11_types.h"

namespace pelora {

// Lives on the JS thread; only the sampling runs on the cursor thread. A thread that ended is
// joined before the next one starts and before its data are handed out.
class X11CursorRecording {
  public:
    // `display` must outlive this. The thread has a connection of its own to the same server.
    explicit X11CursorRecording(X11Display* display) : display_(display) {}
    // Joins.
    ~X11CursorRecording() { join(); }
    X11CursorRecording(const X11CursorRecording&) = delete;
    X11CursorRecording& operator=(const X11CursorRecording&) = delete;

    // Makes the connection that start() needs. Throws "XOpenDisplay failed".
    void connect();
    // Samples until `isRecording`, called on the cursor thread, says no; then the samples replace
    // the data. Throws "X11Backend.startRecording failed to start the cursor thread".
    void start(std::function<bool()> isRecording);
    // Has the thread not wait for a server that answers nobody at the moment. For a recording that
    // is about to end.
    void interrupt() noexcept;
    // Waits for the thread, which ends within 8 ms of the recording. Nothing without one.
    void join();

    void clear();
    CursorDataRecord data();

  private:
    // A connection of the cursor thread's, from connect() until it is joined.
    struct Connection {
        explicit Connection(X11Display* sameAs)
            : display(x11OpenSameDisplayOrThrow(sameAs)), interruption(display.get()) {}
        XDisplayPtr display;
        X11Interruption interruption;
    };

    void run(const std::function<bool()>& isRecording) noexcept;

    X11Display* display_;
    std::unique_ptr<Connection> connection_;
    Mutex mutex_;
    CursorDataRecord data_ GUARDED_BY(mutex_);
    std::thread thread_;
};

}  // namespace pelora
