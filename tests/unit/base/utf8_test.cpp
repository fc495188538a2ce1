#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace pelora {
namespace {

using namespace std::string_view_literals;

TEST(Utf8, TakesTheFirstAndTheLastCharacterOfEachLength) {
    for (const std::string_view text :
         {""sv, "\0"sv, "\x7F"sv, "\xC2\x80"sv, "\xDF\xBF"sv, "\xE0\xA0\x80"sv, "\xEF\xBF\xBF"sv,
          "\xF0\x90\x80\x80"sv, "\xF4\x8F\xBF\xBF"sv}) {
        EXPECT_TRUE(isUtf8(text)) << testing::PrintToString(text);
        EXPECT_TRUE(isUtf8("a" + std::string(text) + "z")) << testing::PrintToString(text);
    }
}

TEST(Utf8, TakesWhatLiesBesideTheSurrogates) {
    EXPECT_TRUE(isUtf8("\xED\x9F\xBF"));
    EXPECT_TRUE(isUtf8("\xEE\x80\x80"));
}

TEST(Utf8, RefusesSurrogates) {
    EXPECT_FALSE(isUtf8("\xED\xA0\x80"));
    EXPECT_FALSE(isUtf8("\xED\xBF\xBF"));
}

TEST(Utf8, RefusesOverlongForms) {
    EXPECT_FALSE(isUtf8("\xC0\x80"));
    EXPECT_FALSE(isUtf8("\xC1\xBF"));
    EXPECT_FALSE(isUtf8("\xE0\x9F\xBF"));
    EXPECT_FALSE(isUtf8("\xF0\x8F\xBF\xBF"));
}

TEST(Utf8, RefusesWhatLiesBeyondTheLastCharacter) {
    EXPECT_FALSE(isUtf8("\xF4\x90\x80\x80"));
    EXPECT_FALSE(isUtf8("\xF5\x80\x80\x80"));
    EXPECT_FALSE(isUtf8("\xFF"));
}

TEST(Utf8, RefusesASequenceThatEndsEarlyOrBeginsLate) {
    for (const std::string_view whole : {"\xC3\xBC"sv, "\xE6\x97\xA5"sv, "\xF0\x9F\x98\x80"sv}) {
        for (size_t length = 1; length < whole.size(); ++length) {
            EXPECT_FALSE(isUtf8(whole.substr(0, length))) << length;
            EXPECT_FALSE(isUtf8(std::string(whole.substr(0, length)) + "a")) << length;
            EXPECT_FALSE(isUtf8(whole.substr(length))) << length;
        }
    }
}

// It is asked about parts of larger texts.
TEST(Utf8, LooksAtNothingBehindTheText) {
    EXPECT_FALSE(isUtf8(std::string_view("\xC3\xBC", 1)));
    EXPECT_TRUE(isUtf8(std::string_view("a\xC3", 1)));
}

}  // namespace
}  // namespace pelora
