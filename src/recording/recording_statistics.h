// How well a recording kept up with its clock.
#pragma once

#include <cstdint>

namespace pelora {

struct RecordingStatistics {
    int64_t pictures = 0;
    int64_t latePictures = 0;    // taken more than one interval after they were due
    int64_t worstLateMs = 0;     // from due to taken
    int64_t soundDroppedMs = 0;  // heard, but not in the file, or in it as silence
};

}  // namespace pelora
