#include "wayland/portal_acquisition.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "integration/wayland/acquired.h"
#include "rig/environment.h"
#include "rig/log_file.h"
#include "rig/open_descriptors.h"
#include "rig/portal_session.h"
#include "rig/video_producer.h"
#include "wayland/portal_probe.h"

namespace pelora {
namespace {

using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;

class PortalAcquisition : public testing::Test {
  protected:
    void SetUp() override {
        if (!rig::PortalSession::available()) {
            GTEST_SKIP() << "needs dbus-daemon, pipewire, wireplumber and xdg-desktop-portal";
        }
        portal_ = std::make_unique<rig::PortalSession>(cursorModes_);
        producer_ = std::make_unique<rig::VideoProducer>();
        grant({{producer_->nodeId(), "{'source_type': <uint32 1>, 'size': <(64, 48)>}"}});
    }
    void grant(std::vector<rig::PortalStream> streams, uint32_t response = 0) {
        portal_->backend().setAnswer({response, std::move(streams)});
    }
    rig::PortalBackend& backend() { return portal_->backend(); }

    uint32_t cursorModes_ = 7;
    std::unique_ptr<rig::PortalSession> portal_;
    std::unique_ptr<rig::VideoProducer> producer_;
};

TEST_F(PortalAcquisition, GivesTheGrantedStreamsAndAPipeWireRemote) {
    PortalMainContext context;
    const Acquired acquired(context);
    ASSERT_TRUE(acquired.wait());
    ASSERT_EQ(acquired.error(), "");
    EXPECT_GE(acquired.result().pipewireFd, 0);
    EXPECT_NE(fcntl(acquired.result().pipewireFd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(acquired.result().sessionObject, nullptr);
    ASSERT_EQ(acquired.result().streams.size(), 1u);
    EXPECT_EQ(acquired.result().streams[0].nodeId, producer_->nodeId());
    EXPECT_EQ(acquired.result().streams[0].width, 64);
    EXPECT_EQ(backend().requestedTypes(), 1u);
    EXPECT_EQ(backend().requestedCursorMode(), 4u);
    EXPECT_FALSE(backend().requestedMultiple());
}

TEST_F(PortalAcquisition, ReleasesTheSession) {
    PortalMainContext context;
    {
        const Acquired acquired(context);
        ASSERT_TRUE(acquired.wait());
        EXPECT_EQ(backend().sessionCount(), 1);
    }
    EXPECT_TRUE(rig::waitUntil([&] { return backend().sessionCount() == 0; }));
    EXPECT_THAT(
        [&] { portalScreencastReleaseSession(context, nullptr); },
        ThrowsMessage<std::runtime_error>("portalScreencastReleaseSession requires sessionObject"));
}

TEST_F(PortalAcquisition, AnswersAtOnceWithoutOutputTypes) {
    PortalMainContext context;
    const Acquired acquired(context, 0);
    EXPECT_EQ(acquired.calls(), 1);
    EXPECT_EQ(acquired.error(), "portalScreencastAcquireInteractive requires output types");
    EXPECT_EQ(acquired.result().pipewireFd, 0);
    EXPECT_EQ(backend().dialogCount(), 0);
    EXPECT_THROW(portalScreencastAcquireInteractiveAsync(context, {}, {}), std::bad_function_call);
}

TEST_F(PortalAcquisition, ReportsACancelledDialogAndLeavesNoSession) {
    grant({}, 1);
    PortalMainContext context;
    const Acquired acquired(context);
    ASSERT_TRUE(acquired.wait());
    EXPECT_EQ(acquired.error(), "xdp_session_start_finish failed: Screencast canceled");
    EXPECT_EQ(acquired.result().pipewireFd, -1);
    EXPECT_EQ(acquired.result().sessionObject, nullptr);
    EXPECT_TRUE(rig::waitUntil([&] { return backend().sessionCount() == 0; }));
}

TEST_F(PortalAcquisition, ReportsAFailedDialog) {
    grant({}, 2);
    PortalMainContext context;
    const Acquired acquired(context);
    ASSERT_TRUE(acquired.wait());
    EXPECT_EQ(acquired.error(), "xdp_session_start_finish failed: Screencast failed");
}

TEST_F(PortalAcquisition, FailsWithoutStreamsAndLeavesNothingOpen) {
    grant({});
    PortalMainContext context;
    const Acquired acquired(context);
    ASSERT_TRUE(acquired.wait());
    // Which of the two depends on the frontend: it may refuse the remote of an empty session.
    EXPECT_THAT(acquired.error(),
                testing::AnyOf("xdp_session_open_pipewire_remote failed",
                               "portal screencast session returned no PipeWire streams"));
    EXPECT_EQ(acquired.result().pipewireFd, -1);
    EXPECT_TRUE(rig::waitUntil([&] { return backend().sessionCount() == 0; }));
}

TEST_F(PortalAcquisition, PassesSeveralStreamsThroughInOrder) {
    grant({{producer_->nodeId(), "{'source_type': <uint32 2>, 'id': <'Editor'>}"},
           {producer_->nodeId(), "{'position': <(uint32 4294967295, uint32 7)>}"},
           {producer_->nodeId(), "{'size': <(0, 720)>}"}});
    PortalMainContext context;
    const Acquired acquired(context);
    ASSERT_TRUE(acquired.wait());
    ASSERT_EQ(acquired.error(), "");
    const auto& streams = acquired.result().streams;
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].kind, PortalStreamKind::Window);
    EXPECT_EQ(streams[0].title, "Editor");
    EXPECT_EQ(streams[1].positionX, -1);
    EXPECT_EQ(streams[1].positionY, 7);
    EXPECT_FALSE(streams[2].hasSize);
}

TEST_F(PortalAcquisition, WaitsForAUserWhoTakesTheirTime) {
    backend().holdDialogs();
    PortalMainContext context;
    const Acquired acquired(context);
    ASSERT_TRUE(rig::waitUntil([&] { return backend().dialogCount() == 1; }));
    EXPECT_FALSE(
        rig::waitUntil([&] { return acquired.calls() > 0; }, std::chrono::milliseconds(300)));
    backend().answerHeldDialogs();
    ASSERT_TRUE(acquired.wait());
    EXPECT_EQ(acquired.error(), "");
}

TEST_F(PortalAcquisition, ClosesAnOpenDialogWhenItsContextEnds) {
    backend().holdDialogs();
    auto context = std::make_unique<PortalMainContext>();
    const Acquired acquired(*context);
    ASSERT_TRUE(rig::waitUntil([&] { return backend().dialogCount() == 1; }));
    context.reset();
    EXPECT_EQ(acquired.calls(), 0);
    EXPECT_TRUE(rig::waitUntil(
        [&] { return backend().closedDialogCount() == 1 && backend().sessionCount() == 0; }));
}

TEST_F(PortalAcquisition, ReportsAFrontendThatDiesInMidDialog) {
    backend().holdDialogs();
    PortalMainContext context;
    {
        const Acquired acquired(context);
        ASSERT_TRUE(rig::waitUntil([&] { return backend().dialogCount() == 1; }));
        portal_->endFrontend();
        ASSERT_TRUE(acquired.wait());
        EXPECT_EQ(acquired.error(),
                  "xdp_session_start_finish failed: the portal left the session bus");
    }
    portal_->restart();
    grant({{producer_->nodeId(), "{}"}});
    const Acquired again(context);
    ASSERT_TRUE(again.wait());
    EXPECT_EQ(again.error(), "");
}

TEST_F(PortalAcquisition, ReportsABackendThatDiesInMidDialog) {
    backend().holdDialogs();
    PortalMainContext context;
    {
        const Acquired acquired(context);
        ASSERT_TRUE(rig::waitUntil([&] { return backend().dialogCount() == 1; }));
        portal_->endBackend();
        ASSERT_TRUE(acquired.wait());
        EXPECT_EQ(acquired.error(), "xdp_session_start_finish failed: Screencast failed");
    }
    portal_->restart();
    grant({{producer_->nodeId(), "{}"}});
    const Acquired again(context);
    ASSERT_TRUE(again.wait());
    EXPECT_EQ(again.error(), "");
}

TEST_F(PortalAcquisition, SaysWhyThereIsNoSessionWithoutAFrontend) {
    // Nothing may start a stock frontend in its place.
    portal_->pipeWire().sessionManager().kill();
    portal_->endFrontend();
    grant({}, 1);
    PortalMainContext context;
    const Acquired acquired(context);
    ASSERT_TRUE(acquired.wait());
    EXPECT_THAT(acquired.error(), HasSubstr(" failed: "));
}

TEST_F(PortalAcquisition, OpensMoreRemotesOfOneSession) {
    PortalMainContext context;
    const Acquired acquired(context);
    ASSERT_TRUE(acquired.wait());
    ASSERT_EQ(acquired.error(), "");
    const UniqueFd second(portalScreencastOpenRemote(*acquired.result().sessionObject));
    const UniqueFd third(portalScreencastOpenRemote(*acquired.result().sessionObject));
    EXPECT_GE(second.get(), 0);
    EXPECT_GE(third.get(), 0);
}

TEST_F(PortalAcquisition, ItsCallbackMayStartTheNextOne) {
    PortalMainContext context;
    std::unique_ptr<Acquired> second;
    std::atomic<bool> answered{false};
    std::string firstError;
    portalScreencastAcquireInteractiveAsync(
        context, {kPortalSourceMonitor, false},
        [&](const PortalScreencastAcquireResult& result, const std::string& error) {
            const UniqueFd closing(result.pipewireFd);
            firstError = error;
            if (result.sessionObject != nullptr) {
                portalScreencastReleaseSession(context, result.sessionObject);
            }
            second = std::make_unique<Acquired>(context);
            answered = true;
        });
    ASSERT_TRUE(rig::waitUntil([&] { return answered.load(); }));
    EXPECT_EQ(firstError, "");
    ASSERT_TRUE(second->wait());
    EXPECT_EQ(second->error(), "");
    EXPECT_EQ(backend().dialogCount(), 2);
}

TEST_F(PortalAcquisition, LeavesDescriptorsLevelAfterTwoHundred) {
    PortalMainContext context;
    const auto acquireAndRelease = [&] {
        const Acquired acquired(context);
        return acquired.wait();
    };
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(acquireAndRelease());
    }
    ASSERT_TRUE(rig::waitUntil([&] { return backend().sessionCount() == 0; }));
    const size_t before = rig::openDescriptors();
    const size_t threads = rig::runningThreads();
    for (int i = 0; i < 200; ++i) {
        grant({{producer_->nodeId(), "{}"}}, i % 4 == 3 ? 1 : 0);
        ASSERT_TRUE(acquireAndRelease()) << i;
    }
    EXPECT_TRUE(rig::waitUntil([&] { return backend().sessionCount() == 0; }));
    EXPECT_TRUE(rig::waitUntil([&] { return rig::openDescriptors() <= before; }))
        << before << " before, " << rig::openDescriptors() << " now";
    EXPECT_TRUE(rig::waitUntil([threads] { return rig::runningThreads() <= threads; }));
}

// Leaves this process so many descriptors, for the life of a scope.
class FewDescriptors {
  public:
    explicit FewDescriptors(int count) {
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename()));
        }
        getrlimit(RLIMIT_NOFILE, &usual_);
        const rlimit low{static_cast<rlim_t>(highest + 1 + count), usual_.rlim_max};
        setrlimit(RLIMIT_NOFILE, &low);
        for (;;) {
            UniqueFd lowest(eventfd(0, EFD_CLOEXEC));
            if (!lowest || lowest.get() > highest) {
                return;
            }
            between_.push_back(std::move(lowest));
        }
    }
    ~FewDescriptors() { setrlimit(RLIMIT_NOFILE, &usual_); }
    FewDescriptors(const FewDescriptors&) = delete;
    FewDescriptors& operator=(const FewDescriptors&) = delete;

  private:
    rlimit usual_{};
    std::vector<UniqueFd> between_;
};

