#include "session/output_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "rig/expect_message.h"
#include "rig/temporary_folder.h"

namespace pelora {
namespace {

constexpr const char* kRefusal = "startRecording requires another outputPath than the camera's";
std::string refusal(const std::string& screen, const std::string& camera) {
    return rig::messageOf([&] { requireTwoFiles(screen, camera); });
}

TEST(OutputPaths, MayBeTwoFilesOrNoneForTheCamera) {
    EXPECT_EQ(refusal("/tmp/screen.mp4", "/tmp/camera.mp4"), "");
    EXPECT_EQ(refusal("/tmp/screen.mp4", ""), "");
    EXPECT_EQ(refusal("", ""), "");
}

TEST(OutputPaths, AreOneFileHoweverTheyAreSpelled) {
    EXPECT_EQ(refusal("/tmp/a.mp4", "/tmp/a.mp4"), kRefusal);
    EXPECT_EQ(refusal("/tmp/a.mp4", "/tmp/./x/..//a.mp4"), kRefusal);
    EXPECT_EQ(refusal("a.mp4", std::filesystem::current_path() / "a.mp4"), kRefusal);
}

TEST(OutputPaths, AreOneFileThroughLinks) {
    const rig::TemporaryFolder folder;
    std::filesystem::create_directory(folder.file("real"));
    std::filesystem::create_directory_symlink("real", folder.file("link"));
    // Neither file exists yet.
    EXPECT_EQ(refusal(folder.file("real/a.mp4"), folder.file("link/a.mp4")), kRefusal);
    EXPECT_EQ(refusal(folder.file("real/a.mp4"), folder.file("link/b.mp4")), "");
    std::ofstream(folder.file("one.mp4"));
    std::filesystem::create_hard_link(folder.file("one.mp4"), folder.file("two.mp4"));
    EXPECT_EQ(refusal(folder.file("one.mp4"), folder.file("two.mp4")), kRefusal);
}

}  // namespace
}  // namespace pelora
