// The pointer and the area in the pictures of monitors, windows and desktops of windows, against
// pictures that are put together here from the whole source.
#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rig/child_process.h"
#include "rig/environment.h"
#include "rig/expect_message.h"
#include "rig/log_file.h"
#include "rig/media_file.h"
#include "rig/private_xvfb.h"
#include "rig/recorded_events.h"
#include "rig/rgb_picture.h"
#include "rig/temporary_folder.h"
#include "rig/x11_client.h"
#include "rig/x11_pointer.h"
#include "x11/display.h"
#include "x11/monitor_frame_source.h"
#include "x11/requests.h"
#include "x11/window_frame_source.h"
#include "x11/x11_backend.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

using rig::messageOf;
using rig::PointerShape;
using rig::RgbPicture;

constexpr int kWidth = 401;
constexpr int kHeight = 301;
const std::vector<rig::Color> kQuarters = {
    {200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {200, 200, 40}};
const std::vector<rig::Color> kOthers = {{90, 10, 90}, {10, 90, 90}, {90, 90, 10}, {170, 170, 170}};
const PointerShape kShape = PointerShape::colourful(24, 20, 3, 5);

// What is recorded: the ways in which the sources read pixels.
enum class Way { kRoot, kWindow, kWindowWithBorder, kWindowWithoutRedirects, kStacked };

void PrintTo(Way way, std::ostream* out) {
    *out << std::vector<const char*>{"root", "window", "border", "direct", "stacked"}.at(
        static_cast<size_t>(way));
}

RgbPicture grabbed(IScreenFrameSource& source) {
    RgbPicture picture;
    EXPECT_TRUE(source.grabRgbFrame(picture.rgb, picture.width, picture.height, picture.stride));
    return picture;
}

RgbPicture blank(int width, int height) {
    const auto bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    return {std::vector<uint8_t>(bytes), width, height, width * 3};
}

uint8_t* pixelOf(RgbPicture& picture, int x, int y) {
    return &picture.rgb.at(static_cast<size_t>(y * picture.stride + x * 3));
}

void draw(RgbPicture& picture, const PointerShape& shape, int x, int y) {
    shape.drawInto(picture.rgb, picture.width, picture.height, x, y);
}

RgbPicture cut(RgbPicture& whole, const CaptureArea& area) {
    RgbPicture part = blank(area.width, area.height);
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            std::copy_n(pixelOf(whole, area.x + x, area.y + y), 3, pixelOf(part, x, y));
        }
    }
    return part;
}

// As the encoder's sizes are chosen, by the nearest pixel.
RgbPicture scale(RgbPicture& from, int targetWidth) {
    int width = std::min(from.width, targetWidth);
    int height = from.width > targetWidth ? from.height * targetWidth / from.width : from.height;
    width -= width % 2;
    height -= height % 2;
    RgbPicture to = blank(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::copy_n(pixelOf(from, x * from.width / width, y * from.height / height), 3,
                        pixelOf(to, x, y));
        }
    }
    return to;
}

std::string difference(const RgbPicture& is, const RgbPicture& should) {
    if (is.width != should.width || is.height != should.height || is.stride != should.stride) {
        return "sizes differ: " + std::to_string(is.width) + "x" + std::to_string(is.height);
    }
    if (is.rgb.size() != should.rgb.size()) {
        return "another number of bytes";
    }
    const auto at = std::mismatch(is.rgb.begin(), is.rgb.end(), should.rgb.begin()).first;
    if (at == is.rgb.end()) {
        return "";
    }
    const auto pixel = (at - is.rgb.begin()) / 3;
    return "at " + std::to_string(pixel % is.width) + "," + std::to_string(pixel / is.width);
}

