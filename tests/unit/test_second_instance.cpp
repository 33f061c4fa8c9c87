// The hand-over between a later start and the running instance: the guard's names, the text and
// its frame, the reader facing whatever a connection sends, and which hand-overs show the window.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/single_instance.hpp"
#include "src/main/second_instance.hpp"

namespace {

using namespace std::string_literals;
using shell::HandOver;
using shell::HandOverReader;

// This is the replacement sequence that utf8_lossy substitutes for invalid bytes; R below holds
// the same bytes as a std::string.
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// Writes the magic, then kind and length as four bytes each, least significant first; e.g. a
// length of 5 becomes 05 00 00 00. Tests use it to build headers encode_hand_over_frame would
// never produce, such as a wrong magic or an oversized length.
std::string frame_header(std::string_view magic, std::uint32_t kind, std::uint32_t length) {
    std::string header(magic);
    for (std::uint32_t value : {kind, length})
        for (int i = 0; i < 4; ++i) header.push_back(char((value >> (8 * i)) & 0xFF));
    return header;
}

// Each name is the identifier plus a fixed suffix. The lock file is the mutex name plus ".lock",
// and the endpoint file joins the class and title names with a dot and ends in ".sock".
TEST(GuardNames, AreTheIdentifierWithFixedSuffixes) {
    const auto names = shell::guard_names("app.quorvelane.desktop");
    EXPECT_EQ(names.mutex, "app.quorvelane.desktop-sim");
    EXPECT_EQ(names.window_class, "app.quorvelane.desktop-sic");
    EXPECT_EQ(names.window_title, "app.quorvelane.desktop-siw");
    EXPECT_EQ(shell::lock_file_name(names), "app.quorvelane.desktop-sim.lock");
    EXPECT_EQ(shell::endpoint_file_name(names), "app.quorvelane.desktop-sic.app.quorvelane.desktop-siw.sock");
}

// --- the text conversion --------------------------------------------------------------------

struct LossyCase {
    const char* name;
    std::string input;
    std::string expected;
};

// Failure messages print the case's name instead of its raw, possibly invalid bytes.
void PrintTo(const LossyCase& c, std::ostream* out) { *out << c.name; }

class Utf8Lossy : public ::testing::TestWithParam<LossyCase> {};

TEST_P(Utf8Lossy, KeepsValidTextAndReplacesEachMaximalInvalidPart) {
    EXPECT_EQ(shell::utf8_lossy(GetParam().input), GetParam().expected);
}

const std::string R(kFffd);

// The "s" literals keep embedded NULs that a plain C string would cut off. Overlong forms,
// surrogates and code points above the maximum give one replacement per byte; e.g. the three
// surrogate bytes become three replacements.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Lossy,
    ::testing::Values(
        LossyCase{"empty", "", ""},
        LossyCase{"ascii_and_nul", "a\0b"s, "a\0b"s},
        LossyCase{"two_three_four_byte_sequences", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF",
                  "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF"},
        LossyCase{"lone_continuation", "a\x80z", "a" + R + "z"},
        LossyCase{"bytes_never_in_utf8", "\xC0\xC1\xF5\xFF", R + R + R + R},
        LossyCase{"overlong_two_byte", "\xC0\xAF", R + R},
        LossyCase{"overlong_three_byte", "\xE0\x80\xAF", R + R + R},
        LossyCase{"overlong_four_byte", "\xF0\x8F\xBF\xBF", R + R + R + R},
        LossyCase{"surrogate", "\xED\xA0\x80", R + R + R},
        LossyCase{"above_u10ffff", "\xF4\x90\x80\x80", R + R + R + R},
        // A sequence cut short is one replacement, and the byte that cut it is read again.
        LossyCase{"truncated_then_ascii", "\xE2\x82" "A", R + "A"},
        LossyCase{"truncated_then_lead", "\xF0\x9F\x98\xC3\xA9", R + "\xC3\xA9"},
        LossyCase{"truncated_at_end", "ok\xF0\x9F\x98", "ok" + R}));

