// Whole monitors: what is on the screen is in the frames and in the file.
#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <mutex>

#include "recording/screen_recorder.h"
#include "rig/child_process.h"
#include "rig/dummy_xorg.h"
#include "rig/environment.h"
#include "rig/expect_message.h"
#include "rig/media_file.h"
#include "rig/private_xvfb.h"
#include "rig/process_facts.h"
#include "rig/temporary_folder.h"
#include "rig/test_card.h"
#include "x11/display.h"
#include "x11/monitor_frame_source.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

using rig::messageOf;

// libx264 at CRF 23 and the way to 4:2:0 and back.
constexpr int kCodecTolerance = 5;

void paintOn(const rig::CardArea& area, int variant = 0) {
    const XDisplayPtr display = x11OpenDisplayOrThrow();
    rig::paintTestCard(display.get(), area, variant, 0x804020);
}

struct Frame {
    std::vector<uint8_t> rgb;
    int width = 0;
    int height = 0;
    int rowStride = 0;

    rig::CardPicture picture() const { return {rgb.data(), width, height, rowStride}; }
};

Frame grabbed(X11MonitorFrameSource& source) {
    Frame frame;
    EXPECT_TRUE(source.grabRgbFrame(frame.rgb, frame.width, frame.height, frame.rowStride));
    EXPECT_EQ(frame.rowStride, frame.width * 3);
    EXPECT_EQ(frame.rgb.size(),
              static_cast<size_t>(frame.rowStride) * static_cast<size_t>(frame.height));
    return frame;
}

// Records until five frames were grabbed or more, and returns the failure, if there was one.
std::string record(const std::string& monitor, const std::string& path, int targetWidth) {
    std::mutex mutex;
    std::string failure;
    std::string completed;
    std::atomic<bool> started{false};
    ScreenRecorder recorder;
    recorder.setFrameSource(std::make_unique<X11MonitorFrameSource>(monitor));
    recorder.setFailedHandler([&](const std::string& message) {
        const std::lock_guard<std::mutex> lock(mutex);
        failure = message;
    });
    recorder.setCompleteHandler([&](const std::string& file) {
        const std::lock_guard<std::mutex> lock(mutex);
        completed = file;
    });
    recorder.setStartedHandler([&](int64_t) { started = true; });
    recorder.start(path, 10, targetWidth);
    rig::waitUntil([&] { return started.load() || !recorder.isRecording(); });
    if (recorder.isRecording()) {
        // At least half a second of the screen.
        const auto begin = std::chrono::steady_clock::now();
        rig::waitUntil([&] {
            return std::chrono::steady_clock::now() - begin > std::chrono::milliseconds(500) ||
                   !recorder.isRecording();
        });
        recorder.stop();
    }
    recorder.joinFinishedThread();
    EXPECT_EQ(completed, failure.empty() ? path : "");
    return failure;
}

struct Size {
    int screenWidth;
    int screenHeight;
    int targetWidth;
    int encodeWidth;
    int encodeHeight;
};

void PrintTo(const Size& size, std::ostream* out) {
    *out << size.screenWidth << "x" << size.screenHeight << " at " << size.targetWidth;
}

class MonitorOfSize : public testing::TestWithParam<Size> {
  protected:
    rig::PrivateXvfb server_{GetParam().screenWidth, GetParam().screenHeight};
    rig::ScopedVariable variable_{"DISPLAY", server_.displayName().c_str()};
};

TEST_P(MonitorOfSize, IsGrabbedExactly) {
    const Size& size = GetParam();
    paintOn({0, 0, size.screenWidth, size.screenHeight});
    X11MonitorFrameSource source("x11-monitor:0");
    EXPECT_EQ(source.nativeResolution(), std::make_pair(size.screenWidth, size.screenHeight));
    EXPECT_EQ(source.encodeResolution(), source.nativeResolution());
    source.prepareCapture(size.targetWidth);
    EXPECT_EQ(source.encodeResolution(), std::make_pair(size.encodeWidth, size.encodeHeight));
    for (int variant = 0; variant < 3; ++variant) {
        paintOn({0, 0, size.screenWidth, size.screenHeight}, variant);
        const Frame frame = grabbed(source);
        EXPECT_EQ(frame.width, size.encodeWidth);
        EXPECT_EQ(frame.height, size.encodeHeight);
        EXPECT_EQ(rig::cardDifference(frame.picture(), 0, variant), "");
    }
}

