// Facts about the running process, and paths as a person can read them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The absolute path of this process's executable file, as the kernel records it, while that path
// still names the running file. When the file has been replaced while the process runs (an
// upgrade: the kernel's record then reads "<path> (deleted)"), the path the process was started
// from, when it leads to a program file at the recorded place: the one that now stands there. Never
// a path that names no program file: otherwise ENOENT. The error is a system error number (see
// system_error.hpp).
std::expected<std::string, std::int32_t> current_executable_path();

// This process's command line as it was started, the program first: each argument's bytes as
// given (/proc/self/cmdline). The error is a system error number.
std::expected<std::vector<std::string>, std::int32_t> current_process_arguments();

// A path's bytes as valid UTF-8 for showing: valid sequences are kept, each maximal invalid
// subsequence becomes one U+FFFD. Paths on Linux are bytes, so a name may be anything.
std::string display_path(std::string_view bytes);

} // namespace platform