class PictureOptionsBase : public testing::Test {
  protected:
    void startServer(const std::vector<std::string>& arguments = {}) {
        client_.reset();
        display_.reset();
        variable_.reset();
        server_ = std::make_unique<rig::PrivateXvfb>(kWidth, kHeight, arguments);
        variable_ =
            std::make_unique<rig::ScopedVariable>("DISPLAY", server_->displayName().c_str());
        client_ = std::make_unique<rig::X11Client>(server_->displayName());
        display_ = x11OpenDisplayOrThrow();
        ASSERT_TRUE(rig::movePointer(client_->display(), 0, 0));
        ASSERT_TRUE(rig::setPointerShape(client_->display(), kShape));
    }
    void startDesktop(Way way) {
        way_ = way;
        startServer(way == Way::kWindowWithoutRedirects
                        ? std::vector<std::string>{"-extension", "Composite"}
                        : std::vector<std::string>{});
        if (way == Way::kStacked) {
            client_->takeWindowsOffTheRoot();
        }
        client_->open({.x = 0, .y = 0, .width = kWidth, .height = kHeight, .quarters = kOthers});
        window_ = client_->open({.x = 31,
                                 .y = 22,
                                 .width = 303,
                                 .height = 211,
                                 .quarters = kQuarters,
                                 .borderWidth = way == Way::kWindowWithBorder ? 7 : 0});
        if (!ofMonitor()) {
            std::tie(originX_, originY_) = client_->rootPosition(window_);
        }
    }
    bool ofMonitor() const { return way_ == Way::kRoot || way_ == Way::kStacked; }

    std::unique_ptr<IScreenFrameSource> sourceWith(const PictureOptions& options) {
        if (ofMonitor()) {
            return std::make_unique<X11MonitorFrameSource>("x11-monitor:0", options);
        }
        return std::make_unique<X11WindowFrameSource>(x11OpenSameDisplayOrThrow(display_.get()),
                                                      static_cast<int>(window_), options);
    }
    std::unique_ptr<IScreenFrameSource> prepared(const PictureOptions& options,
                                                 int targetWidth = 4000) {
        auto source = sourceWith(options);
        source->prepareCapture(targetWidth);
        return source;
    }
    RgbPicture whole() {
        const auto source = prepared({}, ofMonitor() ? kWidth : 303);
        // Of odd sides, which the pictures never have: two parts of it.
        RgbPicture picture = blank(ofMonitor() ? kWidth : 303, ofMonitor() ? kHeight : 211);
        for (const int shift : {0, 1}) {
            const CaptureArea part{shift, shift, picture.width - 1, picture.height - 1};
            RgbPicture grabbedPart = grabbed(*prepared({false, part}));
            for (int y = 0; y < part.height; ++y) {
                std::copy_n(pixelOf(grabbedPart, 0, y), 3 * part.width,
                            pixelOf(picture, shift, shift + y));
            }
        }
        // The corners that neither has.
        std::copy_n(pixelOf(picture, picture.width - 2, 0), 3,
                    pixelOf(picture, picture.width - 1, 0));
        std::copy_n(pixelOf(picture, 0, picture.height - 2), 3,
                    pixelOf(picture, 0, picture.height - 1));
        EXPECT_EQ(difference(grabbed(*source), scale(picture, picture.width)), "");
        return picture;
    }
    // To a place of the source's inside, or to the nearest one that the screen has; returns it.
    std::pair<int, int> movePointer(int x, int y) {
        const int rootX = std::clamp(originX_ + x, 0, kWidth - 1);
        const int rootY = std::clamp(originY_ + y, 0, kHeight - 1);
        EXPECT_TRUE(rig::movePointer(client_->display(), rootX, rootY));
        return {rootX - originX_, rootY - originY_};
    }

    Way way_ = Way::kRoot;
    std::unique_ptr<rig::PrivateXvfb> server_;
    std::unique_ptr<rig::ScopedVariable> variable_;
    rig::ScopedVariable wayland_{"WAYLAND_DISPLAY", nullptr};
    std::unique_ptr<rig::X11Client> client_;
    XDisplayPtr display_;
    unsigned long window_ = 0;
    int originX_ = 0;
    int originY_ = 0;
};

class PictureOptionsOf : public PictureOptionsBase, public testing::WithParamInterface<Way> {
  protected:
    void SetUp() override { startDesktop(GetParam()); }
};

