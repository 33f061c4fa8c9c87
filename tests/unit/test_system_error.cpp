// System error texts, the failure values that wrap error numbers, and the process facts that report
// their failures with those numbers (the executable's path, paths shown to a person).
#include "platform/base/process.hpp"
#include "platform/base/system_error.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::hresult_from_win32;
using platform::os_error_text;
using platform::system_message;

// Every code the program can meet, each with the words its message must carry.
struct KnownCode {
    std::int32_t code;
    std::vector<std::string> words; // lower-case
};

const std::vector<KnownCode>& known_codes() {
    static const std::vector<KnownCode> codes = {
        {0, {"succeeded"}},         {2, {"not found"}},        {3, {"path", "not found"}},
        {5, {"denied"}},            {6, {"handle"}},           {13, {"data", "not valid"}},
        {14, {"memory"}},           {32, {"in use"}},          {50, {"not supported"}},
        {87, {"parameter"}},        {234, {"more data"}},      {1009, {"registry", "damaged"}},
        {1012, {"could not be read"}}, {1013, {"could not be written"}}, {1168, {"not found"}},
    };
    return codes;
}

std::string lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

TEST(SystemMessage, EveryKnownCodeHasOneSentenceOfItsOwn) {
    std::set<std::string> seen;
    for (const auto& [code, words] : known_codes()) {
        const std::string text = system_message(code);
        SCOPED_TRACE("code " + std::to_string(code) + ": " + text);
        ASSERT_GE(text.size(), 2u);
        EXPECT_TRUE(text.front() >= 'A' && text.front() <= 'Z');
        EXPECT_EQ(text.back(), '.');
        EXPECT_EQ(text.find('.'), text.size() - 1) << "one sentence, one full stop";
        EXPECT_NE(text, "Unknown error.");
        for (const auto& word : words) EXPECT_NE(lower(text).find(word), std::string::npos) << word;
        EXPECT_TRUE(seen.insert(text).second) << "two codes share a message";
    }
}

TEST(SystemMessage, MissingFileAndMissingPathAreToldApart) {
    EXPECT_EQ(system_message(2), "The file or key was not found.");
    EXPECT_EQ(system_message(5), "Access was denied.");
    EXPECT_NE(system_message(2), system_message(3));
}

TEST(SystemMessage, AWrappedErrorNumberReadsAsTheNumber) {
    for (const auto& known : known_codes()) {
        SCOPED_TRACE(known.code);
        EXPECT_EQ(system_message(static_cast<std::int32_t>(0x80070000u | static_cast<std::uint32_t>(known.code))),
                  system_message(known.code));
        if (known.code != 0) {
            EXPECT_EQ(system_message(hresult_from_win32(known.code)), system_message(known.code));
        }
    }
}

TEST(SystemMessage, UnknownCodesSayUnknownErrorAndNothingElse) {
    const std::vector<std::int32_t> unknown = {
        1, 4, 88, 233, 1010, 1167, 99999, -1, 0x7FFFFFFF, static_cast<std::int32_t>(0x80000000u),
        static_cast<std::int32_t>(0x80004005u), // a failure value of another facility
        static_cast<std::int32_t>(0x80070001u), // a wrapped number without a message
        static_cast<std::int32_t>(0x80080005u), // the number 5, but not wrapped as an error number
        0x00070005,                             // the facility bits without the failure bit
    };
    for (const auto code : unknown) EXPECT_EQ(system_message(code), "Unknown error.") << code;
}

