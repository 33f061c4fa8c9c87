#include "shell/diagnostics.hpp"

#include <cstdio>
#include <string>

namespace shell {

void report(std::string_view prefix, std::string_view text) {
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back('\n');
    // The line is built in one buffer so a single fwrite carries it, then flushed at once.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace shell