TEST_P(PictureOptionsOf, GiveThePartThatIsAskedForWithThePointerWhereItIs) {
    RgbPicture whole = this->whole();
    const CaptureArea everything{0, 0, whole.width, whole.height};
    const std::vector<std::optional<CaptureArea>> areas = {
        std::nullopt, CaptureArea{0, 0, 100, 80}, CaptureArea{37, 21, 151, 103},
        CaptureArea{whole.width - 60, whole.height - 50, 60, 50}};
    for (const auto& area : areas) {
        const CaptureArea part = area.value_or(everything);
        for (const int targetWidth : {4000, 2 * (part.width / 3), 17}) {
            const auto source = prepared({true, area}, targetWidth);
            const auto plain = prepared({false, area}, targetWidth);
            EXPECT_EQ(source->nativeResolution(), std::make_pair(whole.width, whole.height));
            for (const auto& [x, y] : std::vector<std::pair<int, int>>{
                     {part.x + 40, part.y + 30},                             // inside
                     {part.x - 4, part.y - 3},                               // reaches in
                     {part.x + part.width, part.y + part.height},            // by its corner
                     {part.x + part.width - 1, part.y + 2},                  // reaches out
                     {part.x + part.width + 30, part.y + part.height + 30},  // outside
                 }) {
                const auto [atX, atY] = movePointer(x, y);
                const rig::RgbPicture is = grabbed(*source);
                RgbPicture drawn = whole;
                draw(drawn, kShape, atX, atY);
                RgbPicture expected = cut(drawn, part);
                EXPECT_EQ(difference(is, scale(expected, targetWidth)), "")
                    << "area " << part.width << "x" << part.height << ", width " << targetWidth
                    << ", pointer at " << x << "," << y;
                RgbPicture without = cut(whole, part);
                EXPECT_EQ(difference(grabbed(*plain), scale(without, targetWidth)), "");
            }
        }
    }
}

TEST_P(PictureOptionsOf, FollowThePointersShape) {
    RgbPicture whole = this->whole();
    const CaptureArea area{0, 0, 200, 150};
    const auto source = prepared({true, area});
    const auto expect = [&](const PointerShape& shape, const char* what) {
        RgbPicture expected = cut(whole, area);
        draw(expected, shape, 60, 50);
        EXPECT_EQ(difference(grabbed(*source), expected), "") << what;
    };
    movePointer(60, 50);
    expect(kShape, "first");
    expect(kShape, "again");
    // An application hides it, and shows it again.
    ASSERT_TRUE(rig::setPointerShape(client_->display(), PointerShape::none()));
    expect(PointerShape::none(), "hidden");
    const PointerShape large = PointerShape::colourful(64, 64, 63, 0);
    ASSERT_TRUE(rig::setPointerShape(client_->display(), large));
    expect(large, "large");
    // A shape of the window's own, which is another one beside it.
    ASSERT_TRUE(
        rig::setPointerShape(client_->display(), PointerShape::solid(9, 7, 0xff123456), window_));
    expect(PointerShape::solid(9, 7, 0xff123456), "the window's own");
}

TEST_P(PictureOptionsOf, RefuseAnAreaOutsideOfTheSource) {
    const std::string size = ofMonitor() ? "401x301" : "303x211";
    EXPECT_EQ(
        messageOf([&] {
            sourceWith({false, CaptureArea{300, 100, 120, 80}});
        }),
        "startRecording options: area 120x80 at 300,100 lies outside of the source, which is " +
            size);
    EXPECT_EQ(
        messageOf([&] {
            sourceWith({false, CaptureArea{0, 0, 1, 302}});
        }),
        "startRecording options: area 1x302 at 0,0 lies outside of the source, which is " + size);
}