TEST(HresultFromWin32, WrapsPositiveNumbersAndLeavesTheRest) {
    struct Case {
        std::int32_t code, expected;
    };
    const std::vector<Case> cases = {
        {0, 0},
        {5, -2147024891},
        {2, static_cast<std::int32_t>(0x80070002u)},
        {1009, static_cast<std::int32_t>(0x800703F1u)},
        {0xFFFF, static_cast<std::int32_t>(0x8007FFFFu)},
        {0x12345, static_cast<std::int32_t>(0x80072345u)}, // only the low 16 bits are kept
        {-2147024891, -2147024891},                        // already a failure value
        {-1, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(hresult_from_win32(c.code), c.expected) << c.code;
}

TEST(OsErrorText, IsTheMessageAndTheSignedCode) {
    EXPECT_EQ(os_error_text(5), "Access was denied. (os error 5)");
    EXPECT_EQ(os_error_text(0), "The operation succeeded. (os error 0)");
    EXPECT_EQ(os_error_text(hresult_from_win32(5)), "Access was denied. (os error -2147024891)");
    EXPECT_EQ(os_error_text(hresult_from_win32(2)), system_message(2) + " (os error -2147024894)");
    EXPECT_EQ(os_error_text(424242), "Unknown error. (os error 424242)");
    EXPECT_EQ(os_error_text(-7), "Unknown error. (os error -7)");
    for (const auto& known : known_codes())
        EXPECT_EQ(os_error_text(known.code), system_message(known.code) + " (os error " + std::to_string(known.code) + ")");
}

TEST(SystemCodeFromErrno, CommonErrorsMapToTheirNumbers) {
    EXPECT_EQ(platform::system_code_from_errno(ENOENT), 2);
    EXPECT_EQ(platform::system_code_from_errno(ENOTDIR), 3);
    EXPECT_EQ(platform::system_code_from_errno(EACCES), 5);
    EXPECT_EQ(platform::system_code_from_errno(EPERM), 5);
    EXPECT_EQ(platform::system_code_from_errno(ENOMEM), 14);
    EXPECT_EQ(platform::system_code_from_errno(EINVAL), 87);
    // Whatever has no closer match still gets a message of its own, not "Unknown error.".
    const std::int32_t other = platform::system_code_from_errno(EXDEV);
    EXPECT_NE(other, 0);
    EXPECT_NE(system_message(other), "Unknown error.");
}

TEST(CurrentExecutablePath, IsThisTestProgram) {
    const auto path = platform::current_executable_path();
    ASSERT_TRUE(path.has_value()) << os_error_text(path.error());
    ASSERT_FALSE(path->empty());
    EXPECT_EQ(path->front(), '/');
    EXPECT_EQ(std::filesystem::path(*path).filename(), "test_system_error");
    EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

TEST(DisplayPath, KeepsValidTextAndReplacesEachInvalidSequence) {
    struct Case {
        std::string bytes, shown;
    };
    const std::string r = "\xEF\xBF\xBD"; // U+FFFD
    const std::vector<Case> cases = {
        {"", ""},
        {"/home/user/file.txt", "/home/user/file.txt"},
        {"/tmp/caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80", "/tmp/caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},       // NUL is valid UTF-8
        {"/tmp/\xFF.txt", "/tmp/" + r + ".txt"},                 // a byte that never starts a character
        {"\x80\x80", r + r},                                     // lone continuation bytes, one each
        {"\xE2\x82", r},                                         // a cut-short sequence is one
        {"\xE2\x82x", r + "x"},                                  // and the next byte is kept
        {"\xF0\x9F\x98", r},                                     // cut-short four-byte sequence
        {"\xC0\xAF", r + r},                                     // overlong form of '/'
        {"\xE0\x80\xAF", r + r + r},                             // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},                             // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},                     // past U+10FFFF
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},               // U+10FFFF itself
        {"\xC3", r},                                             // cut at the end
        {"ok\xC3(", "ok" + r + "("},
    };
    for (const auto& c : cases) {
        const std::string shown = platform::display_path(c.bytes);
        EXPECT_EQ(shown, c.shown) << "input of " << c.bytes.size() << " bytes";
    }
}

TEST(DisplayPath, AnyBytesGiveValidUtf8) {
    // Every two-byte string, and every three-byte string after a lead byte of a longer sequence:
    // GLib, an independent judge, finds the result valid (NUL bytes aside, which GLib refuses
    // when given a length), and showing it again changes nothing.
    const auto check = [](const std::string& bytes) {
        const std::string shown = platform::display_path(bytes);
        std::string without_nul = shown;
        std::erase(without_nul, '\0');
        ASSERT_TRUE(g_utf8_validate(without_nul.data(), static_cast<gssize>(without_nul.size()), nullptr));
        ASSERT_EQ(platform::display_path(shown), shown);
    };
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) check({static_cast<char>(a), static_cast<char>(b)});
    for (const char lead : {'\xE0', '\xED', '\xF0', '\xF4'})
        for (int b = 0x70; b < 0xD0; ++b)
            for (int c = 0x70; c < 0xD0; ++c) check({lead, static_cast<char>(b), static_cast<char>(c)});
}

} // namespace
