#include "wayland/wayland_backend.h"

#include <gmock/gmock.h>
#include <spa/buffer/buffer.h>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "rig/bus_monitor.h"
#include "rig/expect_message.h"
#include "rig/log_file.h"
#include "rig/media_file.h"
#include "rig/open_descriptors.h"
#include "rig/pipewire_registry.h"
#include "rig/portal_session.h"
#include "rig/recorded_events.h"
#include "rig/video_producer.h"

namespace pelora {
namespace {

using rig::Color;
using rig::messageOf;
using rig::VideoBuffer;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr Color kRed{200, 40, 40};
constexpr Color kGreen{40, 180, 60};
// Whoever waits, waits for the five seconds of a time-out; a busy machine takes its time too.
constexpr std::chrono::seconds kAtOnce{3};

SessionEnvironmentInfo portalEnvironment() {
    SessionEnvironmentInfo environment;
    environment.kind = SessionKind::WaylandPortal;
    environment.portalAvailable = true;
    environment.portalVersion = 1;
    return environment;
}

size_t openSockets() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        count += std::filesystem::read_symlink(entry, gone).string().rfind("socket:", 0) == 0;
    }
    return count;
}

// The answers of one or more completions, in the order of their calls.
class Answers {
  public:
    WaylandPortalBackend::Completion next() {
        const int number = ++asked_;
        return [this, number](std::string error) {
            const std::lock_guard lock(mutex_);
            answers_.emplace_back(number, std::move(error));
        };
    }
    std::vector<std::pair<int, std::string>> get() const {
        const std::lock_guard lock(mutex_);
        return answers_;
    }
    bool wait(size_t count) const {
        return rig::waitUntil([&] { return get().size() >= count; });
    }

  private:
    int asked_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::pair<int, std::string>> answers_;
};

class WaylandPortalBackendOverPortal : public testing::Test {
  protected:
    void SetUp() override {
        if (!rig::PortalSession::available()) {
            GTEST_SKIP() << "needs dbus-daemon, pipewire, wireplumber and xdg-desktop-portal";
        }
        portal_ = std::make_unique<rig::PortalSession>(cursorModes_);
        rig::VideoProducerOptions options;
        options.width = kWidth;
        options.height = kHeight;
        options.cursorMeta = (cursorModes_ & 4u) != 0;
        producer_ = std::make_unique<rig::VideoProducer>(options);
        backend_ = std::make_unique<WaylandPortalBackend>(portalEnvironment(), events_);
        path_ = folder_.file("recording.mp4");
    }
    void TearDown() override { backend_.reset(); }

    void grant(std::vector<rig::PortalStream> streams, uint32_t response = 0) {
        portal_->backend().setAnswer({response, std::move(streams)});
    }
    void grantMonitor() {
        grant({{producer_->nodeId(), "{'source_type': <uint32 1>, 'size': <(320, 240)>}"}});
    }
    std::string reselect(const std::string& kind) {
        Answers answers;
        backend_->reselectCaptureSourceAsync(kind, answers.next());
        EXPECT_TRUE(answers.wait(1));
        return answers.get().empty() ? "no answer" : answers.get()[0].second;
    }
    void reselectMonitor() {
        grantMonitor();
        ASSERT_EQ(reselect("monitor"), "");
    }
    bool waitForStart(size_t count = 1) {
        return rig::waitUntil([&] { return events_.started().size() >= count; });
    }
    // Starts a recording of a static picture and waits until it runs.
    void startRecordingOf(Color color) {
        backend_->startRecording(path_, 30, 4000);
        ASSERT_TRUE(waitForStart(events_.started().size() + 1))
            << testing::PrintToString(events_.failed());
        ASSERT_TRUE(producer_->send(VideoBuffer::solid(color).at(5, 6)));
    }
    // The first picture comes with the first position: from then on the recording isn't empty.
    bool waitForPicture() {
        return rig::waitUntil([&] { return !backend_->stopCursorTracking().movement.empty(); });
    }
    // Lets the recording go on for a while; its length is what is waited for.
    static void record(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        rig::waitUntil([&] { return std::chrono::steady_clock::now() >= end; }, time * 2);
    }
    void expectSolid(const std::string& path, Color color) {
        const std::vector<uint8_t> rgb = rig::decodeRgb24(path);
        constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3;
        ASSERT_GE(rgb.size(), kFrameBytes);
        ASSERT_EQ(rgb.size() % kFrameBytes, 0u);
        const size_t last = rgb.size() - kFrameBytes;
        // Through YUV and back: a rounding apart.
        for (const size_t at : {last, last + kFrameBytes / 2, rgb.size() - 3}) {
            EXPECT_NEAR(rgb[at], color.red, 3);
            EXPECT_NEAR(rgb[at + 1], color.green, 3);
            EXPECT_NEAR(rgb[at + 2], color.blue, 3);
        }
    }

