// The text codec: UTF-8 decoded with each maximal invalid subpart as one U+FFFD, UTF-16 with
// unpaired surrogates refused or replaced, and prefixes that never cut a character.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/utf16.hpp"
#include "platform/base/utf8.hpp"

namespace {

using platform::first_code_points;
using platform::utf16_from_utf8;
using platform::utf8_from_utf16;
using platform::utf8_from_utf16_lossy;
using platform::utf8_lossy;

#define FFFD "\xEF\xBF\xBD" // U+FFFD in UTF-8

TEST(Utf8, EachMaximalInvalidSubpartBecomesOneReplacement) {
    struct Case {
        std::string bytes;
        std::string expected;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", "", u""},
        {"plain", "plain", u"plain"},
        {"\xED\x95\x9C\xEA\xB5\xAD", "\xED\x95\x9C\xEA\xB5\xAD", u"\uD55C\uAD6D"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        // The example the Unicode standard gives for the recommended practice.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d",
         u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"\xC0\x80", FFFD FFFD, u"\uFFFD\uFFFD"},                      // overlong
        {"\xE0\x80\x80", FFFD FFFD FFFD, u"\uFFFD\uFFFD\uFFFD"},          // overlong
        {"\xED\xA0\x80", FFFD FFFD FFFD, u"\uFFFD\uFFFD\uFFFD"},          // an encoded surrogate
        {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD, u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
        {"\xF0\x9F\x98", FFFD, u"\uFFFD"},                          // cut at the end
        {"\xF0\x9F\x98x", FFFD "x", u"\uFFFDx"},                    // cut before a character
        {"\xFF\xFE", FFFD FFFD, u"\uFFFD\uFFFD"},
        {std::string("a\0b", 3), std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(utf8_lossy(c.bytes), c.expected);
        EXPECT_EQ(utf16_from_utf8(c.bytes), c.utf16);
        // What the lossy form gives is valid, so it goes to UTF-16 and back unchanged.
        EXPECT_EQ(utf8_from_utf16(c.utf16), c.expected);
    }
}

TEST(Utf16, UnpairedSurrogatesAreRefusedOrReplaced) {
    struct Case {
        std::u16string utf16;
        std::string lossy;
    };
    const Case cases[] = {
        {u"\xD800", FFFD},
        {u"\xDC00", FFFD},
        {u"a\xD800" u"b", "a" FFFD "b"},
        {u"\xDE00\xD83D", FFFD FFFD}, // a pair in the wrong order
        {u"\xD83D\xD83D\xDE00", FFFD "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.lossy));
        EXPECT_EQ(utf8_from_utf16(c.utf16), std::nullopt);
        EXPECT_EQ(utf8_from_utf16_lossy(c.utf16), c.lossy);
    }
    EXPECT_EQ(utf8_from_utf16(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8_from_utf16_lossy(u"\x7F\x80\x7FF\x800\xFFFF"), "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF");
}

TEST(FirstCodePoints, NeverCutsACharacter) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string prefix;
    };
    const Case cases[] = {
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 9, "abc"},
        {"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", 2, "\xED\x95\x9C\xEA\xB5\xAD"},
        {"a\xF0\x9F\x98\x80" "b", 2, "a\xF0\x9F\x98\x80"},
        // Invalid bytes count as the replacements they become.
        {"\xE2\x82x", 1, "\xE2\x82"},
        {"\xE2\x82x", 2, "\xE2\x82x"},
        {"\xFF\xFE", 1, "\xFF"},
        {"\xED\xA0\x80", 1, "\xED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " " + std::to_string(c.count));
        EXPECT_EQ(first_code_points(c.text, c.count), c.prefix);
    }
}

} // namespace
