// The pointer and the area in the pictures of portal streams, against pictures that are put
// together here; and what the portal was asked for.
#include <gmock/gmock.h>
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "integration/wayland/acquired.h"
#include "rig/expect_message.h"
#include "rig/log_file.h"
#include "rig/media_file.h"
#include "rig/pointer_shape.h"
#include "rig/portal_session.h"
#include "rig/recorded_events.h"
#include "rig/temporary_folder.h"
#include "rig/video_producer.h"
#include "wayland/pipewire_frame_source.h"
#include "wayland/wayland_backend.h"

namespace pelora {
namespace {

using rig::Color;
using rig::messageOf;
using rig::PointerShape;
using rig::VideoBuffer;
using testing::IsEmpty;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr char kOutside[] =
    "startRecording options: area 300x100 at 21,0 lies outside of the source, which is 320x240";

// Different for every pixel.
Color pattern(int x, int y) {
    return {static_cast<uint8_t>(x * 3 + 1), static_cast<uint8_t>(y * 5 + 2),
            static_cast<uint8_t>(x + y * 7)};
}

VideoBuffer patternBuffer() {
    VideoBuffer buffer;
    buffer.paint = pattern;
    return buffer;
}

// The pattern with the pointer, then its area, then the nearest pixels of that.
std::vector<uint8_t> expected(
    const CaptureArea& area, int width, int height, const PointerShape& shape, int x, int y) {
    std::vector<uint8_t> whole;
    for (int row = 0; row < kHeight; ++row) {
        for (int column = 0; column < kWidth; ++column) {
            const Color color = pattern(column, row);
            whole.insert(whole.end(), {color.red, color.green, color.blue});
        }
    }
    shape.drawInto(whole, kWidth, kHeight, x, y);
    std::vector<uint8_t> picture;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const int atX = area.x + column * area.width / width;
            const int atY = area.y + row * area.height / height;
            const auto at = whole.begin() + (atY * kWidth + atX) * 3;
            picture.insert(picture.end(), at, at + 3);
        }
    }
    return picture;
}

class PortalPictures : public testing::Test {
  protected:
    void SetUp() override {
        if (!rig::PortalSession::available()) {
            GTEST_SKIP() << "needs dbus-daemon, pipewire, wireplumber and xdg-desktop-portal";
        }
        portal_ = std::make_unique<rig::PortalSession>(cursorModes());
        rig::VideoProducerOptions options;
        options.width = kWidth;
        options.height = kHeight;
        options.cursorMeta = (cursorModes() & 4U) != 0;
        producer_ = std::make_unique<rig::VideoProducer>(options);
        portal_->backend().setAnswer(
            {0, {{producer_->nodeId(), "{'source_type': <uint32 1>, 'size': <(320, 240)>}"}}});
    }
    virtual uint32_t cursorModes() const { return 7; }

    std::unique_ptr<rig::PortalSession> portal_;
    std::unique_ptr<rig::VideoProducer> producer_;
};

class PortalSourcePictures : public PortalPictures {
  protected:
    void share(const PictureOptions& options, int targetWidth = 4000) {
        source_.reset();
        acquired_ = std::make_unique<Acquired>(context_);
        ASSERT_TRUE(acquired_->wait());
        ASSERT_EQ(acquired_->error(), "");
        source_ = std::make_unique<PipeWireFrameSource>(
            acquired_->result().pipewireFd, producer_->nodeId(), nullptr, nullptr, options);
        source_->prepareCapture(targetWidth);
    }
    std::vector<uint8_t> grab() {
        std::vector<uint8_t> rgb;
        EXPECT_TRUE(source_->grabRgbFrame(rgb, width_, height_, stride_));
        return rgb;
    }
    // Whether the pictures become this one.
    bool becomes(const std::vector<uint8_t>& picture) {
        return rig::waitUntil([&] { return grab() == picture; });
    }

    PortalMainContext context_;
    std::unique_ptr<Acquired> acquired_;
    std::unique_ptr<PipeWireFrameSource> source_;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
};