    uint32_t cursorModes_ = 7;
    std::unique_ptr<rig::PortalSession> portal_;
    std::unique_ptr<rig::VideoProducer> producer_;
    rig::TemporaryFolder folder_;
    std::string path_;
    rig::RecordedEvents events_;
    std::unique_ptr<WaylandPortalBackend> backend_;
};

TEST_F(WaylandPortalBackendOverPortal, RecordsAMonitorFromTheDialogToTheFile) {
    reselectMonitor();
    const auto monitors = backend_->getMonitorDevices();
    ASSERT_EQ(monitors.size(), 1u);
    const std::string path = "portal-monitor:" + std::to_string(producer_->nodeId());
    EXPECT_EQ(monitors[0].path, path);
    EXPECT_EQ(monitors[0].uniqueId, path);
    EXPECT_EQ(monitors[0].title, "Screen");
    backend_->setMonitorSource(path);
    startRecordingOf(kRed);
    record(std::chrono::milliseconds(500));
    ASSERT_TRUE(producer_->send(VideoBuffer::solid(kGreen)));
    record(std::chrono::milliseconds(500));
    backend_->stopRecording();
    EXPECT_THAT(events_.completed(), ElementsAre(path_));
    EXPECT_THAT(events_.failed(), IsEmpty());
    expectSolid(path_, kGreen);
    const std::vector<uint8_t> rgb = rig::decodeRgb24(path_);
    EXPECT_NEAR(rgb[0], kRed.red, 3);
    EXPECT_NEAR(rgb[1], kRed.green, 3);
}

TEST_F(WaylandPortalBackendOverPortal, EachRecordingConsumesItsSession) {
    reselectMonitor();
    startRecordingOf(kRed);
    backend_->stopRecording();
    EXPECT_EQ(messageOf([&] { backend_->startRecording(path_, 30, 4000); }),
              "startRecording requires portal session; call setMonitorSource first");
    EXPECT_TRUE(backend_->getMonitorDevices().empty());
    EXPECT_TRUE(rig::waitUntil([&] { return portal_->backend().sessionCount() == 0; }));
    reselectMonitor();
    startRecordingOf(kGreen);
    ASSERT_TRUE(waitForPicture());
    backend_->stopRecording();
    expectSolid(path_, kGreen);
}

TEST_F(WaylandPortalBackendOverPortal, RefusesWhatCannotBeWhileItRecords) {
    reselectMonitor();
    startRecordingOf(kRed);
    EXPECT_EQ(messageOf([&] { backend_->startRecording(path_, 30, 4000); }),
              "startRecording called while already recording");
    EXPECT_EQ(reselect("monitor"), "cannot reselect portal source while recording");
    EXPECT_EQ(portal_->backend().dialogCount(), 1);
    backend_->stopRecording();
}

TEST_F(WaylandPortalBackendOverPortal, AsksTheSizeOfTheStreamAndThenRecordsIt) {
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        reselectMonitor();
        const ResolutionRecord size = backend_->getMonitorMaxResolution();
        EXPECT_EQ(size.width, kWidth);
        EXPECT_EQ(size.height, kHeight);
        const ScreenSourceRecord source = backend_->getScreenSource();
        EXPECT_EQ(source.type, 1);
        EXPECT_EQ(source.id, "portal-monitor:" + std::to_string(producer_->nodeId()));
        EXPECT_EQ(source.width, kWidth);
        startRecordingOf(kGreen);
        record(std::chrono::milliseconds(200));
        // Another query, while the stream is being recorded.
        backend_->setMonitorSource(source.id);
        EXPECT_EQ(backend_->getMonitorMaxResolution().height, kHeight);
        backend_->stopRecording();
        EXPECT_THAT(events_.failed(), IsEmpty());
        expectSolid(path_, kGreen);
    }
}

