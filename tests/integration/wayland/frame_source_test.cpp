#include <gmock/gmock.h>
#include <poll.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>
#include <algorithm>
#include <array>
#include <cstdint>

#include "integration/wayland/acquired.h"
#include "rig/environment.h"
#include "rig/portal_session.h"
#include "rig/video_producer.h"
#include "wayland/pipewire_frame_source.h"

namespace pelora {
namespace {

using rig::Color;
using rig::VideoBuffer;
using testing::StartsWith;
using testing::ThrowsMessage;

constexpr char kSharingEnded[] = "PipeWireFrameSource lost its portal stream: sharing ended";
constexpr Color kRed{200, 30, 40};
constexpr Color kGreen{10, 220, 50};
constexpr Color kBlue{20, 60, 240};
// Whoever waits, waits for the five seconds of a time-out; a busy machine takes its time too.
constexpr std::chrono::seconds kAtOnce{3};

struct Frame {
    std::vector<uint8_t> rgb;
    int width = 0;
    int height = 0;
    int strideBytes = 0;

    std::array<int, 3> at(int x, int y) const {
        const size_t i = static_cast<size_t>(y) * strideBytes + static_cast<size_t>(x) * 3;
        return {rgb.at(i), rgb.at(i + 1), rgb.at(i + 2)};
    }
};

std::array<int, 3> rgbOf(Color color) {
    return {color.red, color.green, color.blue};
}

// Different for every pixel.
Color pattern(int x, int y) {
    return {static_cast<uint8_t>(x * 3 + 1), static_cast<uint8_t>(y * 5 + 2),
            static_cast<uint8_t>(x + y * 7)};
}

Frame grab(PipeWireFrameSource& source) {
    Frame frame;
    EXPECT_TRUE(source.grabRgbFrame(frame.rgb, frame.width, frame.height, frame.strideBytes));
    return frame;
}

// Grabs until a pixel has a colour; whether it came.
bool grabUntil(PipeWireFrameSource& source, int x, int y, Color color) {
    return rig::waitUntil([&] { return grab(source).at(x, y) == rgbOf(color); },
                          std::chrono::seconds(3));
}

void expectPattern(const Frame& frame, int width, int height) {
    ASSERT_EQ(frame.width, width);
    ASSERT_EQ(frame.height, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            ASSERT_EQ(frame.at(x, y), rgbOf(pattern(x, y))) << x << "," << y;
        }
    }
}

class PipeWireFrameSourceOverPortal : public testing::Test {
  protected:
    void SetUp() override {
        if (!rig::PortalSession::available()) {
            GTEST_SKIP() << "needs dbus-daemon, pipewire, wireplumber and xdg-desktop-portal";
        }
        portal_ = std::make_unique<rig::PortalSession>();
    }
    void share(const rig::VideoProducerOptions& options) {
        producer_ = std::make_unique<rig::VideoProducer>(options);
        portal_->backend().setAnswer({0, {{producer_->nodeId(), "{}"}}});
        acquired_ = std::make_unique<Acquired>(context_);
        ASSERT_TRUE(acquired_->wait());
        ASSERT_EQ(acquired_->error(), "");
        newSource();
    }
    void newSource() {
        source_ = std::make_unique<PipeWireFrameSource>(acquired_->result().pipewireFd,
                                                        producer_->nodeId());
    }