// --- the hand-over text ---------------------------------------------------------------------

TEST(HandOverText, IsTheDirectoryThenEachArgumentAfterOneNul) {
    // Every argument is preceded by exactly one NUL, so the empty last argument leaves a trailing
    // NUL. With no arguments only the directory remains, and an empty directory makes the text
    // start with a NUL.
    const std::vector<std::string> args{"/usr/bin/quorvelane", "--autostart", ""};
    EXPECT_EQ(shell::encode_hand_over_text("/home/u", args), "/home/u\0/usr/bin/quorvelane\0--autostart\0"s);
    EXPECT_EQ(shell::encode_hand_over_text("", std::vector<std::string>{"prog"}), "\0prog"s);
    EXPECT_EQ(shell::encode_hand_over_text("/", {}), "/");
    EXPECT_EQ(shell::encode_hand_over_text("", {}), "");
}

TEST(HandOverText, ConvertsEveryPieceOnItsOwn) {
    // A sequence cut short at the end of one piece must not swallow the separator after it.
    const std::vector<std::string> args{"prog", "\xE2\x82", "caf\xC3\xA9", "\xFF"};
    // "/d\xC3" ends mid-sequence and becomes "/d" plus one replacement, with the following NUL
    // kept. "\xE2\x82" becomes a single replacement and "\xFF" another.
    EXPECT_EQ(shell::encode_hand_over_text("/d\xC3", args),
              "/d" + R + "\0prog\0"s + R + "\0caf\xC3\xA9\0"s + R);
}