TEST_F(WaylandPortalBackendOverPortal, RecordsAWindow) {
    grant({{producer_->nodeId(),
            "{'source_type': <uint32 2>, 'id': <'Editor'>, 'size': <(320, 240)>,"
            " 'position': <(7, 9)>}"}});
    ASSERT_EQ(reselect("window"), "");
    EXPECT_EQ(portal_->backend().requestedTypes(), 2u);
    EXPECT_TRUE(backend_->getMonitorDevices().empty());
    const auto windows = backend_->getWindowDevices(0);
    ASSERT_EQ(windows.size(), 1u);
    const auto id = static_cast<int32_t>(producer_->nodeId());
    EXPECT_EQ(windows[0].windowId, id);
    EXPECT_EQ(windows[0].title, "Editor");
    EXPECT_EQ(windows[0].right, 327);
    EXPECT_EQ(windows[0].bottom, 249);
    EXPECT_TRUE(backend_->getWindowDevices(id).empty());
    const WindowRectResult rect = backend_->getWindowRect(id);
    EXPECT_TRUE(rect.valid);
    EXPECT_EQ(rect.x, 7);
    EXPECT_EQ(rect.height, 240);
    EXPECT_FALSE(backend_->getWindowRect(id + 1).valid);
    EXPECT_EQ(
        messageOf([&] { backend_->setMonitorSource("portal-monitor:" + std::to_string(id)); }),
        "setMonitorSource portal stream is not a monitor");
    backend_->setWindowSource(id);
    EXPECT_EQ(backend_->getScreenSource().type, 0);
    startRecordingOf(kRed);
    record(std::chrono::milliseconds(200));
    backend_->stopRecording();
    expectSolid(path_, kRed);
}

TEST_F(WaylandPortalBackendOverPortal, NumbersSeveralStreamsOfAKind) {
    const uint32_t id = producer_->nodeId();
    grant({{id, "{'source_type': <uint32 1>, 'id': <'DP-1'>}"},
           {id + 1, "{'source_type': <uint32 2>, 'id': <'Editor'>}"},
           {id + 2, "{'source_type': <uint32 1>}"},
           {id + 3, "{'source_type': <uint32 2>}"},
           {id + 4, "{'source_type': <uint32 1>}"}});
    ASSERT_EQ(reselect("monitor"), "");
    std::vector<std::string> titles;
    for (const auto& device : backend_->getMonitorDevices()) {
        titles.push_back(device.title);
    }
    EXPECT_THAT(titles, ElementsAre("Screen 1", "Screen 2", "Screen 3"));
    const auto windows = backend_->getWindowDevices(static_cast<int>(id + 1));
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].title, "Window 2");
    EXPECT_EQ(windows[0].right, 0);
    EXPECT_FALSE(backend_->getWindowRect(static_cast<int>(id + 1)).valid);
    // The first monitor is selected until another stream is.
    EXPECT_EQ(backend_->getScreenSource().id, "portal-monitor:" + std::to_string(id));
    EXPECT_EQ(messageOf([&] { backend_->setMonitorSource("portal-monitor:12a"); }),
              "monitor path node id must be an unsigned integer");
    EXPECT_EQ(messageOf([&] { backend_->setMonitorSource("portal-monitor:1"); }),
              "setMonitorSource portal stream node id is not in active session");
    EXPECT_EQ(messageOf([&] { backend_->setWindowSource(static_cast<int>(id)); }),
              "setWindowSource portal stream is not a window");
    EXPECT_EQ(messageOf([&] { backend_->setWindowSource(1); }),
              "setWindowSource portal stream node id is not in active session");
}