TEST_F(PortalSourcePictures, AreThePartThatIsAskedForWithThePointerWhereItIs) {
    const CaptureArea everything{0, 0, kWidth, kHeight};
    const PointerShape shape = PointerShape::colourful(24, 20, 3, 5);
    struct Case {
        std::optional<CaptureArea> area;
        int targetWidth;
        int width;
        int height;
    };
    for (const Case& now : {Case{std::nullopt, 4000, 320, 240}, Case{std::nullopt, 150, 150, 112},
                            Case{CaptureArea{37, 21, 151, 103}, 4000, 150, 102},
                            Case{CaptureArea{37, 21, 151, 103}, 60, 60, 40},
                            Case{CaptureArea{300, 200, 20, 40}, 4000, 20, 40}}) {
        const CaptureArea area = now.area.value_or(everything);
        SCOPED_TRACE(std::to_string(area.width) + " to " + std::to_string(now.width));
        share({true, now.area}, now.targetWidth);
        EXPECT_EQ(source_->encodeResolution(), std::make_pair(now.width, now.height));
        EXPECT_EQ(source_->nativeResolution(), std::make_pair(kWidth, kHeight));
        const auto picture = [&](const PointerShape& of, int x, int y) {
            return expected(area, now.width, now.height, of, x, y);
        };
        // At first nobody knows how it looks.
        ASSERT_TRUE(producer_->send(patternBuffer().at(area.x + 10, area.y + 20)));
        EXPECT_TRUE(becomes(picture(PointerShape::none(), 0, 0)));
        ASSERT_TRUE(producer_->send(patternBuffer().at(area.x + 10, area.y + 20).with(shape)));
        EXPECT_TRUE(becomes(picture(shape, area.x + 10, area.y + 20)));
        // Then it moves without pictures, beyond the edges too, and is hidden.
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{
                 {area.x - 4, area.y - 3}, {area.x + area.width - 2, area.y + area.height - 1}}) {
            ASSERT_TRUE(producer_->send(VideoBuffer::cursorOnly(x, y)));
            EXPECT_TRUE(becomes(picture(shape, x, y))) << x << "," << y;
        }
        ASSERT_TRUE(producer_->send(VideoBuffer::cursorOnly(0, 0, 0)));
        EXPECT_TRUE(becomes(picture(PointerShape::none(), 0, 0)));
        // Another shape, and one without a pixel that can be seen.
        const PointerShape large = PointerShape::colourful(64, 64, 60, 2);
        ASSERT_TRUE(producer_->send(VideoBuffer::cursorOnly(area.x + 12, area.y + 9).with(large)));
        EXPECT_TRUE(becomes(picture(large, area.x + 12, area.y + 9)));
        ASSERT_TRUE(producer_->send(
            VideoBuffer::cursorOnly(area.x + 12, area.y + 9).with(PointerShape::none())));
        EXPECT_TRUE(becomes(picture(PointerShape::none(), 0, 0)));
        EXPECT_EQ(width_, now.width);
        EXPECT_EQ(height_, now.height);
        EXPECT_EQ(stride_, now.width * 3);
    }
}

TEST_F(PortalSourcePictures, HaveNoPointerUnlessItIsAskedFor) {
    share({});
    ASSERT_TRUE(
        producer_->send(patternBuffer().at(50, 50).with(PointerShape::solid(9, 9, 0xffff0000))));
    EXPECT_TRUE(
        becomes(expected({0, 0, kWidth, kHeight}, kWidth, kHeight, PointerShape::none(), 0, 0)));
    EXPECT_EQ(source_->pollCursorPosition().x, 50);
}

TEST_F(PortalSourcePictures, OfAnAreaEndWhenWhatIsSharedBecomesSmaller) {
    EXPECT_EQ(messageOf([&] { share({false, CaptureArea{21, 0, 300, 100}}); }), kOutside);
    const CaptureArea area{40, 30, 60, 50};
    share({false, area});
    ASSERT_TRUE(producer_->send(patternBuffer()));
    const auto picture = expected(area, 60, 50, PointerShape::none(), 0, 0);
    EXPECT_TRUE(becomes(picture));
    // The new size is agreed on only while the source runs its loop. On a busy machine the graph
    // loses pictures while its buffers are renewed.
    std::string failure;
    const auto resize = [&](int width, int height, const auto& done) {
        std::atomic<bool> enough{false};
        std::thread resizing([&] {
            try {
                producer_->resize(width, height);
                while (!enough && producer_->send(patternBuffer())) {
                }
            } catch (const std::runtime_error&) {
                // The source has ended before it was agreed on here too.
            }
        });
        EXPECT_TRUE(rig::waitUntil([&] {
            failure = messageOf([&] { grab(); });
            return !failure.empty() || done();
        }));
        enough = true;
        resizing.join();
    };
    resize(100, 80, [&] { return source_->nativeResolution() == std::make_pair(100, 80); });
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(becomes(picture)) << "the area is still there";
    resize(99, 80, [] { return false; });
    EXPECT_EQ(failure, "PipeWireFrameSource lost its area: what is shared became smaller");
}

class PortalBackendPictures : public PortalPictures, public testing::WithParamInterface<uint32_t> {
  protected:
    uint32_t cursorModes() const override { return GetParam(); }
    void SetUp() override {
        PortalPictures::SetUp();
        if (IsSkipped()) {
            return;
        }
        SessionEnvironmentInfo environment;
        environment.kind = SessionKind::WaylandPortal;
        environment.portalAvailable = true;
        backend_ = std::make_unique<WaylandPortalBackend>(environment, events_);
    }
    void TearDown() override { backend_.reset(); }

