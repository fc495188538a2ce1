// The plain values that a backend hands to its caller. Copyable, no behaviour; strings are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelora {

// One monitor, or one monitor stream that a portal granted.
struct MonitorDeviceRecord {
    std::string path;      // what setMonitorSource() accepts
    std::string title;     // for people
    std::string uniqueId;  // stable identifier
};

// One top-level window. Bounds in pixels, on X11 relative to the window's parent; right and bottom
// lie just outside.
struct WindowDeviceRecord {
    int32_t windowId = 0;
    std::string title;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    std::string icon;
};

// One recordable PipeWire node.
struct AudioDeviceRecord {
    std::string path;
    std::string title;
};

// One V4L2 capture device.
struct CameraDeviceRecord {
    std::string path;
    std::string title;
    std::string name;
    std::string uniqueId;
    std::string deviceId;
};

// Where the pointer was. Position in screen pixels, time in wall-clock milliseconds.
struct CursorMovementSample {
    double x = 0;
    double y = 0;
    int32_t state = 0;
    double timestamp = 0;
};

// The kinds of CursorClickSample::type.
enum ClickType : int32_t {
    kLeftReleased = 0,
    kLeftPressed = 1,
    kRightReleased = 2,
    kRightPressed = 3,
    kMiddleReleased = 4,
    kMiddlePressed = 5,
    kWheel = 6,
};

// One button transition or wheel step; `amount` is the wheel's value, else 0.
struct CursorClickSample {
    int32_t type = 0;
    double x = 0;
    double y = 0;
    double timestamp = 0;
    double amount = 0;
};

// Everything that one cursor-tracking session gathered, in order of time.
struct CursorDataRecord {
    std::vector<CursorMovementSample> movement;
    std::vector<CursorClickSample> clicks;
};

// One key event; vkCode is the kernel's KEY_* or BTN_* number.
struct KeyboardEntryRecord {
    int32_t vkCode = 0;
    bool keyDown = false;
    double timestamp = 0;
};

struct PermissionsStatus {
    bool screenRecording = false;
    bool inputMonitoring = false;
    bool camera = false;
    bool microphone = false;
    bool systemAudio = false;
};

// In pixels, relative to the window's parent.
// `valid` false: there is no such window, and the other values mean nothing.
struct WindowRectResult {
    bool valid = false;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// A size in pixels.
struct ResolutionRecord {
    int32_t width = 0;
    int32_t height = 0;
};

// What a machine that was late did to a recording.
struct RecordingLatenessRecord {
    int64_t latePictures = 0;     // taken more than one interval after they were due
    int64_t worstLateMs = 0;      // from due to taken
    int64_t soundDroppedMs = 0;   // heard, but not in the file, or in it as silence
    int64_t skippedPictures = 0;  // left out for want of time; theirs stays
};

// The selected source. `type` is 0 for a window and 1 for a monitor.
struct ScreenSourceRecord {
    int32_t type = 0;
    std::string id;
    int32_t width = 0;
    int32_t height = 0;
};

}  // namespace pelora