    std::unique_ptr<rig::PortalSession> portal_;
    std::unique_ptr<rig::VideoProducer> producer_;
    PortalMainContext context_;
    std::unique_ptr<Acquired> acquired_;
    std::unique_ptr<PipeWireFrameSource> source_;
};

TEST_F(PipeWireFrameSourceOverPortal, GrabsExactColors) {
    share({});
    source_->prepareCapture(4000);
    EXPECT_EQ(source_->nativeResolution(), std::pair(64, 48));
    EXPECT_EQ(source_->encodeResolution(), std::pair(64, 48));
    VideoBuffer buffer;
    buffer.paint = pattern;
    ASSERT_TRUE(producer_->send(buffer));
    expectPattern(grab(*source_), 64, 48);
}

TEST_F(PipeWireFrameSourceOverPortal, ReadsEveryFormatWithOddSizesStridesAndOffsets) {
    for (const uint32_t format :
         {SPA_VIDEO_FORMAT_RGB, SPA_VIDEO_FORMAT_BGR, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_BGRA,
          SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_BGRx}) {
        SCOPED_TRACE(format);
        rig::VideoProducerOptions options;
        options.format = format;
        options.width = 37;
        options.height = 23;
        options.stridePaddingBytes = 21;
        options.offsetBytes = 12;
        share(options);
        source_->prepareCapture(4000);
        VideoBuffer buffer;
        buffer.paint = pattern;
        ASSERT_TRUE(producer_->send(buffer));
        const Frame frame = grab(*source_);
        // The picture's 37x23 are made even by nearest neighbour.
        ASSERT_EQ(frame.width, 36);
        ASSERT_EQ(frame.height, 22);
        for (int y = 0; y < 22; ++y) {
            for (int x = 0; x < 36; ++x) {
                ASSERT_EQ(frame.at(x, y), rgbOf(pattern(x * 37 / 36, y * 23 / 22)));
            }
        }
        source_.reset();
        acquired_.reset();
    }
}

TEST_F(PipeWireFrameSourceOverPortal, HalvesByTakingEverySecondPixel) {
    share({});
    source_->prepareCapture(32);
    VideoBuffer buffer;
    buffer.paint = pattern;
    ASSERT_TRUE(producer_->send(buffer));
    const Frame frame = grab(*source_);
    ASSERT_EQ(frame.width, 32);
    ASSERT_EQ(frame.height, 24);
    EXPECT_EQ(frame.at(5, 7), rgbOf(pattern(10, 14)));
    EXPECT_EQ(frame.at(31, 23), rgbOf(pattern(62, 46)));
}

// The largest size that is offered; two buffers of it take half a gigabyte.
TEST_F(PipeWireFrameSourceOverPortal, GrabsAScreenOf8192x8192) {
    constexpr int kSide = 8192;
    constexpr int kEncodeSide = 1920;
    rig::VideoProducerOptions options;
    options.width = kSide;
    options.height = kSide;
    options.bufferCount = 2;
    share(options);
    source_->prepareCapture(kEncodeSide);
    EXPECT_EQ(source_->nativeResolution(), std::pair(kSide, kSide));
    EXPECT_EQ(source_->encodeResolution(), std::pair(kEncodeSide, kEncodeSide));
    VideoBuffer buffer;
    buffer.draw = [](uint8_t* firstRow, int strideBytes) {
        for (int y = 0; y < kSide; ++y) {
            uint8_t* pixel = firstRow + ptrdiff_t{y} * strideBytes;
            for (int x = 0; x < kSide; ++x, pixel += 4) {
                const Color color = pattern(x, y);
                pixel[0] = color.blue;
                pixel[1] = color.green;
                pixel[2] = color.red;
            }
        }
    };
    ASSERT_TRUE(producer_->send(buffer));
    const Frame frame = grab(*source_);
    ASSERT_EQ(frame.width, kEncodeSide);
    ASSERT_EQ(frame.height, kEncodeSide);
    for (int y = 0; y < kEncodeSide; ++y) {
        for (int x = y % 19; x < kEncodeSide; x += 19) {
            ASSERT_EQ(frame.at(x, y),
                      rgbOf(pattern(x * kSide / kEncodeSide, y * kSide / kEncodeSide)))
                << x << "," << y;
        }
    }
}

TEST_F(PipeWireFrameSourceOverPortal, CursorOnlyBuffersMoveThePointerAndNeverThePicture) {
    share({});
    source_->prepareCapture(4000);
    EXPECT_FALSE(source_->pollCursorPosition().valid);
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kRed).at(3, 4)));
    EXPECT_TRUE(grabUntil(*source_, 0, 0, kRed));
    EXPECT_TRUE(source_->pollCursorPosition().valid);
    EXPECT_EQ(source_->pollCursorPosition().x, 3);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(producer_->send(VideoBuffer::cursorOnly(10 + i, 20)));
        EXPECT_EQ(grab(*source_).at(0, 0), rgbOf(kRed));
    }
    ASSERT_TRUE(rig::waitUntil([&] {
        EXPECT_EQ(grab(*source_).at(0, 0), rgbOf(kRed));
        return source_->pollCursorPosition().x == 29;
    }));
    EXPECT_EQ(source_->pollCursorPosition().y, 20);
}