TEST_F(WaylandPortalBackendOverPortal, RefusesAWindowIdThatDoesNotFit) {
    grant({{0x80000000u, "{'source_type': <uint32 2>}"}});
    ASSERT_EQ(reselect("window"), "");
    EXPECT_EQ(messageOf([&] { backend_->getWindowDevices(0); }),
              "portal stream node id does not fit in a window id");
}

TEST_F(WaylandPortalBackendOverPortal, TwoCallsShareOneDialogAndAnswerInOrder) {
    grantMonitor();
    portal_->backend().holdDialogs();
    Answers answers;
    backend_->reselectCaptureSourceAsync("monitor", answers.next());
    backend_->reselectCaptureSourceAsync("window", answers.next());
    backend_->reselectCaptureSourceAsync("monitor", answers.next());
    ASSERT_TRUE(rig::waitUntil([&] { return portal_->backend().dialogCount() == 1; }));
    portal_->backend().answerHeldDialogs();
    ASSERT_TRUE(answers.wait(3));
    EXPECT_THAT(answers.get(), ElementsAre(std::pair(1, ""), std::pair(2, ""), std::pair(3, "")));
    EXPECT_EQ(portal_->backend().dialogCount(), 1);
}

TEST_F(WaylandPortalBackendOverPortal, ACancelledDialogLeavesNoSession) {
    reselectMonitor();
    grant({}, 1);
    EXPECT_EQ(reselect("monitor"), "xdp_session_start_finish failed: Screencast canceled");
    EXPECT_TRUE(backend_->getMonitorDevices().empty());
    EXPECT_TRUE(rig::waitUntil([&] { return portal_->backend().sessionCount() == 0; }));
}

TEST_F(WaylandPortalBackendOverPortal, GivesThePointerPositionsThatWereSent) {
    reselectMonitor();
    startRecordingOf(kRed);
    std::vector<std::pair<double, double>> sent = {{5, 6}};
    const auto seen = [&](double x) {
        return rig::waitUntil([&] {
            const auto data = backend_->stopCursorTracking();
            return !data.movement.empty() && data.movement.back().x == x;
        });
    };
    ASSERT_TRUE(seen(5));
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(producer_->send(VideoBuffer::cursorOnly(20 + i * 3, 100 - i)));
        sent.emplace_back(20 + i * 3, 100 - i);
        ASSERT_TRUE(seen(20 + i * 3));
    }
    backend_->stopRecording();
    const CursorDataRecord data = backend_->stopCursorTracking();
    std::vector<std::pair<double, double>> path;
    for (size_t i = 0; i < data.movement.size(); ++i) {
        const CursorMovementSample& entry = data.movement[i];
        EXPECT_EQ(entry.state, 0);
        if (i > 0) {
            const CursorMovementSample& last = data.movement[i - 1];
            EXPECT_GE(entry.timestamp, last.timestamp);
            EXPECT_FALSE(entry.timestamp == last.timestamp && entry.x == last.x &&
                         entry.y == last.y);
        }
        if (path.empty() || path.back() != std::pair(entry.x, entry.y)) {
            path.emplace_back(entry.x, entry.y);
        }
    }
    EXPECT_EQ(path, sent);
}

// What is kept grows with the buffers that bring a position alone: while the pointer rests nothing
// comes, and a recording of hours fills no memory.
TEST_F(WaylandPortalBackendOverPortal, KeepsEachPositionThatTheStreamBrings) {
    reselectMonitor();
    startRecordingOf(kRed);
    ASSERT_TRUE(waitForPicture());
    std::vector<std::pair<double, double>> sent = {{5, 6}};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end) {
        // Each place twice in a row, more than a millisecond apart.
        const int place = static_cast<int>(sent.size()) / 2;
        sent.emplace_back(place % 300, place / 300);
        ASSERT_TRUE(producer_->send(VideoBuffer::cursorOnly(place % 300, place / 300)));
        record(std::chrono::milliseconds(2));
    }
    record(std::chrono::milliseconds(300));
    backend_->stopRecording();
    const std::vector<CursorMovementSample> movement = backend_->stopCursorTracking().movement;
    std::vector<std::pair<double, double>> kept;
    for (size_t i = 0; i < movement.size(); ++i) {
        kept.emplace_back(movement[i].x, movement[i].y);
        if (i > 0) {
            ASSERT_GE(movement[i].timestamp, movement[i - 1].timestamp);
            ASSERT_FALSE(movement[i].timestamp == movement[i - 1].timestamp &&
                         kept[i] == kept[i - 1])
                << i;
        }
    }
    // A busy machine may take in two equal ones in one millisecond: that one is kept once.
    auto next = kept.begin();
    for (size_t i = 0; i < sent.size(); ++i) {
        if (next != kept.end() && *next == sent[i]) {
            ++next;
        } else {
            ASSERT_TRUE(i > 0 && sent[i] == sent[i - 1]) << i;
        }
    }
    EXPECT_TRUE(next == kept.end());
    EXPECT_GT(kept.size(), sent.size() * 3 / 4);
}

