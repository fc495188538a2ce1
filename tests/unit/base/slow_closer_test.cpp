#include "base/slow_closer.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace pelora {
namespace {

int64_t mappings() {
    std::ifstream maps("/proc/self/maps");
    return std::count(std::istreambuf_iterator<char>(maps), {}, '\n');
}

TEST(SlowCloser, KeepsNoThreadForEachDescriptorThatItEverClosed) {
    SlowCloser closer;
    closer.close(UniqueFd(eventfd(0, EFD_CLOEXEC)));
    const int64_t before = mappings();
    for (int i = 0; i < 1000; ++i) {
        closer.close(UniqueFd(eventfd(0, EFD_CLOEXEC)));
    }
    // A thread that nobody has waited for keeps its stack, which are two.
    EXPECT_LT(mappings() - before, 1000);
}

}  // namespace
}  // namespace pelora
