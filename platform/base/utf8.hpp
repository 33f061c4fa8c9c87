// Bytes as UTF-8 text, for names and command lines that may hold anything, and the one decoder and
// encoder that the text conversions here are built on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// One step of decoding: a valid sequence gives its code point and length; an invalid one gives
// `valid` false and the length of its maximal subpart (the longest start of a valid sequence, at
// least one byte), the unit that the Unicode standard replaces with one U+FFFD.
struct Utf8Step {
    bool valid;
    char32_t point; // when valid
    std::size_t length;
};

// Decodes the sequence at the start of `bytes`, which must not be empty.
Utf8Step decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of `point` (a Unicode scalar value, or a surrogate for callers that keep one).
void append_utf8(std::string& out, char32_t point);

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// `bytes` as valid UTF-8: valid sequences are kept, each maximal invalid subpart becomes one
// U+FFFD (the replacement that the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

} // namespace platform
