// The launch-mode scan: which switches count, which do not, and that no bytes can upset it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "src/main/launch_mode.hpp"

namespace {

using quorvelane_desktop::main::launch_mode;
using quorvelane_desktop::main::LaunchMode;

// name serves as the generated test name and as the printed label.
struct Case {
    const char* name;
    std::vector<std::string> args; // argument 0 included
    LaunchMode expected;
};

const std::vector<Case>& cases() {
    // The rows show the rule: only whole, exact-case arguments after argument 0 count;
    // "-Embedding" wins over "--autostart" in either order; argument 0 is never examined; and
    // arguments that are not text are passed over without ending the scan.
    static const std::vector<Case> table = {
        {"empty_command_line", {}, LaunchMode::Normal},
        {"program_path_only", {"/usr/bin/quorvelane"}, LaunchMode::Normal},
        {"unrelated_arguments", {"prog", "--verbose", "file.txt"}, LaunchMode::Normal},

        {"autostart_alone", {"prog", "--autostart"}, LaunchMode::Autostart},
        {"autostart_twice", {"prog", "--autostart", "--autostart"}, LaunchMode::Autostart},
        {"autostart_then_others", {"prog", "--autostart", "--verbose", "x"}, LaunchMode::Autostart},
        {"autostart_after_others", {"prog", "--verbose", "--autostart"}, LaunchMode::Autostart},

        {"embedding_alone", {"prog", "-Embedding"}, LaunchMode::Embedding},
        {"embedding_after_autostart", {"prog", "--autostart", "-Embedding"}, LaunchMode::Embedding},
        {"embedding_before_autostart", {"prog", "-Embedding", "--autostart"}, LaunchMode::Embedding},
        {"embedding_twice", {"prog", "-Embedding", "-Embedding"}, LaunchMode::Embedding},
        // The scan must go on past arguments that are not text.
        {"embedding_after_invalid_bytes", {"prog", "\xff\xfe", "-Embedding"}, LaunchMode::Embedding},

        {"autostart_other_case", {"prog", "--Autostart"}, LaunchMode::Normal},
        {"autostart_upper_case", {"prog", "--AUTOSTART"}, LaunchMode::Normal},
        {"embedding_lower_case", {"prog", "-embedding"}, LaunchMode::Normal},
        {"embedding_upper_case", {"prog", "-EMBEDDING"}, LaunchMode::Normal},
        {"autostart_appended", {"prog", "--autostartx"}, LaunchMode::Normal},
        {"embedding_appended", {"prog", "-Embeddings"}, LaunchMode::Normal},
        {"autostart_with_value", {"prog", "--autostart=value"}, LaunchMode::Normal},
        {"embedding_with_value", {"prog", "-Embedding=value"}, LaunchMode::Normal},
        {"embedding_slash_form", {"prog", "/Embedding"}, LaunchMode::Normal},
        {"embedding_double_dash", {"prog", "--Embedding"}, LaunchMode::Normal},
        {"autostart_single_dash", {"prog", "-autostart"}, LaunchMode::Normal},
        {"autostart_trailing_space", {"prog", "--autostart "}, LaunchMode::Normal},
        {"autostart_leading_space", {"prog", " --autostart"}, LaunchMode::Normal},
        {"embedding_trailing_newline", {"prog", "-Embedding\n"}, LaunchMode::Normal},
        {"autostart_inside_longer", {"prog", "x--autostart"}, LaunchMode::Normal},
        {"embedding_inside_longer", {"prog", "run -Embedding now"}, LaunchMode::Normal},
        {"autostart_truncated", {"prog", "--autostar"}, LaunchMode::Normal},
        {"empty_argument", {"prog", ""}, LaunchMode::Normal},

        {"argument0_embedding_not_examined", {"-Embedding"}, LaunchMode::Normal},
        {"argument0_autostart_not_examined", {"--autostart"}, LaunchMode::Normal},
        {"argument0_embedding_with_autostart", {"-Embedding", "--autostart"}, LaunchMode::Autostart},
        {"argument0_autostart_with_others", {"--autostart", "--verbose"}, LaunchMode::Normal},

        {"invalid_utf8_byte", {"prog", "\xff"}, LaunchMode::Normal},
        {"invalid_utf8_sequence", {"prog", "\xc3\x28", "\xe2\x82", "\xf0\x28\x8c\xbc"}, LaunchMode::Normal},
        {"overlong_encoding", {"prog", "\xc0\xad\xc0\xad" "autostart"}, LaunchMode::Normal},
        {"switch_with_invalid_suffix", {"prog", "--autostart\xff", "-Embedding\x80"}, LaunchMode::Normal},
        {"switch_with_invalid_prefix", {"prog", "\xff--autostart", "\xef\xbb\xbf-Embedding"}, LaunchMode::Normal},
    };
    return table;
}

// Keeps test listings readable instead of a byte dump of the case.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Each row is run through both the span overload and the argc/argv overload.
class LaunchModeTable : public ::testing::TestWithParam<Case> {};

TEST_P(LaunchModeTable, SpanOverload) {
    const Case& c = GetParam();
    // The views refer to the case's strings, which outlive this test body.
    std::vector<std::string_view> views(c.args.begin(), c.args.end());
    EXPECT_EQ(launch_mode(views), c.expected);
}

TEST_P(LaunchModeTable, ArgvOverloadAgrees) {
    const Case& c = GetParam();
    std::vector<const char*> argv;
    for (const auto& arg : c.args) argv.push_back(arg.c_str());
    // argc, taken from c.args.size(), does not count the terminator; for the empty row, argv then
    // holds only the null.
    argv.push_back(nullptr); // the terminator, as the system passes it
    EXPECT_EQ(launch_mode(static_cast<int>(c.args.size()), argv.data()), c.expected);
}

// Uses each row's name as the test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Arguments, LaunchModeTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Only views can carry NUL bytes; a switch followed or split by one is another argument.
TEST(LaunchModeSpan, EmbeddedNulBytes) {
    using namespace std::string_view_literals;
    // "--autostart\0" and "-Embedding\0x" are each 12 bytes long, so neither equals its switch; as
    // C strings they would stop at the NUL byte, which is why only the span overload is tested
    // here.
    const std::vector<std::vector<std::string_view>> cases = {
        {"prog"sv, "--autostart\0"sv},
        {"prog"sv, "-Embedding\0x"sv},
        {"prog"sv, "--auto\0start"sv},
        {"prog"sv, "-Embed\0ding"sv},
        {"prog"sv, "\0"sv, "\0--autostart"sv},
    };
    // Streams the last argument's length, which shows that the NUL byte was kept.
    for (const auto& args : cases) EXPECT_EQ(launch_mode(args), LaunchMode::Normal) << args.back().size();
}

TEST(LaunchModeArgv, NoArguments) {
    const char* const argv[] = {nullptr};
    // argc 0 returns Normal with either a terminator-only array or a null argv.
    EXPECT_EQ(launch_mode(0, argv), LaunchMode::Normal);
    EXPECT_EQ(launch_mode(0, nullptr), LaunchMode::Normal);
}

// Toolkits that consume their own options leave null entries behind while argc stays as it was;
// such entries must neither crash the scan nor hide the switches before them.
TEST(LaunchModeArgv, NullEntriesLeftByConsumedOptions) {
    {
        const char* const argv[] = {"prog", "--autostart", nullptr, nullptr};
        // argc 4 counts the two null entries; the switch before them must still be found.
        EXPECT_EQ(launch_mode(4, argv), LaunchMode::Autostart);
    }
    {
        const char* const argv[] = {"prog", "-Embedding", nullptr};
        EXPECT_EQ(launch_mode(3, argv), LaunchMode::Embedding);
    }
    {
        const char* const argv[] = {"prog", nullptr, nullptr};
        EXPECT_EQ(launch_mode(3, argv), LaunchMode::Normal);
    }
    {
        // argc 1 with a null argument 0 must not be read as text.
        const char* const argv[] = {nullptr};
        EXPECT_EQ(launch_mode(1, argv), LaunchMode::Normal);
    }
}

TEST(LaunchModeArgv, NullEntryBetweenArgumentsDoesNotCrash) {
    // With argc 5, nulls sit at positions 1 and 3; Embedding is the one outcome these arguments
    // cannot allow.
    const char* const argv[] = {"prog", nullptr, "--autostart", nullptr, "x"};
    const LaunchMode mode = launch_mode(5, argv);
    // Whether arguments after a null count is not fixed; the scan must return one of the modes
    // those arguments allow and never the third.
    EXPECT_TRUE(mode == LaunchMode::Normal || mode == LaunchMode::Autostart);
}

} // namespace