    void reselect(bool embeddedPointer) {
        std::atomic<bool> answered{false};
        std::string error;
        backend_->reselectCaptureSourceAsync("monitor", embeddedPointer, [&](std::string text) {
            error = std::move(text);
            answered = true;
        });
        ASSERT_TRUE(rig::waitUntil([&] { return answered.load(); }));
        ASSERT_EQ(error, "");
    }
    void start(const RecordingOptions& options) {
        const size_t before = events_.started().size();
        backend_->startRecording(path_, 20, 4000, options);
        ASSERT_TRUE(rig::waitUntil([&] { return events_.started().size() > before; }))
            << testing::PrintToString(events_.failed());
    }
    // Until a picture is in the file; then there are some.
    void waitForPictures() {
        EXPECT_TRUE(rig::waitUntil([&] { return log_.contains("captureLoop: wrote frame 1\n"); }))
            << log_.text();
    }

    const rig::LogFile log_;
    rig::TemporaryFolder folder_;
    const std::string path_ = folder_.file("recording.mp4");
    rig::RecordedEvents events_;
    std::unique_ptr<WaylandPortalBackend> backend_;
};

class PortalWithEveryPointer : public PortalBackendPictures {};

TEST_P(PortalWithEveryPointer, RecordsAnAreaWithThePointerAndItsPath) {
    if (!rig::haveMediaTools()) {
        GTEST_SKIP() << "ffmpeg and ffprobe aren't installed";
    }
    reselect(false);
    EXPECT_EQ(portal_->backend().requestedCursorMode(), 4U);
    RecordingOptions options;
    options.cursor = true;
    // Refused at once, and what was shared is still there.
    options.area = CaptureArea{21, 0, 300, 100};
    EXPECT_EQ(messageOf([&] { backend_->startRecording(path_, 20, 4000, options); }), kOutside);
    options.area = CaptureArea{101, 51, 121, 90};
    start(options);
    ASSERT_TRUE(producer_->send(VideoBuffer::solid({200, 40, 40})
                                    .at(130, 70)
                                    .with(PointerShape::solid(32, 24, 0xff0080ff))));
    ASSERT_TRUE(rig::waitUntil([&] { return !backend_->stopCursorTracking().movement.empty(); }));
    waitForPictures();
    backend_->stopRecording();
    EXPECT_THAT(events_.failed(), IsEmpty());
    const std::vector<uint8_t> film = rig::decodeRgb24(path_);
    constexpr size_t kFrameBytes = size_t{120} * 90 * 3;
    ASSERT_GE(film.size(), kFrameBytes);
    ASSERT_EQ(film.size() % kFrameBytes, 0U);
    const auto expectNear = [&](int x, int y, Color color) {
        const size_t at = film.size() - kFrameBytes + static_cast<size_t>((y * 120 + x) * 3);
        EXPECT_NEAR(film[at], color.red, 6) << x << "," << y;
        EXPECT_NEAR(film[at + 1], color.green, 6) << x << "," << y;
        EXPECT_NEAR(film[at + 2], color.blue, 6) << x << "," << y;
    };
    expectNear(29 + 16, 19 + 12, {0, 128, 255});
    expectNear(8, 8, {200, 40, 40});
    expectNear(110, 80, {200, 40, 40});
    // The path's places are those of what is shared, whatever is recorded of it.
    const CursorDataRecord data = backend_->stopCursorTracking();
    ASSERT_FALSE(data.movement.empty());
    EXPECT_EQ(data.movement.back().x, 130);
    EXPECT_EQ(data.movement.back().y, 70);
}

INSTANTIATE_TEST_SUITE_P(Modes, PortalWithEveryPointer, testing::Values(7));

// What it offers, and what is asked for where the pointer is wanted in the pictures.
class PortalAskedForThePointer : public PortalBackendPictures {};

TEST_P(PortalAskedForThePointer, EmbedsItWhereItCan) {
    reselect(true);
    EXPECT_EQ(portal_->backend().requestedCursorMode(),
              (GetParam() & 2U) != 0 ? 2U : GetParam() & 5U);
    RecordingOptions options;
    options.cursor = true;
    start(options);
    ASSERT_TRUE(producer_->send(VideoBuffer::solid({200, 40, 40})));
    waitForPictures();
    backend_->stopRecording();
    EXPECT_THAT(events_.failed(), IsEmpty());
    EXPECT_THAT(backend_->stopCursorTracking().movement, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Modes, PortalAskedForThePointer, testing::Values(7, 3, 2, 4));

class PortalWithoutPointer : public PortalBackendPictures {};

TEST_P(PortalWithoutPointer, IsAskedForPicturesAllTheSameButNotRecordedWithThePointer) {
    reselect(true);
    EXPECT_EQ(portal_->backend().requestedCursorMode(), 1U);
    RecordingOptions options;
    options.cursor = true;
    EXPECT_EQ(messageOf([&] { backend_->startRecording(path_, 20, 4000, options); }),
              "startRecording with cursor: the portal offers no pointer");
    start({});
    ASSERT_TRUE(producer_->send(VideoBuffer::solid({200, 40, 40})));
    waitForPictures();
    backend_->stopRecording();
    EXPECT_THAT(events_.failed(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Modes, PortalWithoutPointer, testing::Values(1));

}  // namespace
}  // namespace pelora
