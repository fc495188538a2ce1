// What excuses a broken tone in the other tests: it must not be silent about a missed cycle.
#include "rig/graph_watch.h"

#include <csignal>

#include "pipewire_test.h"

namespace pelora {
namespace {

class GraphWatchTest : public PipeWireTest {};

TEST_F(GraphWatchTest, HearsOfTheCyclesThatAStoppedDeviceMisses) {
    const rig::GraphWatch watch;
    rig::PipeWireNode node;
    const auto source = session().startSource("microphone", {}, node);
    PipeWireAudioCapture capture(pathOf(node));
    capture.start();
    readSound(capture, 100);
    const auto from = rig::GraphWatch::Clock::now();
    source->signal(SIGSTOP);
    readSound(capture, 100);
    source->signal(SIGCONT);
    EXPECT_GT(watch.missedCycles(from, rig::GraphWatch::Clock::now()), 2);
    // The same when nothing runs any more.
    const auto to = rig::GraphWatch::Clock::now();
    capture.stop();
    EXPECT_GT(watch.missedCycles(from, to), 2);
}

}  // namespace
}  // namespace pelora