TEST_P(MonitorOfSize, IsInTheFile) {
    if (!rig::haveMediaTools()) {
        GTEST_SKIP() << "ffmpeg and ffprobe aren't installed";
    }
    const Size& size = GetParam();
    paintOn({0, 0, size.screenWidth, size.screenHeight});
    const rig::TemporaryFolder folder;
    const std::string path = folder.file("monitor.mp4");
    ASSERT_EQ(record("x11-monitor:0", path, size.targetWidth), "");
    EXPECT_EQ(rig::probe(path, "v:0", "stream=width,height"),
              (std::vector<std::string>{std::to_string(size.encodeWidth) + "," +
                                        std::to_string(size.encodeHeight)}));
    const std::vector<uint8_t> frames = rig::decodeRgb24(path);
    const size_t frameBytes =
        static_cast<size_t>(size.encodeWidth) * static_cast<size_t>(size.encodeHeight) * 3;
    ASSERT_GE(frames.size(), frameBytes);
    ASSERT_EQ(frames.size() % frameBytes, 0U);
    for (size_t at = 0; at < frames.size(); at += frameBytes) {
        ASSERT_EQ(rig::cardDifference(
                      {&frames[at], size.encodeWidth, size.encodeHeight, size.encodeWidth * 3},
                      kCodecTolerance),
                  "")
            << "in frame " << at / frameBytes;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes,
                         MonitorOfSize,
                         testing::Values(Size{1280, 720, 1280, 1280, 720},
                                         Size{1280, 720, 640, 640, 360},
                                         Size{1001, 601, 2000, 1000, 600},
                                         Size{1001, 601, 500, 500, 300},
                                         Size{2560, 1440, 2560, 2560, 1440},
                                         Size{2560, 1440, 1280, 1280, 720}));

class MonitorSource : public testing::Test {
  protected:
    rig::PrivateXvfb server_{640, 480};
    rig::ScopedVariable variable_{"DISPLAY", server_.displayName().c_str()};
};

TEST_F(MonitorSource, RefusesBadArgumentsAndBadOrder) {
    EXPECT_EQ(messageOf([] { X11MonitorFrameSource source("monitor:0"); }),
              "monitor path must start with x11-monitor:");
    X11MonitorFrameSource source("x11-monitor:0");
    EXPECT_EQ(messageOf([&] { source.prepareCapture(0); }),
              "X11MonitorFrameSource.prepareCapture requires targetWidth > 0");
    EXPECT_EQ(messageOf([&] { grabbed(source); }),
              "X11MonitorFrameSource.grabRgbFrame requires prepareCapture");
    EXPECT_FALSE(source.pollCursorPosition().valid);
}

TEST_F(MonitorSource, ClosesItsConnectionWhenItIsRefused) {
    const size_t descriptors = rig::descriptorCount(getpid());
    for (int round = 0; round < 20; ++round) {
        EXPECT_NE(messageOf([] { X11MonitorFrameSource source("x11-monitor:7"); }), "");
        EXPECT_NE(messageOf([] { X11MonitorFrameSource source("x11-monitor:x"); }), "");
    }
    EXPECT_EQ(rig::descriptorCount(getpid()), descriptors);
}

TEST_F(MonitorSource, SaysWhatItDoes) {
    paintOn({0, 0, 640, 480});
    const rig::ScopedVariable debug("PELORA_LINUX_DEBUG", "1");
    testing::internal::CaptureStderr();
    X11MonitorFrameSource source("x11-monitor:0");
    source.prepareCapture(320);
    const std::string prefix = "[pelora-linux] ";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              prefix + "x11OpenDisplayOrThrow: opening display\n" +  //
                  prefix + "x11OpenDisplayOrThrow: display opened\n" + prefix +
                  "x11ResolveMonitorCaptureRegion: single output uses root geometry 640x480\n" +
                  prefix + "X11MonitorFrameSource.prepareCapture: scaling dimensions\n" + prefix +
                  "X11MonitorFrameSource.prepareCapture: capture size 320x240\n" + prefix +
                  "X11ShmCapture: initialized XShm version 1.2\n" + prefix +
                  "X11MonitorFrameSource.prepareCapture: using direct root capture\n");
}

TEST_F(MonitorSource, FailsWhenTheScreenTurnsBlackLater) {
    paintOn({0, 0, 640, 480});
    X11MonitorFrameSource source("x11-monitor:0");
    source.prepareCapture(640);
    grabbed(source);
    {
        const XDisplayPtr display = x11OpenDisplayOrThrow();
        XSetWindowBackground(display.get(), DefaultRootWindow(display.get()), 0);
        XClearWindow(display.get(), DefaultRootWindow(display.get()));
        XSync(display.get(), False);
    }
    EXPECT_EQ(messageOf([&] { grabbed(source); }),
              "X11MonitorFrameSource.grabRgbFrame direct root capture failed");
    // The mode stays; a picture that is there again is grabbed again.
    paintOn({0, 0, 640, 480});
    EXPECT_EQ(rig::cardDifference(grabbed(source).picture(), 0), "");
}

TEST_F(MonitorSource, MayBePreparedAgain) {
    paintOn({0, 0, 640, 480});
    X11MonitorFrameSource source("x11-monitor:0");
    for (const int width : {640, 320, 200, 640}) {
        source.prepareCapture(width);
        EXPECT_EQ(rig::cardDifference(grabbed(source).picture(), 0), "") << width;
        EXPECT_EQ(rig::sysvSegmentCount(getpid()), 1U);
    }
}

