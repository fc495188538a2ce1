// Titles: Latin-1 becomes UTF-8, UTF-8 stays.
#include <gtest/gtest.h>

#include "x11/discovery.h"

namespace pelora {
namespace {

TEST(X11Text, LeavesAsciiAlone) {
    EXPECT_EQ(x11TextToUtf8(""), "");
    EXPECT_EQ(x11TextToUtf8("Terminal - ~/work"), "Terminal - ~/work");
}

TEST(X11Text, ConvertsLatin1) {
    EXPECT_EQ(x11TextToUtf8("Gr\xFC\xDF"
                            "e"),
              "Grüße");
    EXPECT_EQ(x11TextToUtf8("\xA0\xFF"), "\xC2\xA0\xC3\xBF");
}

TEST(X11Text, LeavesValidUtf8Alone) {
    EXPECT_EQ(x11TextToUtf8("Grüße"), "Grüße");
    EXPECT_EQ(x11TextToUtf8("日本語 😀"), "日本語 😀");
}

TEST(X11Text, TakesBrokenUtf8ForLatin1) {
    // A sequence that ends early, an overlong one, a surrogate, and one beyond U+10FFFF.
    EXPECT_EQ(x11TextToUtf8("\xE6\x97"), "\xC3\xA6\xC2\x97");
    EXPECT_EQ(x11TextToUtf8("\xC0\x80"), "\xC3\x80\xC2\x80");
    EXPECT_EQ(x11TextToUtf8("\xE0\x80\x80"), "\xC3\xA0\xC2\x80\xC2\x80");
    EXPECT_EQ(x11TextToUtf8("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xC2\x80");
    EXPECT_EQ(x11TextToUtf8("\xF4\x90\x80\x80"), "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80");
    EXPECT_EQ(x11TextToUtf8("\xF5"), "\xC3\xB5");
}

}  // namespace
}  // namespace pelora
