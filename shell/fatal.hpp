// Stops that end the process: a line on the standard error stream and exit code 101.
#pragma once

#include <string_view>

namespace shell {

inline constexpr int kFatalExitCode = 101;

// Writes `text` and a line feed to the standard error stream and ends the process with 101.
// Safe from any thread; runs no destructors (other threads may still be running).
[[noreturn]] void fatal(std::string_view text);

// Flushes the standard streams and ends the process at once with `code`.
[[noreturn]] void exit_process(int code);

} // namespace shell
