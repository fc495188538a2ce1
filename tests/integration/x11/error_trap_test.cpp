// Protocol errors of a real server, and who hears of them.
#include "x11/error_trap.h"

#include <gtest/gtest.h>
#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "rig/environment.h"
#include "rig/private_xvfb.h"
#include "x11/display.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

constexpr Window kNoSuchWindow = 123456789;

std::atomic<int> gForeignErrors{0};

int countForeignError(Display*, XErrorEvent*) {
    ++gForeignErrors;
    return 0;
}

int otherHandler(Display*, XErrorEvent*) {
    return 0;
}

XErrorHandler currentHandler() {
    const XErrorHandler current = XSetErrorHandler(nullptr);
    XSetErrorHandler(current);
    return current;
}

class ErrorTrap : public testing::Test {
  protected:
    // Raises BadWindow without a reply, so that only the sync can bring it.
    static std::string destroyNothing(X11Display* display, X11ErrorKind kind) {
        return x11Trapped(display, kind, [&] { XMapWindow(display, kNoSuchWindow); });
    }

    rig::PrivateXvfb server_{320, 240};
    rig::ScopedVariable variable_{"DISPLAY", server_.displayName().c_str()};
    XDisplayPtr display_ = x11OpenDisplayOrThrow();
};

TEST_F(ErrorTrap, ReportsBadWindowWithoutEndingTheProcess) {
    EXPECT_EQ(destroyNothing(display_.get(), X11ErrorKind::ShmCapture),
              "X11 shm capture error 3: BadWindow (invalid Window parameter)");
    EXPECT_EQ(x11LastErrorMessage(X11ErrorKind::ShmCapture),
              "X11 shm capture error 3: BadWindow (invalid Window parameter)");
}

TEST_F(ErrorTrap, NamesWhoseCallItWas) {
    const std::string error = " error 3: BadWindow (invalid Window parameter)";
    EXPECT_EQ(destroyNothing(display_.get(), X11ErrorKind::CompositeCapture),
              "X11 composite capture" + error);
    EXPECT_EQ(destroyNothing(display_.get(), X11ErrorKind::StackedCapture),
              "X11 stacked capture" + error);
    EXPECT_EQ(destroyNothing(display_.get(), X11ErrorKind::GetImage), "X11 get image" + error);
    EXPECT_EQ(destroyNothing(display_.get(), X11ErrorKind::Discovery), "X11 discovery" + error);
}

TEST_F(ErrorTrap, ForgetsTheMessageOfTheLastOne) {
    destroyNothing(display_.get(), X11ErrorKind::GetImage);
    EXPECT_EQ(x11Trapped(display_.get(), X11ErrorKind::GetImage, [] {}), "");
    EXPECT_EQ(x11LastErrorMessage(X11ErrorKind::GetImage), "");
}

TEST_F(ErrorTrap, KeepsTheMessagesOfItsKindsAndThreadsApart) {
    x11Trapped(display_.get(), X11ErrorKind::ShmCapture, [] {});
    destroyNothing(display_.get(), X11ErrorKind::GetImage);
    EXPECT_EQ(x11LastErrorMessage(X11ErrorKind::ShmCapture), "");
    std::string seenElsewhere = "nothing yet";
    std::thread([&] { seenElsewhere = x11LastErrorMessage(X11ErrorKind::GetImage); }).join();
    EXPECT_EQ(seenElsewhere, "");
    EXPECT_NE(x11LastErrorMessage(X11ErrorKind::GetImage), "");
}

TEST_F(ErrorTrap, PutsThePreviousHandlerBackOnEveryPath) {
    const XErrorHandler before = XSetErrorHandler(countForeignError);
    destroyNothing(display_.get(), X11ErrorKind::Discovery);
    EXPECT_EQ(currentHandler(), &countForeignError);
    try {
        x11Trapped(display_.get(), X11ErrorKind::Discovery, [] { throw 1; });
        FAIL() << "the exception was swallowed";
    } catch (int) {
    }
    EXPECT_EQ(currentHandler(), &countForeignError);
    XSetErrorHandler(before);
}

TEST_F(ErrorTrap, LeavesAHandlerAloneThatTheHostInstalledMeanwhile) {
    const XErrorHandler before = XSetErrorHandler(countForeignError);
    x11Trapped(display_.get(), X11ErrorKind::Discovery, [] { XSetErrorHandler(otherHandler); });
    EXPECT_EQ(currentHandler(), &otherHandler);
    XSetErrorHandler(before);
}

TEST_F(ErrorTrap, PassesOnErrorsOfOtherDisplays) {
    const XErrorHandler before = XSetErrorHandler(countForeignError);
    gForeignErrors = 0;
    const XDisplayPtr foreign = x11OpenDisplayOrThrow();
    const std::string message = x11Trapped(display_.get(), X11ErrorKind::Discovery, [&] {
        XMapWindow(foreign.get(), kNoSuchWindow);
        XSync(foreign.get(), False);
    });
    EXPECT_EQ(message, "");
    EXPECT_EQ(gForeignErrors, 1);
    XSetErrorHandler(before);
}

TEST_F(ErrorTrap, HasATextForANullEvent) {
    const auto reportNothing = [&] {
        const XErrorHandler trap = XSetErrorHandler(nullptr);
        XSetErrorHandler(trap);
        EXPECT_EQ(trap(display_.get(), nullptr), 0);
    };
    EXPECT_EQ(x11Trapped(display_.get(), X11ErrorKind::ShmCapture, reportNothing),
              "X11 shm capture error event is null");
    EXPECT_EQ(x11Trapped(display_.get(), X11ErrorKind::CompositeCapture, reportNothing),
              "X11 composite capture error event is null");
    EXPECT_EQ(x11Trapped(display_.get(), X11ErrorKind::StackedCapture, reportNothing),
              "X11 stacked capture error event is null");
    EXPECT_EQ(x11Trapped(display_.get(), X11ErrorKind::GetImage, reportNothing),
              "X11 get image error event is null");
}

TEST_F(ErrorTrap, WorksOnManyThreadsAtOnce) {
    const XErrorHandler before = currentHandler();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            const XDisplayPtr own = x11OpenDisplayOrThrow();
            for (int round = 0; round < 200; ++round) {
                const bool bad = round % 2 == 0;
                const std::string message =
                    x11Trapped(own.get(), X11ErrorKind::StackedCapture, [&] {
                        if (bad) {
                            XMapWindow(own.get(), kNoSuchWindow);
                        }
                    });
                wrong += message.empty() == bad ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(currentHandler(), before);
}

TEST_F(ErrorTrap, HearsOfItsErrorsWhenAnotherThreadReadsThem) {
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // Round trips on the same connection: their reader may meet the other thread's errors.
        while (!done) {
            Window root = 0;
            Window child = 0;
            int position[4] = {};
            unsigned mask = 0;
            XQueryPointer(display_.get(), DefaultRootWindow(display_.get()), &root, &child,
                          &position[0], &position[1], &position[2], &position[3], &mask);
        }
    });
    int missed = 0;
    for (int round = 0; round < 500; ++round) {
        missed += destroyNothing(display_.get(), X11ErrorKind::CompositeCapture).empty() ? 1 : 0;
    }
    done = true;
    reader.join();
    EXPECT_EQ(missed, 0);
}

}  // namespace
}  // namespace pelora