TEST_P(PictureOptionsOf, MayShowAPartThatIsBlackButNotABlackSource) {
    const unsigned long black = client_->open({.x = originX_ + 10,
                                               .y = originY_ + 10,
                                               .width = 120,
                                               .height = 90,
                                               .quarters = {{0, 0, 0}},
                                               .parent = ofMonitor() ? 0 : window_});
    ASSERT_NE(black, 0U);
    const bool ofItsOwn = way_ == Way::kStacked;  // black windows aren't painted
    client_->moveResize(black, 10, 10, 120, 90);
    client_->raise(black);
    client_->sync();
    const auto source = prepared({false, CaptureArea{20, 20, 100, 70}});
    for (int frame = 0; frame < 6; ++frame) {
        const RgbPicture picture = grabbed(*source);
        EXPECT_EQ(std::all_of(picture.rgb.begin(), picture.rgb.end(),
                              [](uint8_t byte) { return byte == 0; }),
                  !ofItsOwn)
            << frame;
    }
    if (ofItsOwn) {
        return;
    }
    // A second later the whole is looked at again.
    client_->moveResize(black, 0, 0, kWidth, kHeight);
    client_->sync();
    std::string failure;
    EXPECT_TRUE(
        rig::waitUntil([&] { return !(failure = messageOf([&] { grabbed(*source); })).empty(); }));
    EXPECT_TRUE(failure.starts_with("X11 capture returned black frames")) << failure;
}

INSTANTIATE_TEST_SUITE_P(Every,
                         PictureOptionsOf,
                         testing::Values(Way::kRoot,
                                         Way::kWindow,
                                         Way::kWindowWithBorder,
                                         Way::kWindowWithoutRedirects,
                                         Way::kStacked));

class PictureOptionsX11 : public PictureOptionsBase {
  protected:
    // The bytes of shared memory that this process has mapped.
    static size_t sharedBytes() {
        std::ifstream maps("/proc/self/maps");
        size_t bytes = 0;
        for (std::string line; std::getline(maps, line);) {
            if (line.find("/SYSV") != std::string::npos) {
                const size_t dash = line.find('-');
                bytes += std::stoull(line.substr(dash + 1), nullptr, 16) -
                         std::stoull(line.substr(0, dash), nullptr, 16);
            }
        }
        return bytes;
    }
    // How many requests a number of pictures takes.
    unsigned requestsOf(IScreenFrameSource& source, int pictures) {
        const auto number = [&] {
            const auto cookie = xcb_get_input_focus(x11ConnectionOf(display_.get()));
            xcb_discard_reply(x11ConnectionOf(display_.get()), cookie.sequence);
            return cookie.sequence;
        };
        const unsigned before = number();
        for (int picture = 0; picture < pictures; ++picture) {
            grabbed(source);
        }
        return number() - before - 1;
    }
};

TEST_F(PictureOptionsX11, OfAnAreaTakeNoMoreMemoryThanItHas) {
    startDesktop(Way::kRoot);
    const auto source = prepared({true, CaptureArea{10, 10, 64, 32}});
    grabbed(*source);
    EXPECT_EQ(sharedBytes(), size_t{64} * 32 * 4);
}

TEST_F(PictureOptionsX11, FetchThePointersShapeOnlyWhenItChanged) {
    startDesktop(Way::kWindowWithoutRedirects);
    movePointer(50, 50);
    X11WindowFrameSource plain(display_.get(), static_cast<int>(window_));
    X11WindowFrameSource source(display_.get(), static_cast<int>(window_), {true, std::nullopt});
    plain.prepareCapture(4000);
    source.prepareCapture(4000);
    grabbed(plain);
    grabbed(source);
    EXPECT_EQ(requestsOf(plain, 10), 10U);
    EXPECT_EQ(requestsOf(source, 10), 20U) << "the picture and the place";
    ASSERT_TRUE(rig::setPointerShape(client_->display(), PointerShape::none()));
    EXPECT_EQ(requestsOf(source, 10), 21U) << "and the shape once";
    EXPECT_EQ(XPending(display_.get()), 0);
}

TEST_F(PictureOptionsX11, WithThePointerNeedAServerThatTellsIt) {
    server_ = std::make_unique<rig::PrivateXvfb>(kWidth, kHeight,
                                                 std::vector<std::string>{"-extension", "XFIXES"});
    const rig::ScopedVariable variable("DISPLAY", server_->displayName().c_str());
    EXPECT_EQ(messageOf([] {
                  X11MonitorFrameSource source("x11-monitor:0", {true, {}});
              }),
              "XFixes extension is required to record the pointer");
    const X11MonitorFrameSource without("x11-monitor:0", {false, {}});
    EXPECT_EQ(without.nativeResolution(), std::make_pair(kWidth, kHeight));
}