TEST_F(WaylandPortalBackendOverPortal, BeginsAnewWithTheLastPositionInTheMiddleOfARecording) {
    reselectMonitor();
    startRecordingOf(kRed);
    ASSERT_TRUE(waitForPicture());
    backend_->startCursorTracking();
    const auto movement = backend_->stopCursorTracking().movement;
    ASSERT_EQ(movement.size(), 1u);
    EXPECT_EQ(movement[0].x, 5);
    backend_->stopRecording();
    // A new recording knows nothing of the last one's pointer, and a refused one changes nothing.
    EXPECT_THAT(messageOf([&] { backend_->startRecording("", 30, 4000); }), testing::Ne(""));
    EXPECT_EQ(backend_->stopCursorTracking().movement.size(), 1u);
}

// In each way in which sharing ends, told within a second: the file plays up to there and nothing
// is shared any more.
class SharingThatEnds : public WaylandPortalBackendOverPortal,
                        public testing::WithParamInterface<const char*> {
  protected:
    void endSharing() {
        const std::string way = GetParam();
        if (way == "NodeGoes") {
            producer_.reset();
        } else if (way == "NodeIsDestroyed") {
            rig::destroyNode(producer_->nodeId());
        } else {
            portal_->backend().closeSessions();
        }
    }
    void expectEnd() {
        const auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(rig::waitUntil([&] { return !events_.failed().empty(); }));
        EXPECT_LT(std::chrono::steady_clock::now() - before, kAtOnce);
        EXPECT_THAT(events_.failed(),
                    ElementsAre("PipeWireFrameSource lost its portal stream: sharing ended"));
        EXPECT_THAT(events_.completed(), IsEmpty());
        EXPECT_TRUE(backend_->getMonitorDevices().empty());
        EXPECT_EQ(messageOf([&] { backend_->startRecording(path_, 30, 4000); }),
                  "startRecording requires portal session; call setMonitorSource first");
        expectSolid(path_, kGreen);
        EXPECT_TRUE(rig::waitUntil([&] { return portal_->backend().sessionCount() == 0; }));
        EXPECT_EQ(messageOf([&] { backend_->stopRecording(); }),
                  "ScreenRecorder.stop called while not recording");
    }
};

TEST_P(SharingThatEnds, FailsTheRecording) {
    reselectMonitor();
    startRecordingOf(kGreen);
    ASSERT_TRUE(waitForPicture());
    record(std::chrono::milliseconds(300));
    endSharing();
    expectEnd();
    if (HasFatalFailure() || producer_ == nullptr || std::string(GetParam()) != "SessionCloses") {
        return;
    }
    // And the next one is as good as ever.
    path_ = folder_.file("again.mp4");
    reselectMonitor();
    startRecordingOf(kRed);
    ASSERT_TRUE(rig::waitUntil([&] { return backend_->stopCursorTracking().movement.size() > 0; }));
    backend_->stopRecording();
    EXPECT_THAT(events_.completed(), ElementsAre(path_));
    expectSolid(path_, kRed);
}

TEST_P(SharingThatEnds, FailsAPausedRecording) {
    reselectMonitor();
    startRecordingOf(kGreen);
    ASSERT_TRUE(waitForPicture());
    record(std::chrono::milliseconds(200));
    backend_->pauseRecording();
    endSharing();
    expectEnd();
}

