/*
 * Tests platform::Version: parse turns a version string into numeric major, minor and patch,
 * pre-release Identifiers and build strings, or returns an error message. to_string writes the
 * version back, and any accepted string must reprint byte for byte, so every version has exactly
 * one written form. Ordering comes from <=>: core numbers by value, then pre-release identifiers
 * (a missing pre-release ranks highest), then build metadata as a final tie breaker. Equality
 * follows that same total order, so builds that differ make versions unequal. compare_identifiers
 * and Identifier::is_numeric are also tested directly.
 */
#include "platform/base/semver.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using platform::Identifier;
using platform::Version;

// Extracts the text of each pre-release Identifier so it can be compared with a plain vector of
// strings; build already holds strings.
std::vector<std::string> pre_texts(const Version& v) {
    std::vector<std::string> out;
    for (const auto& id : v.pre) out.push_back(id.text);
    return out;
}

// A failed parse is recorded without stopping the test, and a default Version is returned. The
// ternary keeps error() from being called on a parsed value.
Version must_parse(std::string_view text) {
    auto v = Version::parse(text);
    EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error());
    return v.value_or(Version{});
}

struct ValidCase {
    std::string input;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre;
    std::vector<std::string> build;
};

// Each core part accepts the largest 64-bit value. A numeric pre-release identifier past 64 bits
// is still accepted, being kept as text, and every case must print back exactly as written.
TEST(SemverParse, ValidInputsYieldTheirPartsAndRoundTrip) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    const std::vector<ValidCase> cases = {
        {"0.1.4", 0, 1, 4, {}, {}},
        {"0.0.0", 0, 0, 0, {}, {}},
        {"1.2.3", 1, 2, 3, {}, {}},
        {"10.20.30", 10, 20, 30, {}, {}},
        {"18446744073709551615.18446744073709551615.18446744073709551615", max, max, max, {}, {}},
        {"1.0.0-alpha", 1, 0, 0, {"alpha"}, {}},
        {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
        {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
        {"1.0.0-x.7.z.92", 1, 0, 0, {"x", "7", "z", "92"}, {}},
        {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
        {"1.0.0--", 1, 0, 0, {"-"}, {}},
        {"1.0.0-0a", 1, 0, 0, {"0a"}, {}},     // alphanumeric: a leading zero is fine
        {"1.0.0-00a.-0", 1, 0, 0, {"00a", "-0"}, {}},
        {"1.0.0-18446744073709551616", 1, 0, 0, {"18446744073709551616"}, {}},
        {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
        {"1.0.0+001.0", 1, 0, 0, {}, {"001", "0"}}, // build keeps leading zeros
        {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
        {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, {}, {"21AF26D3----117B344092BD"}},
        {"1.0.0-rc.1+build.1-x", 1, 0, 0, {"rc", "1"}, {"build", "1-x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto v = Version::parse(c.input);
        ASSERT_TRUE(v.has_value()) << v.error();
        EXPECT_EQ(v->major, c.major);
        EXPECT_EQ(v->minor, c.minor);
        EXPECT_EQ(v->patch, c.patch);
        EXPECT_EQ(pre_texts(*v), c.pre);
        EXPECT_EQ(v->build, c.build);
        EXPECT_EQ(v->to_string(), c.input);
    }
}

// Messages are compared exactly. Positions are zero-based byte offsets, e.g. the space in "1.2.3 "
// is at 5, and unprintable bytes are shown as lower-case \xNN. A '+' right after '-' is reported
// as an empty pre-release identifier, not as an unexpected character.
TEST(SemverParse, InvalidInputsGiveClearErrors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "empty version string"},
        {"1", "missing minor version"},
        {"1.", "missing minor version"},
        {"1.2", "missing patch version"},
        {"1.2.", "missing patch version"},
        {"v1.2.3", "unexpected character 'v' at position 0"},
        {" 1.2.3", "unexpected character ' ' at position 0"},
        {"1.2.3 ", "unexpected character ' ' at position 5"},
        {"1.2.3\n", "unexpected character '\\x0a' at position 5"},
        {"-1.2.3", "unexpected character '-' at position 0"},
        {"1.x.3", "unexpected character 'x' at position 2"},
        {"1..3", "unexpected character '.' at position 2"},
        {"1.2.3.4", "unexpected character '.' at position 5"},
        {"1,2,3", "unexpected character ',' at position 1"},
        {"1.2.3x", "unexpected character 'x' at position 5"},
        {"01.2.3", "leading zero in major version"},
        {"1.02.3", "leading zero in minor version"},
        {"1.2.00", "leading zero in patch version"},
        {"18446744073709551616.0.0", "major version does not fit in 64 bits"},
        {"0.99999999999999999999.0", "minor version does not fit in 64 bits"},
        {"0.0.18446744073709551616", "patch version does not fit in 64 bits"},
        {"1.0.0-", "empty pre-release identifier"},
        {"1.0.0-a..b", "empty pre-release identifier"},
        {"1.0.0-a.", "empty pre-release identifier"},
        {"1.0.0-.a", "empty pre-release identifier"},
        {"1.0.0-+b", "empty pre-release identifier"},
        {"1.0.0-01", "leading zero in numeric identifier '01'"},
        {"1.0.0-alpha.00", "leading zero in numeric identifier '00'"},
        {"1.0.0-a_b", "unexpected character '_' at position 7"},
        {"1.0.0-a b", "unexpected character ' ' at position 7"},
        {"1.0.0-\xc3\xa9", "unexpected character '\\xc3' at position 6"},
        {"1.0.0+", "empty build identifier"},
        {"1.0.0+a..b", "empty build identifier"},
        {"1.0.0+a.", "empty build identifier"},
        {"1.0.0+a+b", "unexpected character '+' at position 7"},
        {"1.0.0+a-b_c", "unexpected character '_' at position 9"},
        {"1.0.0-a+b-c+", "unexpected character '+' at position 11"},
        {std::string("1.0.0\0", 6), "unexpected character '\\x00' at position 5"},
    };
    for (const auto& [input, message] : cases) {
        SCOPED_TRACE(input);
        const auto v = Version::parse(input);
        // v->to_string() is only reached when the expectation fails, i.e. when v holds a value.
        ASSERT_FALSE(v.has_value()) << v->to_string();
        EXPECT_EQ(v.error(), message);
    }
}

// Every one-byte change of a rich version string must either fail cleanly or parse to a
// version whose text is exactly the input: the written form has no second spelling.
TEST(SemverParse, SingleByteMutationsFailCleanlyOrRoundTrip) {
    // The base mixes a numeric and a leading-zero alphanumeric pre-release with leading-zero build
    // identifiers. The NUL is appended separately because a C string literal ends at its first
    // NUL.
    const std::string base = "10.0.7-rc.01a.2+b.007";
    const std::string bytes = std::string("09.-+aZ_ \x7f\xff") + std::string(1, '\0');
    int accepted = 0;
    // i goes one past the end so insertion at the end is covered. At that index replacement and
    // erasure leave the string as it was, so the base itself is parsed.
    for (std::size_t i = 0; i <= base.size(); ++i) {
        for (char b : bytes) {
            for (int mode = 0; mode < 3; ++mode) {
                std::string s = base;
                if (mode == 0 && i < s.size()) s[i] = b;
                else if (mode == 1) s.insert(s.begin() + static_cast<std::ptrdiff_t>(i), b);
                else if (mode == 2 && i < s.size()) s.erase(i, 1);
                const auto v = Version::parse(s);
                if (v) {
                    ++accepted;
                    // Accepted strings must print back identically, so no alternative spelling is
                    // normalised.
                    EXPECT_EQ(v->to_string(), s);
                } else {
                    // A rejection must carry a non-empty message.
                    EXPECT_FALSE(v.error().empty()) << s;
                }
            }
        }
    }
    EXPECT_GT(accepted, 0); // the property was exercised on accepted inputs too
}

// Strictly increasing chains: every earlier element must rank below every later one.
void expect_strictly_increasing(const std::vector<std::string>& chain) {
    // Each version must also compare equal to itself. Each pair is checked in both directions and
    // through <, == and !=.
    std::vector<Version> vs;
    for (const auto& s : chain) vs.push_back(must_parse(s));
    for (std::size_t i = 0; i < vs.size(); ++i) {
        EXPECT_EQ(vs[i] <=> vs[i], std::strong_ordering::equal) << chain[i];
        EXPECT_TRUE(vs[i] == vs[i]) << chain[i];
        for (std::size_t j = i + 1; j < vs.size(); ++j) {
            SCOPED_TRACE(chain[i] + " < " + chain[j]);
            EXPECT_EQ(vs[i] <=> vs[j], std::strong_ordering::less);
            EXPECT_EQ(vs[j] <=> vs[i], std::strong_ordering::greater);
            EXPECT_TRUE(vs[i] < vs[j]);
            EXPECT_FALSE(vs[i] == vs[j]);
            EXPECT_TRUE(vs[i] != vs[j]);
        }
    }
}

TEST(SemverOrder, PrecedenceExampleChain) {
    // Alphanumeric identifiers compare as text, numeric ones by value (beta.2 below beta.11), and
    // a longer list ranks above its own prefix.
    expect_strictly_increasing({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"});
}

TEST(SemverOrder, CoreNumbersCompareNumerically) {
    // Core numbers compare as numbers, not text, so 0.0.9 ranks below 0.0.10.
    expect_strictly_increasing({"0.0.0", "0.0.1", "0.0.9", "0.0.10", "0.1.0", "0.9.99", "0.10.0",
                                "1.0.0", "2.0.0", "9.0.0", "10.0.0",
                                "18446744073709551615.0.0"});
}

TEST(SemverOrder, PreReleaseIdentifierRules) {
    // Numeric by value (not as text, even past 64 bits), numeric below alphanumeric,
    // alphanumeric in ASCII order (upper case and '-' before lower case), longer list above
    // its own prefix, and any pre-release below the release of the same core.
    expect_strictly_increasing({"1.0.0-2", "1.0.0-10", "1.0.0-999", "1.0.0-1000",
                                "1.0.0-18446744073709551615", "1.0.0-18446744073709551616",
                                "1.0.0-100000000000000000000", "1.0.0--", "1.0.0-0a",
                                "1.0.0-A", "1.0.0-Z", "1.0.0-a", "1.0.0-a.1", "1.0.0-a.1.1",
                                "1.0.0-a.a", "1.0.0-a-b", "1.0.0-b", "1.0.0"});
    // The release of a lower core still ranks below a pre-release of a higher one.
    expect_strictly_increasing({"1.9.9", "1.10.0-0", "1.10.0"});
}

TEST(SemverOrder, BuildMetadataBreaksTiesLast) {
    // No build ranks below any build. "001" and "01" have the same value and fall back to text,
    // where "001" comes first; "01" ranks below "1" the same way.
    expect_strictly_increasing({"1.0.0", "1.0.0+0", "1.0.0+001.0", "1.0.0+01", "1.0.0+1",
                                "1.0.0+1.0", "1.0.0+2", "1.0.0+10", "1.0.0+a", "1.0.0+a.1", "1.0.0+b"});
    // Build never outweighs anything before it.
    expect_strictly_increasing({"1.0.0-alpha+zzz", "1.0.0-beta", "1.0.0-beta+a", "1.0.0",
                                "1.0.0+zzz", "1.0.1"});
}

TEST(SemverOrder, EqualityFollowsTheTotalOrder) {
    // Equality includes build metadata: "+1" and "+01" differ, and so do no build and "+0".
    EXPECT_EQ(must_parse("1.0.0+a"), must_parse("1.0.0+a"));
    EXPECT_NE(must_parse("1.0.0+a"), must_parse("1.0.0+b"));
    EXPECT_NE(must_parse("1.0.0+1"), must_parse("1.0.0+01"));
    EXPECT_NE(must_parse("1.0.0"), must_parse("1.0.0+0"));
    EXPECT_EQ(must_parse("1.0.0-rc.1+b.2"), must_parse("1.0.0-rc.1+b.2"));
    EXPECT_NE(must_parse("1.0.0-rc.1"), must_parse("1.0.0-rc.1.0"));
}

TEST(SemverOrder, CompareIdentifiersDirectly) {
    using platform::compare_identifiers;
    // Numeric identifiers compare by value ("007" below "8"). When values tie, text order decides,
    // so "0" ranks below "00". An empty identifier is not numeric, so it ranks above "0".
    EXPECT_EQ(compare_identifiers("9", "10"), std::strong_ordering::less);
    EXPECT_EQ(compare_identifiers("10", "9"), std::strong_ordering::greater);
    EXPECT_EQ(compare_identifiers("007", "8"), std::strong_ordering::less);
    EXPECT_EQ(compare_identifiers("0", "00"), std::strong_ordering::less); // same value: ASCII
    EXPECT_EQ(compare_identifiers("01", "1"), std::strong_ordering::less);
    EXPECT_EQ(compare_identifiers("99999999999999999999", "a"), std::strong_ordering::less);
    EXPECT_EQ(compare_identifiers("abc", "abc"), std::strong_ordering::equal);
    EXPECT_EQ(compare_identifiers("", "0"), std::strong_ordering::greater); // "" is not numeric
    EXPECT_TRUE(Identifier{"0"}.is_numeric());
    EXPECT_FALSE(Identifier{"0a"}.is_numeric());
    EXPECT_FALSE(Identifier{""}.is_numeric());
}

TEST(SemverToString, BuiltVersionsSerializeAndParseBack) {
    // Designated initializers build a version directly; each pre-release Identifier comes from its
    // braced text.
    Version v{.major = 3, .minor = 14, .patch = 0, .pre = {{"rc"}, {"2"}}, .build = {"g1a2b"}};
    EXPECT_EQ(v.to_string(), "3.14.0-rc.2+g1a2b");
    // A built version parses back from its own text to an equal Version.
    EXPECT_EQ(must_parse(v.to_string()), v);

    Version plain{.major = 7, .minor = 0, .patch = 1, .pre = {}, .build = {}};
    EXPECT_EQ(plain.to_string(), "7.0.1");
    Version build_only{.major = 1, .minor = 2, .patch = 3, .pre = {}, .build = {"x", "y"}};
    EXPECT_EQ(build_only.to_string(), "1.2.3+x.y");
}

} // namespace
