// Bytes as UTF-8 text, for names and command lines that may hold anything.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `bytes` as valid UTF-8: valid sequences are kept, each maximal invalid subpart becomes one
// U+FFFD (the replacement that the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

} // namespace platform