INSTANTIATE_TEST_SUITE_P(Ways,
                         SharingThatEnds,
                         testing::Values("NodeGoes", "NodeIsDestroyed", "SessionCloses"),
                         [](const auto& test) { return std::string(test.param); });

TEST_F(WaylandPortalBackendOverPortal, ForgetsASessionThatThePortalCloses) {
    reselectMonitor();
    ASSERT_EQ(backend_->getMonitorDevices().size(), 1u);
    portal_->backend().closeSessions();
    EXPECT_TRUE(rig::waitUntil([&] { return backend_->getMonitorDevices().empty(); }));
    EXPECT_EQ(messageOf([&] { backend_->getScreenSource(); }),
              "getScreenSource requires a portal stream via setMonitorSource or setWindowSource");
    reselectMonitor();
    EXPECT_EQ(backend_->getMonitorDevices().size(), 1u);
}

TEST_F(WaylandPortalBackendOverPortal, RefusesAStreamThatIsGoneAtOnce) {
    reselectMonitor();
    producer_.reset();
    portal_->pipeWire().waitUntilGone("test-screen");
    const auto inTime = [](const std::function<void()>& refused) {
        const auto before = std::chrono::steady_clock::now();
        refused();
        EXPECT_LT(std::chrono::steady_clock::now() - before, kAtOnce);
    };
    constexpr char kRefusal[] = "PipeWireFrameSource timed out waiting for portal stream";
    inTime([&] { EXPECT_EQ(messageOf([&] { backend_->getScreenSource(); }), kRefusal); });
    inTime([&] { EXPECT_EQ(messageOf([&] { backend_->getMonitorMaxResolution(); }), kRefusal); });
    inTime([&] {
        backend_->startRecording(path_, 30, 4000);
        EXPECT_TRUE(rig::waitUntil([&] { return !events_.failed().empty(); }));
    });
    EXPECT_THAT(events_.failed(), ElementsAre(kRefusal));
    EXPECT_THAT(events_.started(), IsEmpty());
}

TEST_F(WaylandPortalBackendOverPortal, StopsTheCaptureOfARecordingThatFailed) {
    reselectMonitor();
    // The producer, in this process, has its buffers from its first listener on.
    EXPECT_EQ(backend_->getMonitorMaxResolution().width, kWidth);
    const size_t sockets = openSockets();
    backend_->startRecording("/nonexistent/recording.mp4", 30, 4000);
    ASSERT_TRUE(rig::waitUntil([&] { return !events_.failed().empty(); }));
    // Nobody calls stopRecording().
    EXPECT_TRUE(rig::waitUntil([&] {
        const rig::PipeWireRegistry graph;
        return !graph.hasLinkFrom(producer_->nodeId()) &&
               std::none_of(graph.nodes().begin(), graph.nodes().end(), [](const auto& node) {
                   return node.name == "pelora-portal-screencast";
               });
    }));
    EXPECT_TRUE(rig::waitUntil([&] { return !producer_->streaming(); }));
    // That of the remote is closed.
    EXPECT_TRUE(rig::waitUntil([&] { return openSockets() == sockets - 1; }))
        << sockets << " before, " << openSockets() << " now";
    // The session is still there for another try.
    startRecordingOf(kRed);
    ASSERT_TRUE(waitForPicture());
    backend_->stopRecording();
    expectSolid(path_, kRed);
}

TEST_F(WaylandPortalBackendOverPortal, ForgetsTheSizeOfTheLastSelection) {
    rig::VideoProducerOptions small;
    small.name = "test-window";
    small.width = 160;
    small.height = 120;
    const rig::VideoProducer window(small);
    grant({{producer_->nodeId(), "{'source_type': <uint32 1>}"},
           {window.nodeId(), "{'source_type': <uint32 2>}"}});
    ASSERT_EQ(reselect("monitor"), "");
    EXPECT_EQ(backend_->getScreenSource().width, kWidth);
    backend_->setWindowSource(static_cast<int>(window.nodeId()));
    EXPECT_EQ(backend_->getScreenSource().width, 160);
    EXPECT_EQ(backend_->getMonitorMaxResolution().height, 120);
}

