// Globs for window and web-view labels.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.hpp"

namespace shell {

// A glob for window and web-view labels: "*" any sequence, "?" one character, "[...]" one of a
// set ("[!...]" or "[^...]" none of it, "a-z" ranges, a leading "]" literal), "\" escapes. Works on
// UTF-8 characters; bytes that are not valid UTF-8 each count as one character.
class Glob {
public:
    static Result<Glob> parse(std::string_view pattern);

    bool matches(std::string_view label) const;
    const std::string& source() const { return source_; }

    struct Element {
        enum class Kind : std::uint8_t { Literal, AnyOne, AnySequence, Set };
        Kind kind = Kind::Literal;
        char32_t character = 0;                            // Literal
        bool negated = false;                              // Set
        std::vector<std::pair<char32_t, char32_t>> ranges; // Set, inclusive
    };

private:
    std::string source_;
    std::vector<Element> elements_;
};

} // namespace shell
