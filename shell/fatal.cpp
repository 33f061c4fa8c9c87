/*
 * Ends the process through _exit after flushing the standard streams, so buffered output appears
 * but no destructors or exit handlers run.
 */
#include "shell/fatal.hpp"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace shell {

[[noreturn]] void fatal(std::string_view text) {
    std::string line(text);
    line += '\n';
    // Standard output goes out first, so its buffered text comes before the error line.
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    _exit(kFatalExitCode);
}

[[noreturn]] void exit_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

} // namespace shell
