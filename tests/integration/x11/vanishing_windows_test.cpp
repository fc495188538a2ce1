// Windows that come and go while they are read: an error is an answer, whatever it meets.
//
// VANISHING_GRABS says how many grabs; the build makes a short binary and a slow one.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rig/child_process.h"
#include "rig/environment.h"
#include "rig/private_xvfb.h"
#include "rig/x11_client.h"
#include "x11/discovery.h"
#include "x11/display.h"
#include "x11/shm_capture.h"
#include "x11/stacked_capture.h"
#include "x11/window_frame_source.h"

namespace pelora {
namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 300;

// Creates, resizes, unmaps and destroys windows as fast as the server takes it.
class RestlessClient {
  public:
    explicit RestlessClient(const std::string& displayName)
        : thread_([this, displayName] { run(displayName); }) {}
    ~RestlessClient() {
        stop_ = true;
        thread_.join();
    }
    RestlessClient(const RestlessClient&) = delete;
    RestlessClient& operator=(const RestlessClient&) = delete;

    // One that exists, or did a moment ago.
    unsigned long someWindow() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return latest_;
    }

  private:
    void run(const std::string& displayName) {
        rig::X11Client client(displayName);
        std::mt19937 random(3);
        const auto below = [&](int limit) { return static_cast<int>(random() % unsigned(limit)); };
        std::vector<unsigned long> windows;
        while (!stop_) {
            const size_t index = windows.empty() ? 0 : random() % windows.size();
            const int what = windows.size() < 3 ? 0 : below(windows.size() > 8 ? 4 : 5);
            if (what == 0 || what == 4) {
                windows.push_back(client.open({.x = below(kWidth),
                                               .y = below(kHeight),
                                               .width = 1 + below(200),
                                               .height = 1 + below(150),
                                               .quarters = {{200, 40, 40}},
                                               .borderWidth = below(4)}));
                client.setRootProperty("_NET_CLIENT_LIST", "WINDOW", 32, windows);
                const std::lock_guard<std::mutex> lock(mutex_);
                latest_ = windows.back();
            } else if (what == 1) {
                client.moveResize(windows[index], below(kWidth), below(kHeight), 1 + below(200),
                                  1 + below(150));
            } else {
                client.destroy(windows[index]);
                windows.erase(windows.begin() + static_cast<std::ptrdiff_t>(index));
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    unsigned long latest_ = 1;
    std::thread thread_;
};

class VanishingWindows : public testing::Test {
  protected:
    // Every failure is one of those that are meant.
    template <typename Call>
    void attempt(const std::vector<std::string>& meant, Call&& call) {
        try {
            call();
            ++succeeded_;
        } catch (const std::exception& error) {
            const std::string message = error.what();
            const bool known = std::any_of(meant.begin(), meant.end(), [&](const auto& beginning) {
                return message.starts_with(beginning);
            });
            EXPECT_TRUE(known) << message;
        }
    }

    rig::PrivateXvfb server_{kWidth, kHeight};
    rig::ScopedVariable variable_{"DISPLAY", server_.displayName().c_str()};
    rig::ScopedVariable wayland_{"WAYLAND_DISPLAY", nullptr};
    XDisplayPtr display_ = x11OpenDisplayOrThrow();
    RestlessClient client_{server_.displayName()};
    int succeeded_ = 0;
};

TEST_F(VanishingWindows, CostAStackedPictureOnlyThemselves) {
    const X11Id root = rig::X11Client(server_.displayName()).rootWindow();
    X11ShmCapture shm(display_.get());
    X11StackedGrabber grabber(display_.get(), root, shm);
    std::vector<uint8_t> rgb;
    int stride = 0;
    const auto grab = [&] {
        attempt({"X11 stacked window capture "}, [&] {
            grabber.grab({0, 0, kWidth, kHeight}, rgb, stride);
        });
    };
    for (int count = 0; count < VANISHING_GRABS; ++count) {
        grab();
    }
    // A busy machine may let the windows' client not run at all meanwhile.
    EXPECT_TRUE(rig::waitUntil([&] {
        if (succeeded_ == 0) {
            grab();
        }
        return succeeded_ > 0;
    }));
}

TEST_F(VanishingWindows, EndAWindowsRecordingWithAMessage) {
    std::vector<uint8_t> rgb;
    int width = 0;
    int height = 0;
    int stride = 0;
    for (int count = 0; count < VANISHING_GRABS;) {
        std::unique_ptr<X11WindowFrameSource> source;
        attempt(
            {"X11WindowFrameSource window is not available", "applyEvenScaledCaptureDimensions "},
            [&] {
                source = std::make_unique<X11WindowFrameSource>(
                    display_.get(), static_cast<int>(client_.someWindow()));
                source->prepareCapture(4000);
            });
        for (int picture = 0; picture < 20; ++picture, ++count) {
            attempt({"X11 composite capture error ", "X11 shm capture error ",
                     "X11WindowFrameSource.grabRgbFrame requires prepareCapture"},
                    [&] {
                        if (source != nullptr) {
                            source->grabRgbFrame(rgb, width, height, stride);
                        }
                    });
        }
    }
    EXPECT_GT(succeeded_, 0);
}

TEST_F(VanishingWindows, FailTheListingOrAreInIt) {
    for (int count = 0; count < VANISHING_GRABS; ++count) {
        attempt({"XGetWindowAttributes failed for window"},
                [&] { x11ListWindows(display_.get(), 0); });
    }
    EXPECT_GT(succeeded_, 0);
}

}  // namespace
}  // namespace pelora
