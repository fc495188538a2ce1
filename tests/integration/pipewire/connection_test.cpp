#include "pipewire/connection.h"

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "pipewire_test.h"
#include "rig/open_descriptors.h"

namespace pelora {
namespace {

const PipeWireConnectionTexts kTexts = {"no main loop", "no context", "no connection",
                                        "no registry"};

class PipeWireConnectionTest : public PipeWireTest {
  protected:
    UniqueFd connectSocket() {
        UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = session().file("pipewire-0");
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
};

bool announcesSomething(PipeWireConnection& connection, const int& announced) {
    return rig::waitUntil([&] {
        connection.iterate(1);
        return announced > 0;
    });
}

TEST_F(PipeWireConnectionTest, AnnouncesTheGraphOnTheThreadThatIterates) {
    int announced = 0;
    bool elsewhere = false;
    const auto owner = std::this_thread::get_id();
    PipeWireConnection connection(kTexts, [&](uint32_t, const char* type, const spa_dict*) {
        ++announced;
        elsewhere = elsewhere || std::this_thread::get_id() != owner || type == nullptr;
    });
    EXPECT_EQ(announced, 0);
    EXPECT_TRUE(announcesSomething(connection, announced));
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(connection.coreError(), "");
}

// A listing on one thread while a recording starts on another.
TEST_F(PipeWireConnectionTest, ConnectsOnSeveralThreadsAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kConnectionsEach = 5;
    std::atomic<int> connected{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < kConnectionsEach; ++j) {
                int announced = 0;
                PipeWireConnection connection(
                    kTexts, [&](uint32_t, const char*, const spa_dict*) { ++announced; });
                connected += announcesSomething(connection, announced) ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(connected, kThreads * kConnectionsEach);
}

TEST_F(PipeWireConnectionTest, ThrowsOnWhatAHandlerThrewAndGoesOn) {
    int announced = 0;
    PipeWireConnection connection(kTexts, [&](uint32_t, const char*, const spa_dict*) {
        if (++announced == 1) {
            throw std::runtime_error("from the handler");
        }
    });
    EXPECT_EQ(rig::messageOf([&] { announcesSomething(connection, announced); }),
              "from the handler");
    EXPECT_NO_THROW(connection.iterate(1));
}

TEST_F(PipeWireConnectionTest, TellsOfGlobalsThatGo) {
    rig::PipeWireNode node;
    auto source = session().startSource("going", {}, node);
    std::vector<uint32_t> removed;
    PipeWireConnection connection(kTexts, [](uint32_t, const char*, const spa_dict*) {});
    connection.setRemovedHandler([&](uint32_t id) { removed.push_back(id); });
    for (int i = 0; i < 50; ++i) {
        connection.iterate(1);
    }
    source.reset();
    EXPECT_TRUE(rig::waitUntil([&] {
        connection.iterate(1);
        return std::find(removed.begin(), removed.end(), node.id) != removed.end();
    }));
}

TEST_F(PipeWireConnectionTest, ReportsADaemonThatDied) {
    int announced = 0;
    PipeWireConnection connection(kTexts,
                                  [&](uint32_t, const char*, const spa_dict*) { ++announced; });
    ASSERT_TRUE(announcesSomething(connection, announced));
    session().daemon().kill();
    EXPECT_TRUE(rig::waitUntil([&] {
        connection.iterate(1);
        return !connection.coreError().empty();
    }));
}

TEST_F(PipeWireConnectionTest, ConnectsOverAGivenDescriptorAndClosesItAtItsEnd) {
    const size_t before = rig::openDescriptors();
    UniqueFd fd = connectSocket();
    const int number = fd.get();
    {
        int announced = 0;
        PipeWireConnection connection(
            kTexts, [&](uint32_t, const char*, const spa_dict*) { ++announced; }, std::move(fd));
        EXPECT_TRUE(announcesSomething(connection, announced));
        EXPECT_NE(fcntl(number, F_GETFD), -1);
    }
    EXPECT_EQ(fcntl(number, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(rig::openDescriptors(), before);
}

TEST_F(PipeWireConnectionTest, ClosesADescriptorBehindWhichThereIsNoDaemon) {
    const size_t before = rig::openDescriptors();
    for (int i = 0; i < 20; ++i) {
        int ends[2] = {-1, -1};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        close(ends[1]);
        PipeWireConnection connection(
            kTexts, [](uint32_t, const char*, const spa_dict*) {}, UniqueFd(ends[0]));
        EXPECT_TRUE(rig::waitUntil([&] {
            connection.iterate(1);
            return !connection.coreError().empty();
        }));
    }
    EXPECT_EQ(rig::openDescriptors(), before);
}

// A number that names nothing: refused, and nobody else's descriptor is closed for it.
TEST_F(PipeWireConnectionTest, RefusesADescriptorThatIsNotOpen) {
    UniqueFd stale = connectSocket();
    close(stale.get());
    EXPECT_EQ(rig::messageOf([&] {
                  PipeWireConnection connection(
                      kTexts, [](uint32_t, const char*, const spa_dict*) {}, std::move(stale));
              }),
              "no connection");
}

TEST_F(PipeWireConnectionTest, LeaksNothingOverManyLives) {
    int announced = 0;
    const auto live = [&] {
        PipeWireConnection connection(kTexts,
                                      [&](uint32_t, const char*, const spa_dict*) { ++announced; });
        connection.iterate(1);
    };
    live();
    const size_t before = rig::openDescriptors();
    for (int i = 0; i < 50; ++i) {
        live();
    }
    EXPECT_EQ(rig::openDescriptors(), before);
}

TEST(PipeWireProperties, AreLookedUpInSortedAndUnsortedListsAndInNone) {
    const std::array<spa_dict_item, 3> items = {{{"a", "1"}, {"m", "2"}, {"z", "3"}}};
    const spa_dict sorted = {SPA_DICT_FLAG_SORTED, 3, items.data()};
    EXPECT_STREQ(pipeWireProperty(&sorted, "z"), "3");
    EXPECT_EQ(pipeWireProperty(&sorted, "b"), nullptr);
    const std::array<spa_dict_item, 2> mixed = {{{"z", "3"}, {"a", "1"}}};
    const spa_dict unsorted = {0, 2, mixed.data()};
    EXPECT_STREQ(pipeWireProperty(&unsorted, "a"), "1");
    EXPECT_EQ(pipeWireProperty(nullptr, "a"), nullptr);
}

TEST(PipeWireTypes, OnlyTheExactTypeIsANode) {
    EXPECT_TRUE(isPipeWireNode("PipeWire:Interface:Node"));
    EXPECT_FALSE(isPipeWireNode("PipeWire:Interface:NodeX"));
    EXPECT_FALSE(isPipeWireNode("PipeWire:Interface:Port"));
    EXPECT_FALSE(isPipeWireNode(nullptr));
}

}  // namespace
}  // namespace pelora
