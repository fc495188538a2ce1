// Desktops at random, put together fast and in the plain way: the same to the byte.
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rig/child_process.h"
#include "rig/environment.h"
#include "rig/plain_desktop.h"
#include "rig/private_xvfb.h"
#include "rig/rgb_picture.h"
#include "rig/x11_client.h"
#include "x11/display.h"
#include "x11/shm_capture.h"
#include "x11/stacked_capture.h"

namespace pelora {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 400;

class StackedPictures : public testing::Test {
  protected:
    int below(int limit) { return static_cast<int>(random_() % static_cast<unsigned>(limit)); }

    rig::Color color() {
        // Black now and then: such windows are left out.
        if (below(8) == 0) {
            return {0, 0, 0};
        }
        return {static_cast<uint8_t>(below(256)), static_cast<uint8_t>(below(256)),
                static_cast<uint8_t>(below(256))};
    }

    unsigned long openAtRandom(unsigned long parent) {
        return client_->open({.x = below(kWidth + 100) - 100,
                              .y = below(kHeight + 100) - 100,
                              .width = 1 + below(300),
                              .height = 1 + below(200),
                              .quarters = {color(), color(), color(), color()},
                              .borderWidth = below(3) == 0 ? below(9) : 0,
                              .border = color(),
                              .overrideRedirect = below(4) == 0,
                              .parent = parent});
    }

    // Without a window.
    void beginAnew() {
        client_.reset();
        client_ = std::make_unique<rig::X11Client>(server_.displayName());
        ASSERT_TRUE(rig::waitUntil([&] { return client_->rootChildren().empty(); }));
    }

    // Windows in windows, some of them unmapped again, in an order that a window manager might
    // list.
    void fill(int count) {
        std::vector<unsigned long> windows;
        for (int i = 0; i < count; ++i) {
            const bool inner = !windows.empty() && below(3) == 0;
            windows.push_back(openAtRandom(inner ? windows[random_() % windows.size()] : 0));
        }
        for (const unsigned long window : windows) {
            if (below(10) == 0) {
                client_->unmap(window);
            }
        }
        std::shuffle(windows.begin(), windows.end(), random_);
        windows.resize(windows.size() / 2);
        if (below(4) != 0) {
            client_->setRootProperty("_NET_CLIENT_LIST_STACKING", "WINDOW", 32, windows);
        }
        windows.push_back(123456789);  // gone
        client_->setRootProperty("_NET_CLIENT_LIST", "WINDOW", 32, windows);
        client_->sync();
    }

    void expectTheSame(int round) {
        const rig::RgbPicture plain = rig::plainDesktop(server_.displayName());
        X11ShmCapture shm(display_.get());
        X11StackedGrabber grabber(display_.get(), client_->rootWindow(), shm);
        rig::RgbPicture fast;
        // The second picture knows what the first one found out.
        for (int repeat = 0; repeat < 2; ++repeat) {
            grabber.grab({0, 0, kWidth, kHeight}, fast.rgb, fast.stride);
            ASSERT_EQ(fast.rgb.size(), plain.rgb.size());
            EXPECT_EQ(fast.rgb == plain.rgb, true)
                << "round " << round << ", picture " << repeat << ", from byte "
                << std::mismatch(fast.rgb.begin(), fast.rgb.end(), plain.rgb.begin()).first -
                       fast.rgb.begin();
        }
        // A part of it, which is another canvas.
        const CaptureRegion region{37, 21, 301, 203};
        grabber.grab(region, fast.rgb, fast.stride);
        int wrong = 0;
        for (int row = 0; row < region.height; ++row) {
            const auto from = plain.rgb.begin() + (region.y + row) * plain.stride + 3 * region.x;
            wrong += std::equal(from, from + 3 * region.width, fast.rgb.begin() + row * fast.stride)
                         ? 0
                         : 1;
        }
        EXPECT_EQ(wrong, 0) << "rows of the part, round " << round;
    }

    std::mt19937 random_{20};
    rig::PrivateXvfb server_{kWidth, kHeight};
    rig::ScopedVariable variable_{"DISPLAY", server_.displayName().c_str()};
    rig::ScopedVariable wayland_{"WAYLAND_DISPLAY", nullptr};
    std::unique_ptr<rig::X11Client> client_;
    XDisplayPtr display_ = x11OpenDisplayOrThrow();
};

TEST_F(StackedPictures, AreThoseOfThePlainWay) {
    for (int round = 0; round < 12; ++round) {
        beginAnew();
        fill(4 + below(24));
        expectTheSame(round);
    }
}

TEST_F(StackedPictures, AreThoseOfThePlainWayUnderACompositor) {
    for (int round = 0; round < 12; ++round) {
        beginAnew();
        client_->takeWindowsOffTheRoot();
        fill(4 + below(24));
        expectTheSame(round);
    }
}

TEST_F(StackedPictures, MayHoldTwoHundredWindows) {
    beginAnew();
    client_->takeWindowsOffTheRoot();
    fill(200);
    expectTheSame(0);
}

}  // namespace
}  // namespace pelora