// GLib ends a process that has no descriptor for it, and nothing may be thrown through its frames.
TEST_F(PortalAcquisition, FailsInWordsWhereTheProcessHasNoDescriptorsLeft) {
    int granted = 0;
    for (int count = 0; count <= 60 && granted < 3; ++count) {
        SCOPED_TRACE(count);
        const FewDescriptors few(count);
        PortalMainContext context;
        try {
            const Acquired acquired(context);
            ASSERT_TRUE(acquired.wait());
            granted += acquired.error().empty() ? 1 : 0;
            EXPECT_THAT(acquired.error(),
                        testing::AnyOf("", "xdp_portal_new failed",
                                       "xdp_session_open_pipewire_remote failed"));
        } catch (const std::runtime_error& refusal) {
            EXPECT_THAT(refusal.what(),
                        testing::AnyOf(StrEq("eventfd failed for portal sharing"),
                                       StrEq("eventfd failed for portal screencast")));
        }
    }
    EXPECT_EQ(granted, 3);
    EXPECT_TRUE(rig::waitUntil([&] { return backend().sessionCount() == 0; }));
}

class PortalWithEmbeddedCursorAlone : public PortalAcquisition {
  protected:
    PortalWithEmbeddedCursorAlone() { cursorModes_ = 2; }
};

TEST_F(PortalWithEmbeddedCursorAlone, IsAskedForThat) {
    const rig::LogFile log;
    PortalMainContext context;
    const Acquired acquired(context);
    ASSERT_TRUE(acquired.wait());
    EXPECT_EQ(acquired.error(), "");
    EXPECT_EQ(backend().requestedCursorMode(), 2u);
    EXPECT_TRUE(log.contains("portal has no metadata cursor; asking for an embedded one\n"));
}

TEST(PortalWithoutASessionBus, IsUnavailableAndFailsAtOnce) {
    const rig::TemporaryFolder folder;
    const std::string nowhere = "unix:path=" + folder.file("no-bus");
    const rig::ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str());
    const rig::ScopedVariable runtime("XDG_RUNTIME_DIR", folder.path().c_str());
    EXPECT_FALSE(portalIsAvailable());
    PortalMainContext context;
    const Acquired acquired(context);
    EXPECT_EQ(acquired.calls(), 1);
    EXPECT_EQ(acquired.error(), "xdp_portal_new failed");
    EXPECT_EQ(acquired.result().pipewireFd, 0);
}

}  // namespace
}  // namespace pelora