struct SplitCase {
    const char* name;
    std::string text;
    HandOver expected;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class HandOverSplit : public ::testing::TestWithParam<SplitCase> {};

// Text up to the first NUL is the directory, and each further NUL starts an argument. So n NULs
// give n arguments, empty ones included, and each piece passes through the lossy conversion.
TEST_P(HandOverSplit, FirstPieceIsTheDirectoryTheRestTheArguments) {
    EXPECT_EQ(shell::split_hand_over_text(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandOverSplit,
    ::testing::Values(
        SplitCase{"empty_text", "", {"", {}}},
        SplitCase{"directory_only", "/home/u", {"/home/u", {}}},
        SplitCase{"empty_directory", "\0prog\0-Embedding"s, {"", {"prog", "-Embedding"}}},
        SplitCase{"empty_arguments_kept", "/\0prog\0\0"s, {"/", {"prog", "", ""}}},
        SplitCase{"only_separators", "\0\0"s, {"", {"", ""}}},
        SplitCase{"invalid_bytes_become_replacements", "\xC0/\0\xFF\0ok\xE2"s, {R + "/", {R, "ok" + R}}}));

// Encoding then splitting gives back the directory and arguments unchanged when every piece is
// valid UTF-8. This holds with empty arguments, spaces and non-ASCII text.
TEST(HandOverText, SplitGivesBackWhatWasEncoded) {
    const std::vector<HandOver> cases{
        {"/home/u", {"/usr/bin/quorvelane"}},
        {"", {"prog", "", "--autostart", "http://x.example/?a=b&c", "파일 이름.txt"}},
        {"/tmp/with space", {""}},
    };
    for (const auto& hand_over : cases)
        EXPECT_EQ(shell::split_hand_over_text(shell::encode_hand_over_text(hand_over.cwd, hand_over.args)),
                  hand_over);
}

// Unlike the hand-over split, a NUL here ends an argument. A trailing NUL adds no empty argument,
// two NULs in a row do, and a last piece without a NUL still counts.
TEST(CommandLine, SplitsAtEachNulKeepingEmptyArguments) {
    EXPECT_EQ(shell::split_command_line("prog\0-Embedding\0"s), (std::vector<std::string>{"prog", "-Embedding"}));
    EXPECT_EQ(shell::split_command_line("prog\0\0x\0"s), (std::vector<std::string>{"prog", "", "x"}));
    EXPECT_EQ(shell::split_command_line("prog\0last"s), (std::vector<std::string>{"prog", "last"}));
    EXPECT_EQ(shell::split_command_line(""), std::vector<std::string>{});
}

// --- the frame ------------------------------------------------------------------------------

TEST(HandOverFrame, CarriesMagicKindAndLengthLittleEndianThenTheText) {
    const std::string text = "/\0prog"s;
    // kHandOverKind is written 07 06 00 00, i.e. 0x0607 = 1543, the kind the later tests use; the
    // length 6 is the six bytes of "/\0prog".
    EXPECT_EQ(shell::encode_hand_over_frame(shell::kHandOverKind, text),
              "QDSI\x07\x06\0\0\x06\0\0\0/\0prog"s);
}

TEST(HandOverReader, ReadsAFrameWholeOrByteByByte) {
    const std::string text = "/home/u\0prog\0--autostart"s;
    const std::string frame = shell::encode_hand_over_frame(shell::kHandOverKind, text);

    HandOverReader whole;
    // A whole frame in one call completes at once, with its kind and text available.
    EXPECT_EQ(whole.feed(frame), HandOverReader::State::Complete);
    EXPECT_EQ(whole.kind(), shell::kHandOverKind);
    EXPECT_EQ(whole.text(), text);

    HandOverReader pieces;
    // The reader keeps partial input across calls: every byte but the last gives NeedMore.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i)
        ASSERT_EQ(pieces.feed(frame.substr(i, 1)), HandOverReader::State::NeedMore) << "byte " << i;
    EXPECT_EQ(pieces.feed(frame.substr(frame.size() - 1)), HandOverReader::State::Complete);
    EXPECT_EQ(pieces.text(), text);
}

TEST(HandOverReader, IgnoresBytesAfterTheFrameAndFurtherInput) {
    HandOverReader reader;
    // Once complete, the reader ignores any bytes after the frame, even another magic. Later feeds
    // leave it Complete with the first frame's kind and text.
    EXPECT_EQ(reader.feed(shell::encode_hand_over_frame(7, "abc") + "QDSI trailing"),
              HandOverReader::State::Complete);
    EXPECT_EQ(reader.feed("more"), HandOverReader::State::Complete);
    EXPECT_EQ(reader.kind(), 7u);
    EXPECT_EQ(reader.text(), "abc");
}

TEST(HandOverReader, AnEmptyTextCompletesWithTheHeader) {
    HandOverReader reader;
    // With a length of zero the frame ends with its header, so no text bytes are awaited.
    EXPECT_EQ(reader.feed(frame_header("QDSI", shell::kHandOverKind, 0)), HandOverReader::State::Complete);
    EXPECT_EQ(reader.text(), "");
}

TEST(HandOverReader, ShortInputWaitsForMore) {
    // 11 bytes is one short of the 12-byte header (4 magic, 4 kind, 4 length). A header with
    // length 5 plus four text bytes is still one byte short.
    for (const std::string& input : {""s, "Q"s, "QDSI"s, frame_header("QDSI", 1543, 5).substr(0, 11),
                                      frame_header("QDSI", 1543, 5) + "abcd"}) {
        HandOverReader reader;
        EXPECT_EQ(reader.feed(input), HandOverReader::State::NeedMore) << input.size() << " bytes";
    }
}

TEST(HandOverReader, RefusesAWrongMagicAsSoonAsItsBytesDiffer) {
    // The magic is checked byte by byte as bytes arrive, so "X" and "QDX" fail before four bytes
    // have come, and the check is case-sensitive.
    for (const std::string& input : {"X"s, "QDX"s, "qdsi"s, frame_header("QDSJ", 1543, 0), "\0\0\0\0"s}) {
        HandOverReader reader;
        EXPECT_EQ(reader.feed(input), HandOverReader::State::Malformed) << input;
        // A refused frame stays refused whatever follows.
        EXPECT_EQ(reader.feed(shell::encode_hand_over_frame(1543, "x")), HandOverReader::State::Malformed);
    }
}

TEST(HandOverReader, RefusesALengthAboveTheLimitBeforeAnyText) {
    // A length just above kMaxHandOverText, or the largest 32-bit value, is refused from the
    // header alone, before any text is buffered.
    for (std::uint32_t length : {std::uint32_t(shell::kMaxHandOverText + 1), std::uint32_t(0xFFFFFFFF)}) {
        HandOverReader reader;
        EXPECT_EQ(reader.feed(frame_header("QDSI", 1543, length)), HandOverReader::State::Malformed) << length;
    }
    HandOverReader at_limit;
    // A length exactly at the limit is accepted, and the frame completes once that many text bytes
    // arrive.
    EXPECT_EQ(at_limit.feed(frame_header("QDSI", 1543, std::uint32_t(shell::kMaxHandOverText))),
              HandOverReader::State::NeedMore);
    EXPECT_EQ(at_limit.feed(std::string(shell::kMaxHandOverText, 'a')), HandOverReader::State::Complete);
    EXPECT_EQ(at_limit.text().size(), shell::kMaxHandOverText);
}

// --- which hand-overs show the window -------------------------------------------------------

struct ShowCase {
    const char* name;
    std::vector<std::string> args; // argument 0 included
    bool shows;
};

void PrintTo(const ShowCase& c, std::ostream* out) { *out << c.name; }

class SecondStartShows : public ::testing::TestWithParam<ShowCase> {};

// The window is hidden only when some argument after argument 0 is exactly "--autostart" or
// "-Embedding". The match is case-sensitive, so slash forms, appended values and changed case all
// still show the window.
TEST_P(SecondStartShows, OnlyAStartThatWouldBeVisible) {
    EXPECT_EQ(quorvelane_desktop::main::second_start_shows_window(GetParam().args), GetParam().shows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondStartShows,
    ::testing::Values(
        ShowCase{"no_arguments_at_all", {}, true},
        ShowCase{"program_path_only", {"/usr/bin/quorvelane"}, true},
        ShowCase{"other_arguments", {"prog", "notes.txt", "https://example.invalid/"}, true},
        ShowCase{"autostart", {"prog", "--autostart"}, false},
        ShowCase{"embedding", {"prog", "-Embedding"}, false},
        ShowCase{"autostart_then_embedding", {"prog", "--autostart", "-Embedding"}, false},
        ShowCase{"embedding_then_autostart", {"prog", "-Embedding", "--autostart"}, false},
        ShowCase{"autostart_after_others", {"prog", "x", "--autostart"}, false},
        ShowCase{"program_path_reads_embedding", {"-Embedding"}, true},
        ShowCase{"program_path_reads_autostart", {"--autostart", "x"}, true},
        ShowCase{"other_case", {"prog", "--Autostart", "-embedding"}, true},
        ShowCase{"slash_forms", {"prog", "/autostart", "/Embedding"}, true},
        ShowCase{"value_appended", {"prog", "--autostart=1", "-Embedding=1"}, true},
        ShowCase{"empty_argument", {"prog", ""}, true},
        // What an argument that was not text turns into on the way.
        ShowCase{"switch_with_replacement", {"prog", "--autostart" + R}, true}));

TEST(SecondStartShows, DecidesOnWhatTheHandOverDelivers) {
    const std::vector<std::string> sent{"prog", "--autostart\xFF"};
    const HandOver received = shell::split_hand_over_text(shell::encode_hand_over_text("/", sent));
    // The invalid byte becomes a replacement on the way, so "--autostart" plus that replacement no
    // longer matches and the window shows.
    EXPECT_TRUE(quorvelane_desktop::main::second_start_shows_window(received.args));

    const std::vector<std::string> invisible{"prog", "-Embedding"};
    // "-Embedding" survives the hand-over unchanged and still hides the window.
    EXPECT_FALSE(quorvelane_desktop::main::second_start_shows_window(
        shell::split_hand_over_text(shell::encode_hand_over_text("", invisible)).args));
}

} // namespace
