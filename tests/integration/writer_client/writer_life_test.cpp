// How a writer begins and ends, and what its host and its file go through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "base/unique_fd.h"
#include "rig/child_process.h"
#include "rig/expect_message.h"
#include "rig/media_file.h"
#include "rig/moving_picture.h"
#include "rig/open_descriptors.h"
#include "rig/temporary_folder.h"
#include "writer_client/recording_writer.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 128;
constexpr int kHeight = 96;

std::string childrenOf(pid_t pid) {
    std::string all;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream file(task.path() / "children");
        all.append(std::istreambuf_iterator<char>(file), {});
    }
    return all;
}

size_t openSockets() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;  // the folder's own descriptor
        const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
        count += target.rfind("socket:", 0) == 0 ? 1 : 0;
    }
    return count;
}

// What the descriptors of a process are: paths, "socket:" and the like.
std::multiset<std::string> targetsOf(pid_t pid) {
    std::multiset<std::string> targets;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        const std::string target = std::filesystem::read_symlink(entry.path()).string();
        targets.insert(target.substr(0, target.find('[')));
    }
    return targets;
}

bool limitDescriptorsTo(rlim_t count) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = count;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// From here on this process and its children are told that there is no such call.
bool forgetCloseRange() {
    std::array<sock_filter, 4> filter = {
        {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
         BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
         BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
         BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)}};
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool exists(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

class WriterLifeTest : public testing::Test {
  protected:
    void open(RecordingWriter& writer) { writer.open(path_, kWidth, kHeight, 30, 0, 0); }
    void writePicture(RecordingWriter& writer) {
        writer.writeVideoFrameRgb24(picture_.data(), 3 * kWidth);
    }
    // What writing says at last.
    std::string failureOf(RecordingWriter& writer, int pictures = 100) {
        return rig::messageOf([&] {
            for (int i = 0; i < pictures; ++i) {
                writePicture(writer);
            }
        });
    }

    rig::TemporaryFolder folder_;
    const std::string path_ = folder_.file("out.mp4");
    const std::vector<uint8_t> picture_ = movingPicture(kWidth, kHeight, 0);
};

TEST_F(WriterLifeTest, NamesTheSignalThatEndedItsWriterAndStartsAnother) {
    const size_t descriptors = rig::openDescriptors();
    const size_t sockets = openSockets();
    {
        RecordingWriter writer;
        open(writer);
        EXPECT_EQ(openSockets(), sockets + 1);
        const pid_t pid = writer.processId();
        writePicture(writer);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        EXPECT_EQ(failureOf(writer), "recording writer was ended by signal 9 (Killed)");
        EXPECT_EQ(openSockets(), sockets) << "the socket of a writer that is gone is kept";
        EXPECT_FALSE(exists(pid)) << "a zombie is left";
        EXPECT_TRUE(writer.isOpen());
        EXPECT_EQ(rig::messageOf([&] { writer.close(); }),
                  "recording writer was ended by signal 9 (Killed)");
        EXPECT_FALSE(writer.isOpen());
        open(writer);
        writePicture(writer);
        writer.close();
    }
    EXPECT_EQ(rig::openDescriptors(), descriptors);
    EXPECT_EQ(childrenOf(getpid()), "");
}

TEST_F(WriterLifeTest, NamesTheSignalAlsoWhenOnlyTheEndIsLeft) {
    RecordingWriter writer;
    open(writer);
    // A signal that no sanitizer handles in the program.
    ASSERT_EQ(::kill(writer.processId(), SIGABRT), 0);
    EXPECT_EQ(rig::messageOf([&] { writer.close(); }),
              "recording writer was ended by signal 6 (Aborted)");
}

TEST_F(WriterLifeTest, DoesNotWaitForEverForAWriterThatIsStopped) {
    for (const bool closing : {false, true}) {
        RecordingWriter writer(writerPrograms(), 1000);
        open(writer);
        const pid_t pid = writer.processId();
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        if (closing) {
            EXPECT_EQ(rig::messageOf([&] { writer.close(); }), "recording writer does not answer");
        } else {
            EXPECT_EQ(failureOf(writer), "recording writer does not answer");
        }
        EXPECT_FALSE(exists(pid));
        if (!closing) {
            EXPECT_EQ(rig::messageOf([&] { writer.close(); }), "recording writer does not answer");
        }
        // What is over was said: the next file has a writer of its own.
        open(writer);
        writePicture(writer);
        EXPECT_EQ(rig::messageOf([&] { writer.close(); }), "");
    }
}

TEST_F(WriterLifeTest, DoesNotGiveItUpAfterBothWereStopped) {
    RecordingWriter writer(writerPrograms(), 3000);
    open(writer);
    // As a container is frozen and goes on: the host looks first, its time long over.
    ASSERT_EQ(::kill(writer.processId(), SIGSTOP), 0);
    const pid_t host = getpid();
    const pid_t writersId = writer.processId();
    const pid_t freezer = fork();
    ASSERT_GE(freezer, 0);
    if (freezer == 0) {
        usleep(200'000);
        ::kill(host, SIGSTOP);
        usleep(3'500'000);
        ::kill(host, SIGCONT);
        usleep(100'000);
        ::kill(writersId, SIGCONT);
        _exit(0);
    }
    // All slots are used up, and then it is waited for.
    EXPECT_EQ(failureOf(writer, 10), "");
    EXPECT_EQ(rig::messageOf([&] { writer.close(); }), "");
    EXPECT_EQ(waitpid(freezer, nullptr, 0), freezer);
}

TEST_F(WriterLifeTest, NoticesAWriterThatIsStoppedAlsoWhereNobodyWaitsForIt) {
    RecordingWriter writer(writerPrograms(), 1000);
    open(writer);
    EXPECT_TRUE(writer.hasPictureSlot());
    ASSERT_EQ(::kill(writer.processId(), SIGSTOP), 0);
    for (uint32_t slot = 0; slot < wire::kPictureSlots; ++slot) {
        EXPECT_TRUE(writer.hasPictureSlot());
        writePicture(writer);
    }
    int asked = 0;
    std::string said;
    EXPECT_TRUE(rig::waitUntil([&] {
        ++asked;
        said = rig::messageOf([&] { EXPECT_FALSE(writer.hasPictureSlot()); });
        return !said.empty();
    }));
    EXPECT_EQ(said, "recording writer does not answer");
    EXPECT_GT(asked, 10);
    EXPECT_EQ(rig::messageOf([&] { writer.close(); }), "recording writer does not answer");
}

TEST_F(WriterLifeTest, TellsOfItsWritersEndWhereNothingIsWritten) {
    RecordingWriter writer;
    open(writer);
    writePicture(writer);
    EXPECT_EQ(rig::messageOf([&] { writer.pump(); }), "");
    ASSERT_EQ(::kill(writer.processId(), SIGKILL), 0);
    std::string said;
    EXPECT_TRUE(rig::waitUntil([&] {
        pollfd entry{writer.eventDescriptor(), POLLIN, 0};
        poll(&entry, 1, 1000);
        said = rig::messageOf([&] { writer.pump(); });
        return !said.empty();
    }));
    EXPECT_EQ(said, "recording writer was ended by signal 9 (Killed)");
    EXPECT_EQ(rig::messageOf([&] { writer.close(); }), said);
}

TEST_F(WriterLifeTest, TakesTenSecondsOfSoundWhileItIsStoppedAndWritesThemAll) {
    constexpr int kRate = 48000;
    RecordingWriter writer;
    writer.open(path_, kWidth, kHeight, 30, kRate, 2);
    const std::vector<int16_t> slice(size_t{2} * kRate / 30, 100);
    ASSERT_EQ(::kill(writer.processId(), SIGSTOP), 0);
    writer.writeVideoFrameRgb24(picture_.data(), 3 * kWidth, 0);
    for (int i = 0; i < 290; ++i) {
        writer.writeAudioFrameInterleavedS16(slice.data(), kRate / 30, 2, kRate);
        EXPECT_TRUE(writer.hasPictureSlot());
    }
    ASSERT_EQ(::kill(writer.processId(), SIGCONT), 0);
    writer.repeatPicture(289);
    writer.close();
    if (rig::haveMediaTools()) {
        EXPECT_NEAR(std::stod(rig::probe(path_, "a:0", "stream=duration").at(0)), 290.0 / 30, 0.05);
        EXPECT_NEAR(std::stod(rig::probe(path_, "v:0", "stream=duration").at(0)), 290.0 / 30,
                    0.002);
        EXPECT_EQ(rig::probe(path_, "v:0", "packet=pts").size(), 2U);
    }
}

TEST_F(WriterLifeTest, OutlivesTheSignalsThatAreMeantForItsHost) {
    RecordingWriter writer;
    open(writer);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        ASSERT_EQ(::kill(writer.processId(), signal), 0);
    }
    EXPECT_EQ(failureOf(writer, 20), "");
    writer.close();
    // Also while its program is still being loaded.
    RecordingWriter early;
    ASSERT_EQ(::kill(early.processId(), SIGTERM), 0);
    open(early);
    writePicture(early);
    early.close();
}

TEST_F(WriterLifeTest, HasASessionOfItsOwnAndOnlyTheDescriptorsThatItNeeds) {
    const UniqueFd leaky(::open("/dev/zero", O_RDONLY));  // NOLINT: not closed on exec, on purpose
    RecordingWriter writer;
    open(writer);
    const pid_t pid = writer.processId();
    EXPECT_EQ(getsid(pid), pid);
    const std::multiset<std::string> targets = targetsOf(pid);
    EXPECT_EQ(targets.count("/dev/zero"), 0U);
    EXPECT_GE(targets.count("/dev/null"), 2U);
    EXPECT_EQ(targets.count("socket:"), 1U);
    EXPECT_EQ(targets.count(path_), 1U);
    writer.close();
}

// The writers of a host whose sandbox doesn't know close_range(2), and that has opened more than it
// may now.
TEST_F(WriterLifeTest, HasOnlyTheDescriptorsThatItNeedsInASandboxToo) {
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        // The filter stays with the process, so this is another one.
        const int leaky = ::open("/dev/zero", O_RDONLY);
        const bool set = dup2(leaky, 500) == 500 && limitDescriptorsTo(100) && forgetCloseRange();
        RecordingWriter writer;
        open(writer);
        const size_t kept = targetsOf(writer.processId()).count("/dev/zero");
        writer.close();
        _exit(set ? static_cast<int>(kept) : 77);
    }
    int status = 0;
    ASSERT_EQ(waitpid(host, &status, 0), host);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no seccomp(2) here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "descriptors of the host's";
}

TEST_F(WriterLifeTest, MakesFilesWithTheHostsMask) {
    const mode_t before = umask(0027);
    RecordingWriter writer;
    umask(before);
    open(writer);
    writer.close();
    struct stat status {};
    ASSERT_EQ(stat(path_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777U, 0640U);
}

TEST_F(WriterLifeTest, LeavesTheHostsSigchldAlone) {
    struct sigaction before {};
    sigaction(SIGCHLD, nullptr, &before);
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignored, nullptr), 0);
    {
        RecordingWriter writer;
        open(writer);
        EXPECT_EQ(failureOf(writer, 5), "");
        writer.close();
        open(writer);
        ASSERT_EQ(::kill(writer.processId(), SIGKILL), 0);
        // Nobody can learn how it ended: the kernel threw that away.
        EXPECT_EQ(failureOf(writer), "recording writer ended unexpectedly");
    }
    struct sigaction now {};
    sigaction(SIGCHLD, &before, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST_F(WriterLifeTest, EndsAProgramThatWasStartedForNothing) {
    pid_t pid = 0;
    {
        const RecordingWriter writer;
        pid = writer.processId();
        ASSERT_GT(pid, 0);
    }
    EXPECT_FALSE(exists(pid));
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(WriterLifeTest, FinishesTheFileOfAHostThatIsKilled) {
    if (!rig::haveMediaTools()) {
        GTEST_SKIP() << "ffmpeg or ffprobe isn't installed";
    }
    const char* child = std::getenv("RECORDING_CHILD");
    ASSERT_NE(child, nullptr) << "run by ctest, which names the child program";
    // Also of one that has no standard error, or none of the three: what it opens gets their
    // numbers.
    const std::array<std::string, 5> closed = {"", "2", "", "012", ""};
    for (size_t round = 0; round < closed.size(); ++round) {
        const std::string path = folder_.file(std::to_string(round) + ".mp4");
        pid_t writer = 0;
        {
            rig::ChildProcess host({child, path, "stay", closed.at(round)});
            ASSERT_TRUE(rig::waitUntil([&] {
                const std::string children = childrenOf(host.pid());
                writer = children.empty() ? 0 : std::stoi(children);
                return writer > 0 && std::filesystem::exists(path + ".begun");
            }));
            const auto until = std::chrono::steady_clock::now() + static_cast<int>(round) * 37ms;
            rig::waitUntil([&] { return std::chrono::steady_clock::now() >= until; });
            host.kill();
        }
        ASSERT_TRUE(rig::waitUntil([&] { return !exists(writer); }, 20s)) << closed.at(round);
        EXPECT_GE(rig::probe(path, "v:0", "packet=pts").size(), 10U);
        EXPECT_FALSE(rig::decodeRgb24(path).empty());
    }
}

TEST_F(WriterLifeTest, FinishesTheFileOfAKilledHostWhoseCopyLives) {
    const char* child = std::getenv("RECORDING_CHILD");
    ASSERT_NE(child, nullptr) << "run by ctest, which names the child program";
    pid_t copy = 0;
    pid_t writer = 0;
    {
        rig::ChildProcess host({child, path_, "copy"});
        ASSERT_TRUE(rig::waitUntil([&] { return std::filesystem::exists(path_ + ".begun"); }));
        std::ifstream(path_ + ".copy") >> copy;
        ASSERT_GT(copy, 0);
        std::istringstream children(childrenOf(host.pid()));
        for (pid_t pid = 0; children >> pid;) {
            writer = pid == copy ? writer : pid;
        }
        host.kill();
    }
    ASSERT_GT(writer, 0);
    EXPECT_TRUE(rig::waitUntil([&] { return !exists(writer); }, 20s));
    EXPECT_EQ(::kill(copy, SIGKILL), 0) << "the copy had ended too";
    if (rig::haveMediaTools()) {
        EXPECT_GE(rig::probe(path_, "v:0", "packet=pts").size(), 10U);
    }
}

}  // namespace
}  // namespace pelora
