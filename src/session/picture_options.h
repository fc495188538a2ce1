// What a recording is told about its pictures, for the frame sources.
#pragma once

#include <optional>

#include "session/recording_options.h"

namespace pelora {

struct PictureOptions {
    bool pointer = false;  // is drawn into them
    // The part that is recorded; none: the whole source.
    std::optional<CaptureArea> area;
};

inline PictureOptions pictureOptionsOf(const RecordingOptions& options) {
    return {options.cursor, options.area};
}

// Throws "startRecording options: area ... lies outside of the source, which is <width>x<height>"
// unless the area lies inside of a source of that size in pixels. Any thread.
void requireAreaInside(const CaptureArea& area, int sourceWidth, int sourceHeight);

// The same without words.
bool areaLiesInside(const CaptureArea& area, int sourceWidth, int sourceHeight);

}  // namespace pelora