// A stream of one of several monitors: the pointer may be to the left of it or above.
TEST_F(PipeWireFrameSourceOverPortal, GivesPositionsOutsideOfThePictureToo) {
    share({});
    source_->prepareCapture(4000);
    const std::pair<int, int> places[] = {{-1920, 7}, {9, -1080}, {INT32_MIN, INT32_MAX}, {0, 0}};
    for (const auto& [x, y] : places) {
        ASSERT_TRUE(producer_->send(VideoBuffer::solid(kRed).at(x, y)));
        ASSERT_TRUE(rig::waitUntil([&, expectedX = x] {
            grab(*source_);
            return source_->pollCursorPosition().x == expectedX;
        }));
        EXPECT_EQ(source_->pollCursorPosition().y, y);
    }
}

TEST_F(PipeWireFrameSourceOverPortal, KeepsThePositionOfAPointerThatLeft) {
    share({});
    source_->prepareCapture(4000);
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kRed).at(3, 4)));
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kGreen).at(9, 9, 0)));
    EXPECT_TRUE(grabUntil(*source_, 0, 0, kGreen));
    EXPECT_TRUE(source_->pollCursorPosition().valid);
    EXPECT_EQ(source_->pollCursorPosition().x, 3);
}

TEST_F(PipeWireFrameSourceOverPortal, TakesTheNewestOfWhatIsQueued) {
    rig::VideoProducerOptions options;
    options.bufferCount = 16;
    share(options);
    source_->prepareCapture(4000);
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kRed)));
    ASSERT_TRUE(grabUntil(*source_, 0, 0, kRed));
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(producer_->send(VideoBuffer::solid(kBlue).at(i, i)));
    }
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kGreen)));
    ASSERT_TRUE(producer_->send(VideoBuffer::cursorOnly(50, 40)));
    ASSERT_TRUE(rig::waitUntil([&] {
        grab(*source_);
        return source_->pollCursorPosition().x == 50;
    }));
    EXPECT_EQ(grab(*source_).at(0, 0), rgbOf(kGreen));
}

TEST_F(PipeWireFrameSourceOverPortal, RepeatsThePictureOfAStaticScreen) {
    share({});
    source_->prepareCapture(4000);
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kRed)));
    ASSERT_TRUE(producer_->send(VideoBuffer::cursorOnly(1, 1)));
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(grab(*source_).at(63, 47), rgbOf(kRed));
    }
}

TEST_F(PipeWireFrameSourceOverPortal, ScalesToTheFirstSizeWhenTheStreamIsResized) {
    share({});
    source_->prepareCapture(4000);
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kRed)));
    ASSERT_TRUE(grabUntil(*source_, 0, 0, kRed));
    // The new size is agreed on only while the source runs its loop.
    std::atomic<bool> resized{false};
    std::thread resizing([&] {
        producer_->resize(96, 80);
        resized = true;
    });
    while (!resized) {
        EXPECT_EQ(grab(*source_).at(0, 0), rgbOf(kRed));
    }
    resizing.join();
    VideoBuffer buffer;
    buffer.paint = pattern;
    // On a busy machine the graph loses pictures while its buffers are renewed.
    std::atomic<bool> enough{false};
    std::thread sending([&] {
        while (!enough && producer_->send(buffer)) {
        }
    });
    const bool came = rig::waitUntil([&] {
        const Frame frame = grab(*source_);
        return frame.at(1, 1) == rgbOf(pattern(1, 1));
    });
    enough = true;
    sending.join();
    ASSERT_TRUE(came);
    const Frame frame = grab(*source_);
    ASSERT_EQ(frame.width, 64);
    ASSERT_EQ(frame.height, 48);
    EXPECT_EQ(source_->nativeResolution(), std::pair(96, 80));
    EXPECT_EQ(frame.at(10, 12), rgbOf(pattern(10 * 96 / 64, 12 * 80 / 48)));
    EXPECT_EQ(frame.at(63, 47), rgbOf(pattern(63 * 96 / 64, 47 * 80 / 48)));
}