TEST_F(MonitorSource, LeavesTheProcessAsItWasAfterTwoHundredRounds) {
    paintOn({0, 0, 640, 480});
    const auto round = [](int targetWidth) {
        X11MonitorFrameSource source("x11-monitor:0");
        source.prepareCapture(targetWidth);
        grabbed(source);
        source.releaseCapture();
    };
    for (int i = 0; i < 20; ++i) {
        round(i % 2 == 0 ? 640 : 320);
    }
    const size_t descriptors = rig::descriptorCount(getpid());
    const size_t threads = rig::threadCount(getpid());
    const size_t mappings = rig::mappingCount(getpid());
    const long residentKib = rig::residentKib(getpid());
    for (int i = 0; i < 200; ++i) {
        round(i % 2 == 0 ? 640 : 320);
    }
    EXPECT_TRUE(rig::waitUntil([] { return rig::sysvSegmentCount(getpid()) == 0; }));
    EXPECT_EQ(rig::descriptorCount(getpid()), descriptors);
    EXPECT_EQ(rig::threadCount(getpid()), threads);
    // One that a round leaves behind makes 200; a sanitizer's own come and go.
    EXPECT_LE(rig::mappingCount(getpid()), mappings + 50);
#ifndef MEDIARECORDER_SANITIZED  // a sanitizer keeps freed memory for a while
    EXPECT_LE(rig::residentKib(getpid()), residentKib + 2048);
#else
    EXPECT_GT(residentKib, 0);
#endif
}

TEST(MonitorOfDepth16, IsGrabbedDark) {
    const rig::PrivateXvfb server(640, 480, {"-screen", "0", "640x480x16"});
    const rig::ScopedVariable variable("DISPLAY", server.displayName().c_str());
    paintOn({0, 0, 640, 480});
    X11MonitorFrameSource source("x11-monitor:0");
    source.prepareCapture(640);
    const Frame frame = grabbed(source);
    EXPECT_EQ(rig::cardDifference(frame.picture(), 0, 0, {3, 2, 3}), "");
}

TEST(MonitorOfDepth16, IsRecorded) {
    if (!rig::haveMediaTools()) {
        GTEST_SKIP() << "ffmpeg and ffprobe aren't installed";
    }
    const rig::PrivateXvfb server(640, 480, {"-screen", "0", "640x480x16"});
    const rig::ScopedVariable variable("DISPLAY", server.displayName().c_str());
    paintOn({0, 0, 640, 480});
    const rig::TemporaryFolder folder;
    ASSERT_EQ(record("x11-monitor:0", folder.file("dark.mp4"), 640), "");
    const std::vector<uint8_t> frames = rig::decodeRgb24(folder.file("dark.mp4"));
    ASSERT_GE(frames.size(), size_t{640 * 480 * 3});
    EXPECT_EQ(
        rig::cardDifference({frames.data(), 640, 480, 640 * 3}, kCodecTolerance, 0, {3, 2, 3}), "");
}

TEST(SecondMonitor, IsCapturedAlone) {
    if (!rig::DummyXorg::available()) {
        GTEST_SKIP() << "Xorg with the dummy driver and xrandr aren't installed";
    }
    if (!rig::haveMediaTools()) {
        GTEST_SKIP() << "ffmpeg and ffprobe aren't installed";
    }
    const rig::DummyXorg server;
    const rig::ScopedVariable variable("DISPLAY", server.displayName().c_str());
    server.showOutput("DUMMY1", "1024x768", 1280, 0);
    paintOn({1280, 0, 1024, 768}, 1);
    X11MonitorFrameSource source("x11-monitor:1");
    EXPECT_EQ(source.nativeResolution(), std::make_pair(1024, 768));
    source.prepareCapture(1024);
    EXPECT_EQ(rig::cardDifference(grabbed(source).picture(), 0, 1), "");
    const rig::TemporaryFolder folder;
    ASSERT_EQ(record("x11-monitor:1", folder.file("second.mp4"), 512), "");
    const std::vector<uint8_t> frames = rig::decodeRgb24(folder.file("second.mp4"));
    ASSERT_GE(frames.size(), size_t{512 * 384 * 3});
    EXPECT_EQ(rig::cardDifference({frames.data(), 512, 384, 512 * 3}, kCodecTolerance, 1), "");
    // And the first one alone, with its own picture.
    paintOn({0, 0, 1280, 720}, 2);
    X11MonitorFrameSource first("x11-monitor:0");
    first.prepareCapture(1280);
    EXPECT_EQ(rig::cardDifference(grabbed(first).picture(), 0, 2), "");
}

}  // namespace
}  // namespace pelora