TEST_F(WaylandPortalBackendOverPortal, ClosesEachOfItsSessionsByACall) {
    const rig::BusMonitor closing("unix:path=" + portal_->pipeWire().file("bus"),
                                  "org.freedesktop.portal.Session", "Close");
    for (int i = 1; i <= 4; ++i) {
        reselectMonitor();
        startRecordingOf(kRed);
        backend_->stopRecording();
        EXPECT_TRUE(rig::waitUntil([&] { return closing.calls() == i; })) << closing.calls();
    }
}

TEST_F(WaylandPortalBackendOverPortal, ReportsADaemonThatDiesAndClosesTheFile) {
    reselectMonitor();
    startRecordingOf(kGreen);
    record(std::chrono::milliseconds(300));
    portal_->pipeWire().daemon().kill();
    ASSERT_TRUE(rig::waitUntil([&] { return !events_.failed().empty(); }));
    EXPECT_THAT(events_.failed(), ElementsAre(StartsWith("PipeWire portal stream error: ")));
    EXPECT_EQ(messageOf([&] { backend_->stopRecording(); }),
              "ScreenRecorder.stop called while not recording");
    EXPECT_FALSE(backend_->stopCursorTracking().movement.empty());
    EXPECT_THAT(events_.completed(), IsEmpty());
    expectSolid(path_, kGreen);
    EXPECT_EQ(messageOf([&] { backend_->startRecording(path_, 30, 4000); }),
              "startRecording requires portal session; call setMonitorSource first");
}

TEST_F(WaylandPortalBackendOverPortal, AFrontendThatDiesInMidRecordingDoesNotEndIt) {
    reselectMonitor();
    startRecordingOf(kGreen);
    ASSERT_TRUE(waitForPicture());
    portal_->endFrontend();
    record(std::chrono::milliseconds(300));
    EXPECT_THAT(events_.failed(), IsEmpty());
    backend_->stopRecording();
    expectSolid(path_, kGreen);
    portal_->restart();
    reselectMonitor();
    EXPECT_EQ(backend_->getMonitorDevices().size(), 1u);
}

// The caller is the JS thread. The session's own remote is still there.
TEST_F(WaylandPortalBackendOverPortal, WaitsForAPortalThatHangsForSomeSecondsOnly) {
    reselectMonitor();
    portal_->frontend().signal(SIGSTOP);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(backend_->getScreenSource().width, kWidth);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    portal_->frontend().signal(SIGCONT);
    startRecordingOf(kRed);
    ASSERT_TRUE(waitForPicture());
    backend_->stopRecording();
    expectSolid(path_, kRed);
}

TEST_F(WaylandPortalBackendOverPortal, StopsEarlyWhileItWaitsForTheFirstPicture) {
    reselectMonitor();
    backend_->startRecording(path_, 30, 4000);
    ASSERT_TRUE(waitForStart());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(messageOf([&] { backend_->stopRecording(); }), "");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

TEST_F(WaylandPortalBackendOverPortal, ARefusedStartLeavesTheSession) {
    reselectMonitor();
    EXPECT_EQ(messageOf([&] { backend_->startRecording("", 30, 4000); }),
              "ScreenRecorder.start requires outputPath");
    EXPECT_EQ(messageOf([&] { backend_->startRecording(path_, 0, 4000); }),
              "ScreenRecorder.start requires fps > 0");
    startRecordingOf(kRed);
    ASSERT_TRUE(waitForPicture());
    backend_->stopRecording();
    expectSolid(path_, kRed);
}

TEST_F(WaylandPortalBackendOverPortal, FinishesTheFileOfARecordingThatIsDestroyed) {
    reselectMonitor();
    startRecordingOf(kRed);
    record(std::chrono::milliseconds(300));
    backend_.reset();
    EXPECT_THAT(events_.completed(), ElementsAre(path_));
    expectSolid(path_, kRed);
    EXPECT_TRUE(rig::waitUntil([&] { return portal_->backend().sessionCount() == 0; }));
}

TEST_F(WaylandPortalBackendOverPortal, DropsItsWaitersWhenItEndsInMidDialog) {
    portal_->backend().holdDialogs();
    Answers answers;
    backend_->reselectCaptureSourceAsync("monitor", answers.next());
    ASSERT_TRUE(rig::waitUntil([&] { return portal_->backend().dialogCount() == 1; }));
    backend_.reset();
    EXPECT_TRUE(rig::waitUntil([&] { return portal_->backend().closedDialogCount() == 1; }));
    EXPECT_THAT(answers.get(), IsEmpty());
}

TEST_F(WaylandPortalBackendOverPortal, GivesBackWhatIsGrantedInTheMomentOfItsEnd) {
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        grantMonitor();
        portal_->backend().holdDialogs();
        const int dialogs = portal_->backend().dialogCount();
        Answers answers;
        backend_->reselectCaptureSourceAsync("monitor", answers.next());
        ASSERT_TRUE(rig::waitUntil([&] { return portal_->backend().dialogCount() > dialogs; }));
        portal_->backend().answerHeldDialogs();
        std::this_thread::sleep_for(std::chrono::microseconds(i * 300));
        backend_ = std::make_unique<WaylandPortalBackend>(portalEnvironment(), events_);
        ASSERT_TRUE(rig::waitUntil([&] { return portal_->backend().sessionCount() == 0; }));
    }
}

