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
        expectPart(plain, region, fast, "the part");
        // The same, once whole windows were looked at, from their parts alone.
        X11StackedGrabber ofParts(display_.get(), client_->rootWindow(), shm);
        ofParts.readPartsAlone();
        for (int repeat = 0; repeat < 3; ++repeat) {
            ofParts.grab(region, fast.rgb, fast.stride);
            expectPart(plain, region, fast, "from parts");
        }
    }

    static void expectPart(const rig::RgbPicture& plain,
                           const CaptureRegion& region,
                           const rig::RgbPicture& part,
                           const char* what) {
        int wrong = 0;
        for (int row = 0; row < region.height; ++row) {
            const auto from = plain.rgb.begin() + (region.y + row) * plain.stride + 3 * region.x;
            wrong += std::equal(from, from + 3 * region.width, part.rgb.begin() + row * part.stride)
                         ? 0
                         : 1;
        }
        EXPECT_EQ(wrong, 0) << "rows, " << what;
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

TEST_F(StackedPictures, OfPartsFollowWindowsThatChange) {
    beginAnew();
    client_->takeWindowsOffTheRoot();
    fill(12);
    const auto window =
        client_->open({.x = 20,
                       .y = 10,
                       .width = 300,
                       .height = 200,
                       .quarters = {{9, 8, 7}, {50, 60, 70}, {1, 2, 3}, {4, 5, 6}}});
    const auto above =
        client_->open({.x = 60, .y = 50, .width = 90, .height = 70, .quarters = {{90, 80, 70}}});
    X11ShmCapture shm(display_.get());
    X11StackedGrabber grabber(display_.get(), client_->rootWindow(), shm);
    grabber.readPartsAlone();
    const CaptureRegion region{37, 21, 301, 203};
    const auto expectAsItIs = [&](const char* what) {
        client_->sync();
        const rig::RgbPicture plain = rig::plainDesktop(server_.displayName());
        rig::RgbPicture part;
        grabber.grab(region, part.rgb, part.stride);
        expectPart(plain, region, part, what);
    };
    expectAsItIs("at first");
    expectAsItIs("again");
    client_->moveResize(window, 50, 40, 120, 80);
    expectAsItIs("smaller");
    client_->moveResize(window, 0, 0, 400, 300);
    expectAsItIs("larger");
    client_->raise(window);
    expectAsItIs("raised");
    client_->destroy(above);
    expectAsItIs("one gone");
    client_->unmap(window);
    expectAsItIs("one unmapped");
}

TEST_F(StackedPictures, OfPartsReadNothingElse) {
    beginAnew();
    client_->open({.x = 20, .y = 10, .width = 400, .height = 300, .quarters = {{90, 80, 70}}});
    X11ShmCapture shm(display_.get());
    X11StackedGrabber grabber(display_.get(), client_->rootWindow(), shm);
    grabber.readPartsAlone();
    rig::RgbPicture part;
    constexpr size_t kPartBytes = size_t{50} * 40 * 4;
    // Within a second of the look at the whole window.
    const bool aloneOnce = rig::waitUntil([&] {
        grabber.grab({100, 100, 50, 40}, part.rgb, part.stride);
        std::fill_n(shm.segment().memory(), shm.segment().capacity(), uint8_t{0xee});
        grabber.grab({100, 100, 50, 40}, part.rgb, part.stride);
        const uint8_t* const memory = shm.segment().memory();
        return std::all_of(memory + kPartBytes, memory + shm.segment().capacity(),
                           [](uint8_t byte) { return byte == 0xee; }) &&
               memory[0] != 0xee;
    });
    EXPECT_TRUE(aloneOnce);
}

TEST_F(StackedPictures, MayHoldTwoHundredWindows) {
    beginAnew();
    client_->takeWindowsOffTheRoot();
    fill(200);
    expectTheSame(0);
}

}  // namespace
}  // namespace pelora
