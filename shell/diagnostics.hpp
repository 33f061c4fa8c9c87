// Diagnostic lines on the standard error stream: one line per failure, written whole.
#pragma once

#include <string_view>

namespace shell {

// Writes `prefix`, `text` and a line feed as one write.
void report(std::string_view prefix, std::string_view text);

} // namespace shell