TEST_F(WaylandPortalBackendOverPortal, LeavesDescriptorsAndThreadsLevelAfterRecordings) {
    const auto recordOnce = [&] {
        reselectMonitor();
        startRecordingOf(kRed);
        backend_->stopRecording();
        ASSERT_TRUE(rig::waitUntil([&] { return portal_->backend().sessionCount() == 0; }));
    };
    recordOnce();
    recordOnce();
    const size_t descriptors = rig::openDescriptors();
    const size_t threads = rig::runningThreads();
    for (int i = 0; i < 10; ++i) {
        recordOnce();
    }
    EXPECT_TRUE(rig::waitUntil([&] { return rig::openDescriptors() <= descriptors; }))
        << descriptors << " before, " << rig::openDescriptors() << " now";
    EXPECT_TRUE(rig::waitUntil([threads] { return rig::runningThreads() <= threads; }));
}

// Compositors that can't say where the pointer is: its mode, and what is asked for instead.
struct CursorModes {
    uint32_t available;
    uint32_t requested;
    const char* line;
};

class WaylandPortalBackendWithoutPositions : public WaylandPortalBackendOverPortal,
                                             public testing::WithParamInterface<CursorModes> {
  protected:
    WaylandPortalBackendWithoutPositions() { cursorModes_ = GetParam().available; }
};

TEST_P(WaylandPortalBackendWithoutPositions, RecordsPicturesAndNoMovement) {
    const rig::LogFile log;
    reselectMonitor();
    EXPECT_EQ(portal_->backend().requestedCursorMode(), GetParam().requested);
    EXPECT_TRUE(log.contains(GetParam().line)) << log.text();
    startRecordingOf(kRed);
    ASSERT_TRUE(rig::waitUntil([&] { return log.contains("captureLoop: wrote frame 1"); }))
        << log.text();
    EXPECT_TRUE(log.contains("metaPresent=0")) << log.text();
    backend_->stopRecording();
    EXPECT_THAT(backend_->stopCursorTracking().movement, IsEmpty());
    EXPECT_THAT(events_.completed(), ElementsAre(path_));
    EXPECT_THAT(events_.failed(), IsEmpty());
    expectSolid(path_, kRed);
}

INSTANTIATE_TEST_SUITE_P(
    CursorModes,
    WaylandPortalBackendWithoutPositions,
    testing::Values(
        CursorModes{1, 1, "portal has no metadata or embedded cursor; asking for a hidden one\n"},
        CursorModes{2, 2, "portal has no metadata cursor; asking for an embedded one\n"},
        CursorModes{3, 2, "portal has no metadata cursor; asking for an embedded one\n"}),
    [](const testing::TestParamInfo<CursorModes>& test) {
        return "Modes" + std::to_string(test.param.available);
    });

}  // namespace
}  // namespace pelora