TEST_F(PipeWireFrameSourceOverPortal, SkipsPicturesThatLieOutsideTheirBuffers) {
    share({});
    source_->prepareCapture(4000);
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kRed)));
    ASSERT_TRUE(grabUntil(*source_, 0, 0, kRed));
    int x = 1;
    const auto sendLie = [&](const std::function<void(VideoBuffer&)>& lie) {
        VideoBuffer buffer = VideoBuffer::solid(kBlue).at(++x, 1);
        lie(buffer);
        ASSERT_TRUE(producer_->send(buffer));
        ASSERT_TRUE(rig::waitUntil([&] {
            EXPECT_EQ(grab(*source_).at(0, 0), rgbOf(kRed));
            return source_->pollCursorPosition().x == x;
        }));
    };
    sendLie([](VideoBuffer& buffer) { buffer.chunkOffset = 1u << 30; });
    sendLie([](VideoBuffer& buffer) { buffer.chunkOffset = 0xffffffff; });
    sendLie([](VideoBuffer& buffer) { buffer.chunkOffset = 5000; });
    sendLie([](VideoBuffer& buffer) { buffer.chunkStride = 1 << 20; });
    sendLie([](VideoBuffer& buffer) { buffer.chunkStride = INT32_MAX; });
    sendLie([](VideoBuffer& buffer) { buffer.chunkStride = INT32_MIN; });
    sendLie([](VideoBuffer& buffer) { buffer.chunkStride = -256; });
    sendLie([](VideoBuffer& buffer) { buffer.chunkSize = 0; });
    sendLie([](VideoBuffer& buffer) { buffer.headerFlags = SPA_META_HEADER_FLAG_CORRUPTED; });
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kGreen)));
    EXPECT_TRUE(grabUntil(*source_, 0, 0, kGreen));
}

// What is left of a second after something happened.
class Within {
  public:
    explicit Within(std::chrono::milliseconds limit)
        : end_(std::chrono::steady_clock::now() + limit) {}
    bool still() const { return std::chrono::steady_clock::now() < end_; }

  private:
    std::chrono::steady_clock::time_point end_;
};

TEST_F(PipeWireFrameSourceOverPortal, FailsWithinASecondWhenTheNodeGoes) {
    // Another source that a session manager could offer in its place.
    rig::VideoProducerOptions camera;
    camera.name = "test-camera";
    rig::VideoProducer other(camera);
    share({});
    source_->prepareCapture(4000);
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kRed)));
    ASSERT_TRUE(grabUntil(*source_, 0, 0, kRed));
    producer_.reset();
    const Within second(std::chrono::seconds(1));
    EXPECT_THAT(
        [&] {
            while (second.still()) {
                EXPECT_EQ(grab(*source_).at(0, 0), rgbOf(kRed));
                EXPECT_FALSE(other.streaming());
            }
        },
        ThrowsMessage<std::runtime_error>(kSharingEnded));
    EXPECT_FALSE(other.streaming());
}

// As in a recording that is paused.
TEST_F(PipeWireFrameSourceOverPortal, FailsInAPumpToo) {
    share({});
    source_->prepareCapture(4000);
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kRed)));
    ASSERT_TRUE(grabUntil(*source_, 0, 0, kRed));
    producer_.reset();
    const Within second(std::chrono::seconds(1));
    EXPECT_THAT(
        [&] {
            while (second.still()) {
                source_->pump();
            }
        },
        ThrowsMessage<std::runtime_error>(kSharingEnded));
}

TEST_F(PipeWireFrameSourceOverPortal, FailsWhenItsSessionEndsThoughTheNodeStays) {
    share({});
    auto sharing = std::make_shared<SharingState>();
    source_ = std::make_unique<PipeWireFrameSource>(acquired_->result().pipewireFd,
                                                    producer_->nodeId(), sharing);
    source_->prepareCapture(4000);
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kRed)));
    ASSERT_TRUE(grabUntil(*source_, 0, 0, kRed));
    pollfd wait{source_->eventDescriptor(), POLLIN, 0};
    std::thread elsewhere([&] { sharing->end(); });
    // Whoever sleeps until something comes is woken.
    ASSERT_TRUE(rig::waitUntil([&] {
        wait.revents = 0;
        if (poll(&wait, 1, 1000) < 1) {
            return false;
        }
        try {
            source_->pump();
            return false;
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), kSharingEnded);
            return true;
        }
    }));
    elsewhere.join();
}

TEST_F(PipeWireFrameSourceOverPortal, RepeatsThePictureOfAProducerThatPauses) {
    share({});
    source_->prepareCapture(4000);
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kRed)));
    ASSERT_TRUE(grabUntil(*source_, 0, 0, kRed));
    producer_->pause();
    const Within pause(std::chrono::milliseconds(1200));
    while (pause.still()) {
        ASSERT_EQ(grab(*source_).at(0, 0), rgbOf(kRed));
        source_->pump();
    }
    std::thread resuming([&] { producer_->resume(); });
    const bool resumed = rig::waitUntil([&] {
        grab(*source_);
        return producer_->streaming();
    });
    resuming.join();
    ASSERT_TRUE(resumed);
    std::atomic<bool> sent{false};
    std::thread sending([&] { sent = producer_->send(VideoBuffer::solid(kGreen)); });
    EXPECT_TRUE(grabUntil(*source_, 0, 0, kGreen));
    sending.join();
    EXPECT_TRUE(sent);
}

