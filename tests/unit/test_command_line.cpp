// Windows command lines: quoting one argument, and splitting a line back into its arguments.
#include <gtest/gtest.h>

#include "platform/windows/command_line.hpp"

namespace {

// Tests the Windows command-line helpers: quoting an argument only when it is empty or holds a
// space or tab, quoting always, splitting a line the way a started program does, and a round trip
// through joining and splitting. Each QuoteCase pairs an argument with its expected quoted text.
struct QuoteCase {
    std::string argument;
    std::string quoted;
};

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
    const QuoteCase cases[] = {
        {"--autostart", "--autostart"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"back\\slash", "back\\slash"},
        {"100%", "100%"},
        {"한글", "한글"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::quote_windows_argument(c.argument), c.quoted) << c.argument;
}

// Even a plain argument is wrapped, and a trailing backslash is still doubled so that it cannot
// escape the closing quote.
TEST(CommandLine, AlwaysQuotedKeepsTheEscaping) {
    EXPECT_EQ(platform::quote_windows_argument_always("plain"), "\"plain\"");
    EXPECT_EQ(platform::quote_windows_argument_always("a/b\\"), "\"a/b\\\\\"");
}

// The first argument ends at its closing quote with no escapes. Later ones follow the backslash
// rules: two backslashes before a quote give one, and the quote opens or closes quoting. Three
// give one backslash and a literal quote. A doubled quote inside quotes gives one quote, and an
// unclosed quote runs to the end.
TEST(CommandLine, SplitsAsAStartedProgramDoes) {
    struct Case {
        std::string line;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"", {}},
        {"prog", {"prog"}},
        {"\"C:\\Program Files\\q.exe\" -Embedding", {"C:\\Program Files\\q.exe", "-Embedding"}},
        {"\"C:\\dir\\\" x", {"C:\\dir\\", "x"}}, // the program takes no escapes
        {"p  a\t\tb ", {"p", "a", "b"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p a\\b\\\\c", {"p", "a\\b\\\\c"}},
        {"p \"\"", {"p", ""}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p \"open", {"p", "open"}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::split_windows_command_line(c.line), c.arguments) << c.line;
}

// Splitting the joined line must give back every argument unchanged, including the empty one,
// embedded quotes and trailing backslashes.
TEST(CommandLine, JoinedArgumentsSplitBackUnchanged) {
    const std::vector<std::string> arguments = {
        "/usr/bin/q", "", "a b", "tab\there", "quote\"inside", "trail\\", "both \\\"x\\\\", "--autostart", "%1",
    };
    EXPECT_EQ(platform::split_windows_command_line(platform::join_windows_command_line(arguments)), arguments);
}

} // namespace
