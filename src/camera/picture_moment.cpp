#include "camera/picture_moment.h"

namespace pelora {
namespace {

// A picture waits in its buffer while the writer is busy; longer than the writer may be silent
// none waits.
constexpr int64_t kOldestQueuedUs = 20'000'000;
// One that was waited for has just been transferred. Of a camera whose counters mislead uvcvideo,
// which computes the moments from them, pictures seem to be some seconds old: the film would begin
// with a still of that length, or lose as much where the moments go back.
constexpr int64_t kOldestFreshUs = 1'000'000;
// For the same reason some are ahead of our clock by a little.
constexpr int64_t kClockErrorUs = 100'000;

}  // namespace

int64_t pictureMomentUs(std::optional<int64_t> stampUs, int64_t nowUs, bool waitedFor) {
    const int64_t oldestUs = nowUs - (waitedFor ? kOldestFreshUs : kOldestQueuedUs);
    const bool plausible = stampUs && *stampUs > oldestUs && *stampUs < nowUs + kClockErrorUs;
    return plausible ? *stampUs : nowUs;
}

}  // namespace pelora