TEST_F(PipeWireFrameSourceOverPortal, RefusesANodeThatIsGoneAtOnce) {
    share({});
    producer_.reset();
    portal_->pipeWire().waitUntilGone("test-screen");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_THAT([&] { source_->prepareCapture(4000); },
                ThrowsMessage<std::runtime_error>(
                    "PipeWireFrameSource timed out waiting for portal stream"));
    EXPECT_LT(std::chrono::steady_clock::now() - before, kAtOnce);
}

// The compositor goes on as long as it has a buffer left that nobody reads. (Had it filled all of
// them, pictures would be lost on the way to the source, whatever that does.)
TEST_F(PipeWireFrameSourceOverPortal, LeavesTheCompositorItsBuffersBetweenGrabs) {
    constexpr int kBuffers = 3;
    constexpr int kPictures = 12;
    rig::VideoProducerOptions options;
    options.bufferCount = kBuffers;
    share(options);
    source_->prepareCapture(4000);
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kRed).at(0, 0)));
    ASSERT_TRUE(grabUntil(*source_, 0, 0, kRed));
    std::atomic<int> taken{0};  // and given back
    std::atomic<bool> allSent{false};
    std::thread sending([&] {
        bool sent = true;
        for (int i = 1; sent && i <= kPictures; ++i) {
            const auto color = i < kPictures ? kBlue : kGreen;
            sent = rig::waitUntil([&] { return i - taken < kBuffers; }) &&
                   producer_->send(VideoBuffer::solid(color).at(i, i));
        }
        allSent = sent;
    });
    EXPECT_TRUE(rig::waitUntil([&] {
        source_->pump();
        taken = static_cast<int>(source_->pollCursorPosition().x);
        return taken == kPictures;
    }));
    sending.join();
    EXPECT_TRUE(allSent);
    EXPECT_EQ(grab(*source_).at(0, 0), rgbOf(kGreen));
}

// Two pictures of a usual screen are 17 ms apart. A busy machine may be late; one that waits for
// the next grab is late each time.
TEST_F(PipeWireFrameSourceOverPortal, EmptiesAShortQueueBetweenGrabs) {
    constexpr int kAttempts = 40;
    constexpr auto kInTime = std::chrono::milliseconds(33);
    rig::VideoProducerOptions options;
    options.bufferCount = 2;
    share(options);
    source_->prepareCapture(4000);
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kRed).at(0, 0)));
    ASSERT_TRUE(grabUntil(*source_, 0, 0, kRed));
    bool inTime = false;
    for (int i = 1; i <= kAttempts && !inTime; ++i) {
        grab(*source_);
        const auto grabbed = std::chrono::steady_clock::now();
        ASSERT_TRUE(producer_->send(VideoBuffer::cursorOnly(i, i)));
        ASSERT_TRUE(rig::waitUntil([&] {
            source_->pump();
            return source_->pollCursorPosition().x == i;
        }));
        inTime = std::chrono::steady_clock::now() - grabbed < kInTime;
    }
    EXPECT_TRUE(inTime);
}

TEST_F(PipeWireFrameSourceOverPortal, ReportsADaemonThatDied) {
    share({});
    source_->prepareCapture(4000);
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kRed)));
    ASSERT_TRUE(grabUntil(*source_, 0, 0, kRed));
    portal_->pipeWire().daemon().kill();
    EXPECT_THAT(
        [&] {
            for (int i = 0; i < 5000; ++i) {
                grab(*source_);
                std::this_thread::yield();
            }
        },
        ThrowsMessage<std::runtime_error>(StartsWith("PipeWire portal stream error: ")));
}

TEST_F(PipeWireFrameSourceOverPortal, TimesOutWithoutASessionManager) {
    share({});
    portal_->pipeWire().sessionManager().kill();
    EXPECT_THAT([&] { source_->prepareCapture(4000); },
                ThrowsMessage<std::runtime_error>(
                    "PipeWireFrameSource timed out waiting for portal stream"));
}

