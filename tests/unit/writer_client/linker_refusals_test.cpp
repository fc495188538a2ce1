// What users read when the dynamic linker starts none of the writer's programs.
#include "writer_client/linker_refusals.h"

#include <gtest/gtest.h>

#include <string>

namespace pelora {
namespace {

std::string missing(const std::string& library) {
    return "error while loading shared libraries: " + library +
           ": cannot open shared object file: No such file or directory";
}

TEST(LinkerRefusals, AreToldFromWarnings) {
    EXPECT_TRUE(isLinkerRefusal("media-recorder-writer: " + missing("libavcodec.so.59") + "\n"));
    EXPECT_TRUE(isLinkerRefusal("x: symbol lookup error: x: undefined symbol: y\n"));
    EXPECT_TRUE(isLinkerRefusal(
        "x: /lib/libc.so.6: version `GLIBC_2.38' not found (required by /proc/self/fd/9)\n"));
    EXPECT_FALSE(isLinkerRefusal(""));
    EXPECT_FALSE(isLinkerRefusal(
        "ERROR: ld.so: object 'x.so' from LD_PRELOAD cannot be preloaded: ignored.\n"));
}

TEST(LinkerRefusals, AreTheLastLineWithoutTheProgramsName) {
    EXPECT_EQ(linkerComplaint("media-recorder-writer: a: b\n"), "a: b");
    EXPECT_EQ(linkerComplaint("ld.so: a warning\nx: the complaint\n\n"), "the complaint");
    EXPECT_EQ(linkerComplaint("\nnothing else"), "nothing else");
    EXPECT_EQ(linkerComplaint("\n"), "");
    EXPECT_EQ(linkerComplaint(""), "");
}

TEST(LinkerRefusals, NameTheLibraryOfTheOnlyProgramAndItsPackage) {
    const std::string remedy =
        "; install it (sudo apt-get install libavcodec59), or, after an upgrade of the system, run "
        "\"npm rebuild @pelora/media-recorder\"";
    const std::string complaint = missing("libavcodec.so.59");
    EXPECT_EQ(describeRefusals({complaint}), complaint + remedy);
    EXPECT_EQ(describeRefusals({complaint, complaint}), complaint + remedy);
}

TEST(LinkerRefusals, NameWhatTheProgramOfThisMachinesGenerationMisses) {
    EXPECT_EQ(describeRefusals({missing("libavcodec.so.61"), missing("libswscale.so.6"),
                                missing("libavcodec.so.58")}),
              missing("libswscale.so.6") +
                  "; install it (sudo apt-get install libswscale6), or, after an upgrade of the "
                  "system, run \"npm rebuild @pelora/media-recorder\"");
}

TEST(LinkerRefusals, NameEveryGenerationWhereNoneIsThere) {
    EXPECT_EQ(describeRefusals({missing("libavcodec.so.61"), missing("libavcodec.so.59"),
                                missing("libavcodec.so.61"), missing("libavcodec.so.59")}),
              "none of libavcodec.so.61, libavcodec.so.59 can be opened; install FFmpeg's "
              "libraries (sudo apt-get install ffmpeg), or, if they are of another generation, run "
              "\"npm rebuild @pelora/media-recorder\"");
}

TEST(LinkerRefusals, KeepWhatIsNoMissingLibrary) {
    EXPECT_EQ(describeRefusals({missing("libavcodec.so.61"), "symbol lookup error: undefined: y"}),
              "symbol lookup error: undefined: y; run \"npm rebuild @pelora/media-recorder\"");
    EXPECT_EQ(describeRefusals({missing("libm.so.6")}),
              missing("libm.so.6") +
                  "; install it, or, after an upgrade of the system, run \"npm rebuild "
                  "@pelora/media-recorder\"");
}

}  // namespace
}  // namespace pelora
