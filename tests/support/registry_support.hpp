// Helpers shared by the registry's unit tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace registry_support {

// FNV-1a 64 over the body, written as the closing line: lets a test make a file that passes the
// hash check, so that what is refused is refused for its content.
inline std::string reseal(const std::string& body, std::optional<std::size_t> records = std::nullopt) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : body) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    std::size_t count = 0;
    for (std::size_t at = body.find('\n'); at != std::string::npos; at = body.find('\n', at + 1)) ++count;
    static const char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) hex[static_cast<std::size_t>(i)] = digits[hash & 15];
    return body + "end " + std::to_string(records.value_or(count - 1)) + " " + hex + "\n";
}

// Forks `count` children that all start together and each run `work(index)`; tells how many failed.
template <typename Work>
int run_children(int count, Work work) {
    int gate[2];
    if (::pipe(gate) != 0) return count;
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(gate[1]);
            char byte;
            while (::read(gate[0], &byte, 1) < 0) {} // the parent's close opens the gate
            ::_exit(work(i) ? 0 : 1);
        }
        if (child > 0) children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int failed = count - static_cast<int>(children.size());
    for (const pid_t child : children) {
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    return failed;
}

} // namespace registry_support