TEST_F(PipeWireFrameSourceOverPortal, SaysAtOnceThatNoFormatFits) {
    for (const uint32_t format : {SPA_VIDEO_FORMAT_GRAY8, SPA_VIDEO_FORMAT_xRGB_210LE}) {
        SCOPED_TRACE(format);
        rig::VideoProducerOptions options;
        options.format = format;
        share(options);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_THAT([&] { source_->prepareCapture(4000); },
                    ThrowsMessage<std::runtime_error>(
                        "PipeWireFrameSource portal stream offers no 8-bit RGB format"));
        EXPECT_LT(std::chrono::steady_clock::now() - before, kAtOnce);
        acquired_.reset();
    }
}

TEST_F(PipeWireFrameSourceOverPortal, SaysAtOnceThatThereIsDmaBufOnly) {
    rig::VideoProducerOptions options;
    options.dmaBufOnly = true;
    share(options);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_THAT([&] { source_->prepareCapture(4000); },
                ThrowsMessage<std::runtime_error>(
                    "PipeWireFrameSource portal stream offers DMA-BUF pictures only"));
    EXPECT_LT(std::chrono::steady_clock::now() - before, kAtOnce);
}

// A mapping that reaches beyond its file: to touch that is the process's end.
TEST_F(PipeWireFrameSourceOverPortal, RefusesMemoryThatIsShorterThanItSays) {
    rig::VideoProducerOptions options;
    options.width = 640;
    options.height = 480;
    options.memoryShare = 0.5;
    share(options);
    source_->prepareCapture(4000);
    VideoBuffer buffer;
    buffer.draw = [](uint8_t*, int) {};
    ASSERT_TRUE(producer_->send(buffer));
    EXPECT_THAT([&] { grab(*source_); },
                ThrowsMessage<std::runtime_error>(
                    "PipeWireFrameSource.copyFrameBuffer requires mapped data"));
}

TEST_F(PipeWireFrameSourceOverPortal, RefusesMemoryThatIsCutLater) {
    rig::VideoProducerOptions options;
    options.width = 640;
    options.height = 480;
    options.memoryShare = 1;
    share(options);
    source_->prepareCapture(4000);
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kRed)));
    ASSERT_TRUE(grabUntil(*source_, 0, 0, kRed));
    VideoBuffer buffer;
    buffer.draw = [](uint8_t*, int) {};
    producer_->cutMemory(0.5);
    ASSERT_TRUE(producer_->send(buffer));
    EXPECT_THAT(
        [&] {
            for (const Within second(std::chrono::seconds(1)); second.still();) {
                grab(*source_);
            }
        },
        ThrowsMessage<std::runtime_error>(
            "PipeWireFrameSource.copyFrameBuffer requires mapped data"));
}

TEST_F(PipeWireFrameSourceOverPortal, GivesEachPositionOfWhatIsQueuedInItsOrder) {
    constexpr int kPositions = 10;
    rig::VideoProducerOptions options;
    options.bufferCount = 16;
    share(options);
    std::vector<double> places;
    source_ = std::make_unique<PipeWireFrameSource>(
        acquired_->result().pipewireFd, producer_->nodeId(), nullptr,
        [&](const CursorPositionSample& position) { places.push_back(position.x); });
    source_->prepareCapture(4000);
    // A busy graph may take one away before it is here, but doesn't turn them round: of some rounds
    // one is whole.
    std::vector<double> sent;
    bool whole = false;
    for (int round = 0; round < 10 && !whole; ++round) {
        for (int i = 0; i < kPositions; ++i) {
            const int place = round * kPositions + i / 2;
            ASSERT_TRUE(producer_->send(VideoBuffer::cursorOnly(place, i)));
            sent.push_back(place);
        }
        whole = rig::waitUntil(
            [&] {
                source_->pump();
                return places.size() >= kPositions &&
                       std::equal(sent.end() - kPositions, sent.end(), places.end() - kPositions);
            },
            std::chrono::seconds(2));
        auto next = sent.begin();
        for (const double place : places) {
            next = std::find(next, sent.end(), place);
            ASSERT_NE(next, sent.end()) << place << " is out of order, in round " << round;
            ++next;
        }
    }
    EXPECT_TRUE(whole);
}

TEST_F(PipeWireFrameSourceOverPortal, CanBePreparedAgainAndAgainOverOneSocket) {
    share({});
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        newSource();
        source_->prepareCapture(8192);
        EXPECT_EQ(source_->nativeResolution(), std::pair(64, 48));
        if (i % 2 == 1) {
            ASSERT_TRUE(producer_->send(VideoBuffer::solid(kRed)));
            EXPECT_TRUE(grabUntil(*source_, 0, 0, kRed));
        }
        source_.reset();
    }
}

}  // namespace
}  // namespace pelora
