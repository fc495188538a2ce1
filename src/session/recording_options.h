// What a recording may be told beside its file, its frames a second and its width. Everything left
// as it is here records as if nothing had been said.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelora {

// A part of the source in its pixels, at least 1 by 1.
struct CaptureArea {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// One sound that goes into the file's track, and how much louder it is made, in decibels.
struct AudioInputOption {
    std::string path;
    double gainDb = 0;
};

// A camera for this recording alone; 0 leaves a number to the recorder.
struct CameraOption {
    std::string path;
    std::string file;
    int32_t width = 0;
    int32_t height = 0;
    int32_t fps = 0;
};

// What becomes of a picture for which the machine has no time.
enum class Overload {
    Late,  // it is taken late; the film plays faster than life
    Skip,  // it is left out; its time stays, and the film lasts as long as life
};

struct RecordingOptions {
    bool cursor = false;  // the pointer is part of the pictures
    std::optional<CaptureArea> area;
    std::string preset = "medium";  // libx264's
    double crf = 23;                // libx264's
    // In place of setAudioDevice(): empty is a film without sound.
    std::optional<std::vector<AudioInputOption>> audio;
    Overload overload = Overload::Late;
    std::optional<CameraOption> camera;  // in place of setCameraSource()
    bool cameraPauses = false;           // the camera's file leaves out what the film's does
};

// The film's sounds: what was said for this recording, else what was selected, if anything.
inline std::vector<AudioInputOption> audioInputsOf(const RecordingOptions& options,
                                                   const std::string& selected) {
    if (options.audio) {
        return *options.audio;
    }
    std::vector<AudioInputOption> inputs;
    if (!selected.empty()) {
        inputs.push_back({selected});
    }
    return inputs;
}

}  // namespace pelora
