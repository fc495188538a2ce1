// Where the writer's program comes from, and programs that are missing, wrong or without libraries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "rig/expect_message.h"
#include "rig/temporary_folder.h"
#include "writer_client/recording_writer.h"

namespace pelora {
namespace {

ProgramImages only(std::string path) {
    return [path = std::move(path)](int attempt) {
        return attempt == 0 ? ProgramImage{path, UniqueFd()} : ProgramImage{};
    };
}

class WriterProgramTest : public testing::Test {
  protected:
    std::string openWith(const ProgramImages& images) {
        RecordingWriter writer(images);
        return rig::messageOf([&] {
            writer.open(folder_.file("out.mp4"), 64, 48, 30, 0, 0);
            writer.close();
        });
    }

    // The program, made for a generation that isn't installed.
    std::string programOf(const std::string& library) {
        std::ifstream file(program_, std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(file), {});
        const std::string is = "libavcodec.so";
        EXPECT_NE(bytes.find(is), std::string::npos);
        for (size_t at = 0; (at = bytes.find(is, at)) != std::string::npos;) {
            bytes.replace(at, is.size(), library);
        }
        const std::string broken = folder_.file("writer of " + library);
        std::ofstream(broken, std::ios::binary) << bytes;
        EXPECT_EQ(chmod(broken.c_str(), 0700), 0);
        return broken;
    }

    rig::TemporaryFolder folder_;
    const std::string program_ = WRITER_PROGRAM;
};

TEST_F(WriterProgramTest, IsCarriedInsideOfTheModule) {
    const ProgramImage image = embeddedWriterProgram();
    ASSERT_FALSE(image.path.empty());
    EXPECT_EQ(std::filesystem::file_size(image.path), std::filesystem::file_size(program_));
    EXPECT_EQ(openWith([](int attempt) {
                  return attempt == 0 ? embeddedWriterProgram() : ProgramImage{};
              }),
              "");
}

TEST_F(WriterProgramTest, LiesBesideTheModuleAsWell) {
    EXPECT_EQ(openWith(only(program_)), "");
    EXPECT_EQ(std::filesystem::path(writerProgramBesideModule().path).filename(),
              "media-recorder-writer");
}

TEST_F(WriterProgramTest, IsTakenFromTheNextPlaceWhenOneIsMissingOrMayNotBeExecuted) {
    const std::string locked = folder_.file("locked");
    std::filesystem::copy_file(program_, locked);
    ASSERT_EQ(chmod(locked.c_str(), 0600), 0);
    EXPECT_EQ(openWith([&](int attempt) -> ProgramImage {
                  const std::string places[] = {"/nowhere/writer", locked, program_, ""};
                  return {places[attempt], UniqueFd()};
              }),
              "");
    EXPECT_EQ(openWith(only("/nowhere/writer")),
              "recording writer could not be started: No such file or directory");
    EXPECT_EQ(openWith(only(locked)), "recording writer could not be started: Permission denied");
}

TEST_F(WriterProgramTest, IsMissedByTheNameOfTheLibraryThatIsNotInstalled) {
    const std::string message = openWith(only(programOf("libmissing.so")));
    EXPECT_EQ(message.rfind("recording writer could not be started: error while loading shared "
                            "libraries: libmissing.so.",
                            0),
              0U)
        << message;
    EXPECT_NE(message.find("npm rebuild"), std::string::npos) << message;
}

TEST_F(WriterProgramTest, IsTheFirstWhoseLibrariesAreInstalled) {
    const std::string places[] = {programOf("libavnodec.so"), program_, programOf("libavmodec.so"),
                                  ""};
    const auto images = [&](int attempt) { return ProgramImage{places[attempt], UniqueFd()}; };
    EXPECT_EQ(openWith(images), "");
}

TEST_F(WriterProgramTest, WritesWhereItsHostWasThoughAnotherWasTriedBefore) {
    const std::string places[] = {programOf("libavnodec.so"), program_, ""};
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
    RecordingWriter writer([&](int attempt) { return ProgramImage{places[attempt], UniqueFd()}; });
    std::filesystem::current_path("/");
    EXPECT_EQ(rig::messageOf([&] {
                  writer.open("here.mp4", 64, 48, 30, 0, 0);
                  writer.close();
              }),
              "");
    std::filesystem::current_path(before);
    EXPECT_TRUE(std::filesystem::exists(folder_.file("here.mp4")));
}

TEST_F(WriterProgramTest, IsAskedForAnewAfterNoneCouldBeStarted) {
    bool installed = false;
    const std::string broken = programOf("libavnodec.so");
    RecordingWriter writer([&](int attempt) -> ProgramImage {
        return {attempt == 0 ? broken : (attempt == 1 && installed ? program_ : ""), UniqueFd()};
    });
    const auto open = [&] {
        return rig::messageOf([&] {
            writer.open(folder_.file("out.mp4"), 64, 48, 30, 0, 0);
            writer.close();
        });
    };
    EXPECT_EQ(open().rfind("recording writer could not be started: error while loading", 0), 0U);
    EXPECT_EQ(open().rfind("recording writer could not be started: error while loading", 0), 0U);
    installed = true;
    EXPECT_EQ(open(), "");
}

TEST_F(WriterProgramTest, TellsTheExitCodeOfAnotherProgram) {
    EXPECT_EQ(openWith(only("/bin/false")), "recording writer ended with exit code 1");
}

}  // namespace
}  // namespace pelora
