// In which order a module with several writers tries them.
#include <gtest/gtest.h>

#include <string>

#include "writer_client/program_image.h"

namespace pelora {
namespace {

// Each attempt's program, "b" behind one from beside the module.
std::string order(int count, int preferred) {
    std::string text;
    for (int attempt = 0; attempt < 2 * count; ++attempt) {
        const ProgramChoice choice = programChoice(attempt, count, preferred);
        text += (text.empty() ? "" : " ") + std::to_string(choice.number);
        text += choice.embedded ? "" : "b";
    }
    return text;
}

TEST(ProgramChoice, IsTheOnlyOneInsideThenBeside) {
    EXPECT_EQ(order(1, 0), "0 0b");
}

TEST(ProgramChoice, BeginsWithTheNewestOrWithTheOneThatBeganLast) {
    EXPECT_EQ(order(3, 0), "0 1 2 0b 1b 2b");
    EXPECT_EQ(order(3, 1), "1 0 2 1b 0b 2b");
    EXPECT_EQ(order(3, 2), "2 0 1 2b 0b 1b");
}

TEST(ProgramChoice, EndsAfterEveryProgramOfTheModule) {
    const ProgramImages programs = writerPrograms();
    int attempt = 0;
    while (!programs(attempt).path.empty()) {
        ++attempt;
    }
    EXPECT_EQ(attempt, 2);
    EXPECT_EQ(programs(0).number, 0);
}

}  // namespace
}  // namespace pelora