TEST_F(PictureOptionsX11, LetAWindowShrinkAsLongAsItHoldsTheArea) {
    for (const Way way : {Way::kWindow, Way::kWindowWithBorder, Way::kWindowWithoutRedirects}) {
        SCOPED_TRACE(static_cast<int>(way));
        startDesktop(way);
        const auto source = prepared({false, CaptureArea{20, 30, 100, 80}});
        grabbed(*source);
        client_->moveResize(window_, 31, 22, 120, 110);
        grabbed(*source);
        client_->moveResize(window_, 31, 22, 110, 110);
        const std::string failure = messageOf([&] { grabbed(*source); });
        EXPECT_NE(failure.find("8: BadMatch (invalid parameter attributes)"), std::string::npos)
            << failure;
    }
}

TEST_F(PictureOptionsX11, AreInTheFile) {
    if (!rig::haveMediaTools()) {
        GTEST_SKIP() << "ffmpeg and ffprobe aren't installed";
    }
    startDesktop(Way::kRoot);
    ASSERT_TRUE(rig::setPointerShape(client_->display(), PointerShape::solid(32, 24, 0xffff8000)));
    movePointer(131, 92);
    const rig::TemporaryFolder folder;
    rig::RecordedEvents events;
    SessionEnvironmentInfo info;
    info.kind = SessionKind::X11;
    X11Backend backend(info, events);
    backend.setMonitorSource("x11-monitor:0");
    RecordingOptions options;
    options.cursor = true;
    options.area = CaptureArea{201, 151, 300, 100};
    EXPECT_EQ(
        messageOf([&] { backend.startRecording(folder.file("a.mp4"), 20, 4000, options); }),
        "startRecording options: area 300x100 at 201,151 lies outside of the source, which is "
        "401x301");
    options.area = CaptureArea{101, 71, 121, 90};
    const auto recorded = [&](const std::string& path) {
        const rig::LogFile log;
        backend.startRecording(path, 20, 4000, options);
        EXPECT_TRUE(rig::waitUntil([&] { return log.contains("captureLoop: wrote frame 1\n"); }))
            << log.text();
        backend.stopRecording();
        return rig::decodeRgb24(path);
    };
    RgbPicture film{recorded(folder.file("a.mp4")), 120, 90, 360};
    ASSERT_GE(film.rgb.size(), size_t{120 * 90 * 3});
    const auto expectNear = [](rig::Color is, rig::Color should, const char* what) {
        EXPECT_NEAR(is.red, should.red, 6) << what;
        EXPECT_NEAR(is.green, should.green, 6) << what;
        EXPECT_NEAR(is.blue, should.blue, 6) << what;
    };
    // The window's quarters meet at 182,127 of the screen.
    expectNear(film.at(30 + 16, 21 + 12), {255, 128, 0}, "the pointer");
    expectNear(film.at(10, 10), kQuarters[0], "left of it");
    expectNear(film.at(110, 10), kQuarters[1], "right");
    expectNear(film.at(10, 80), kQuarters[2], "below");
    expectNear(film.at(110, 80), kQuarters[3], "far");
    EXPECT_TRUE(events.failed().empty());
    // The lists' places are the screen's, whatever is recorded of it.
    const CursorDataRecord data = backend.stopCursorTracking();
    ASSERT_FALSE(data.movement.empty());
    EXPECT_EQ(data.movement.back().x, 131);
    EXPECT_EQ(data.movement.back().y, 92);

    backend.setWindowSource(static_cast<int>(window_));
    options.area = CaptureArea{90, 60, 60, 50};
    film = {recorded(folder.file("b.mp4")), 60, 50, 180};
    ASSERT_GE(film.rgb.size(), size_t{60 * 50 * 3});
    expectNear(film.at(10 + 16, 10 + 12), {255, 128, 0}, "the pointer in the window");
    expectNear(film.at(4, 4), kQuarters[0], "beside it");
}

}  // namespace
}  // namespace pelora
