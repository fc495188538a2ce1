// Stacked grabs for a long time: nothing grows, and a restless client breaks nothing.
//
// ENDURANCE_SECONDS says for how long; the build makes a short binary and a slow one.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rig/child_process.h"
#include "rig/environment.h"
#include "rig/private_xvfb.h"
#include "rig/process_facts.h"
#include "rig/x11_client.h"
#include "x11/display.h"
#include "x11/drawable_grab.h"
#include "x11/shm_capture.h"
#include "x11/stacked_capture.h"

namespace pelora {
namespace {

using std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr std::chrono::seconds kDuration(ENDURANCE_SECONDS);
constexpr rig::Color kRed{200, 40, 40};
// What an allocator may keep back; one lost segment a frame would be a hundred times as much.
constexpr long kLevelKib = 16 * 1024;

// One picture after the other until the time is over; how many. Pictures without any window are
// allowed: the client may just have destroyed them all.
class Grabber {
  public:
    Grabber() : display_(x11OpenDisplayOrThrow()), shm_(display_.get()) {}

    int grabFor(std::chrono::milliseconds time, unsigned long root) {
        int count = 0;
        const auto end = steady_clock::now() + time;
        while (steady_clock::now() < end) {
            try {
                int stride = 0;
                x11GrabMonitorByStackingWindows(display_.get(), root, shm_, 0, 0, kWidth, kHeight,
                                                rgb_, stride);
            } catch (const std::exception& error) {
                EXPECT_TRUE(std::string(error.what()).starts_with("X11 stacked window capture "))
                    << error.what();
            }
            ++count;
        }
        return count;
    }

    bool isRedirected(unsigned long window) {
        return static_cast<bool>(NamedWindowPixmap(display_.get(), window));
    }

  private:
    XDisplayPtr display_;
    X11ShmCapture shm_;
    std::vector<uint8_t> rgb_;
};

// Creates, resizes and destroys windows as fast as the server takes it, on a connection of its own.
void churnWindows(const std::string& displayName, const std::atomic<bool>& stop) {
    rig::X11Client client(displayName);
    std::mt19937 random(1);
    const auto below = [&](int limit) { return static_cast<int>(random() % unsigned(limit)); };
    std::vector<unsigned long> windows;
    while (!stop) {
        const int what = below(3);
        if (windows.size() < 4 || (what == 0 && windows.size() < 12)) {
            windows.push_back(client.open({.x = below(kWidth) - 50,
                                           .y = below(kHeight) - 50,
                                           .width = 1 + below(400),
                                           .height = 1 + below(300),
                                           .quarters = {kRed},
                                           .borderWidth = below(4)}));
            continue;
        }
        const size_t index = random() % windows.size();
        if (what == 1) {
            client.moveResize(windows[index], below(kWidth) - 50, below(kHeight) - 50,
                              1 + below(400), 1 + below(300));
        } else {
            client.destroy(windows[index]);
            windows.erase(windows.begin() + static_cast<std::ptrdiff_t>(index));
        }
    }
}

struct Facts {
    size_t segments = rig::sysvSegmentCount(getpid());
    size_t segmentMappings = rig::mappingCount(getpid(), "/SYSV");
    size_t mappings = rig::mappingCount(getpid());
    size_t descriptors = rig::descriptorCount(getpid());
    long residentKib = rig::residentKib(getpid());
};

void expectLevel(const Facts& before, const Facts& after) {
    EXPECT_LE(after.segments, 1U);
    EXPECT_LE(after.segmentMappings, 1U);
    EXPECT_EQ(after.descriptors, before.descriptors);
#ifdef MEDIARECORDER_SANITIZED
    GTEST_LOG_(INFO) << "memory as a whole isn't judged: sanitizers keep freed memory back";
#else
    EXPECT_LE(after.mappings, before.mappings + 8);
    EXPECT_LE(after.residentKib, before.residentKib + kLevelKib);
#endif
}

class StackedEndurance : public testing::Test {
  protected:
    StackedEndurance()
        : server_(kWidth, kHeight),
          variable_("DISPLAY", server_.displayName().c_str()),
          wayland_("WAYLAND_DISPLAY", nullptr),
          client_(server_.displayName()) {}

    rig::PrivateXvfb server_;
    rig::ScopedVariable variable_;
    rig::ScopedVariable wayland_;
    rig::X11Client client_;
};

TEST_F(StackedEndurance, KeepsMemoryLevelWithTenWindowsOfDifferentSizes) {
    for (int index = 0; index < 10; ++index) {
        client_.open({.x = 60 * index,
                      .y = 30 * index,
                      .width = 200 + 37 * index,
                      .height = 150 + 23 * index,
                      .quarters = {kRed}});
    }
    Grabber grabber;
    grabber.grabFor(std::chrono::seconds(1), client_.rootWindow());
    const Facts before;
    const long serverBefore = rig::residentKib(server_.pid());
    const int count = grabber.grabFor(kDuration, client_.rootWindow());
    EXPECT_GE(count, 10);
    expectLevel(before, Facts());
    EXPECT_LE(rig::residentKib(server_.pid()), serverBefore + kLevelKib);
    RecordProperty("frames", count);
}

TEST_F(StackedEndurance, SurvivesAClientThatCreatesResizesAndDestroysWindows) {
    const auto steady = client_.open({.x = 0, .y = 0, .quarters = {kRed}});
    Grabber grabber;
    std::atomic<bool> stop{false};
    std::thread churn(churnWindows, server_.displayName(), std::cref(stop));
    grabber.grabFor(std::chrono::seconds(1), client_.rootWindow());
    const Facts before;
    const int count = grabber.grabFor(kDuration, client_.rootWindow());
    EXPECT_GE(count, 10);
    const Facts after;
    stop = true;
    churn.join();
    expectLevel(before, after);
    EXPECT_FALSE(grabber.isRedirected(steady)) << "a redirect is stuck";
    // The client's windows went with it; what is left of the tree is ours.
    EXPECT_TRUE(rig::waitUntil([&] { return client_.rootChildren().size() == 1; }));
    RecordProperty("frames", count);
}

}  // namespace
}  // namespace pelora
