// Facts about the running process, and paths as a person can read them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform {

// The absolute path of this process's executable, as the kernel records it. The error is a system
// error number (see system_error.hpp).
std::expected<std::string, std::int32_t> current_executable_path();

// A path's bytes as valid UTF-8 for showing: valid sequences are kept, each maximal invalid
// subsequence becomes one U+FFFD. Paths on Linux are bytes, so a name may be anything.
std::string display_path(std::string_view bytes);

} // namespace platform
