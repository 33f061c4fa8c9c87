// Semantic versions (major.minor.patch[-pre-release][+build]) as the updater reads them from
// release channels, with a total order: the usual precedence, then build metadata as the last
// tie-breaker so that two different version strings never compare equal.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Orders two dot-separated version identifiers: all-digit identifiers compare by numeric value
// (of any length, so no overflow) and rank below alphanumeric ones, which compare in ASCII
// order. Numerically equal identifiers that differ in spelling ("01" and "1", possible in
// build metadata) fall back to ASCII order, so the result is equal only for identical text.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b);

// One pre-release identifier ("alpha", "1", "x-y").
struct Identifier {
    std::string text;

    // Non-empty and digits only.
    bool is_numeric() const;

    friend bool operator==(const Identifier&, const Identifier&) = default;
    friend std::strong_ordering operator<=>(const Identifier& a, const Identifier& b) {
        return compare_identifiers(a.text, b.text);
    }
};

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<Identifier> pre;    // empty: a release
    std::vector<std::string> build; // empty: no build metadata

    // Strict parser: no leading "v", no surrounding whitespace, no leading zeros in numbers
    // (major, minor, patch, numeric pre-release identifiers), every identifier non-empty and
    // made of [0-9A-Za-z-]. Never throws. Error positions are 0-based byte offsets.
    static std::expected<Version, std::string> parse(std::string_view text);

    // Canonical text; for any parsed version this reproduces the parsed input exactly.
    std::string to_string() const;

    // Precedence of major, minor, patch and pre-release (a release ranks above its
    // pre-releases; shorter identifier lists rank below longer ones with the same prefix),
    // then build metadata: none ranks below any, otherwise identifier by identifier.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version&, const Version&) = default;
};

} // namespace platform
