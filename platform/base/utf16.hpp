// Text as UTF-16 code units, the form Windows interfaces take, and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// UTF-8 to UTF-16; each invalid UTF-8 subpart becomes U+FFFD.
std::u16string utf16_from_utf8(std::string_view utf8);
// UTF-16 to UTF-8; nothing when an unpaired surrogate is found.
std::optional<std::string> utf8_from_utf16(std::u16string_view utf16);
// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16_lossy(std::u16string_view utf16);
// The first `count` code points of `utf8`, never cutting a valid sequence; each maximal invalid
// subpart counts as one, as it becomes one U+FFFD.
std::string_view first_code_points(std::string_view utf8, std::size_t count);

} // namespace platform
