#include "platform/base/process.hpp"

#include "platform/base/system_error.hpp"
#include "platform/base/utf8.hpp"
#include "platform/base/whole_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::expected<std::string, std::int32_t> read_link(const char* path) {
    // The link's length is not known ahead; grow until the whole target fits.
    std::string buffer(256, '\0');
    constexpr std::size_t kLongest = 1u << 20;
    for (;;) {
        const ssize_t length = ::readlink(path, buffer.data(), buffer.size());
        if (length < 0) return std::unexpected(system_code_from_errno(errno));
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        if (buffer.size() >= kLongest) return std::unexpected(system_code_from_errno(ENAMETOOLONG));
        buffer.resize(buffer.size() * 2);
    }
}

bool is_program_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program file that the process's first argument named when it was started: a path with a
// slash as it is (from the working folder, which the program never changes), a bare name looked up
// in PATH as the shell does. Resolved to its real path; nothing when it names no program file.
std::optional<std::string> started_from() {
    auto arguments = current_process_arguments();
    if (!arguments || arguments->empty() || arguments->front().empty()) return std::nullopt;
    const std::string& first = arguments->front();
    std::vector<std::string> candidates;
    if (first.find('/') != std::string::npos) {
        candidates.push_back(first);
    } else if (const char* path = std::getenv("PATH"); path != nullptr) {
        std::string_view rest = path;
        for (;;) {
            const std::size_t colon = rest.find(':');
            const std::string_view folder = rest.substr(0, colon);
            candidates.push_back((folder.empty() ? std::string(".") : std::string(folder)) + "/" + first);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const auto& candidate : candidates) {
        if (!is_program_file(candidate)) continue;
        char* real = ::realpath(candidate.c_str(), nullptr);
        if (real == nullptr) return std::nullopt;
        std::string resolved(real);
        std::free(real);
        return resolved;
    }
    return std::nullopt;
}

} // namespace

std::expected<std::string, std::int32_t> current_executable_path() {
    auto recorded = read_link("/proc/self/exe");
    if (!recorded) return recorded;
    struct stat running {};
    struct stat named {};
    if (::stat("/proc/self/exe", &running) != 0) return std::unexpected(system_code_from_errno(errno));
    if (::stat(recorded->c_str(), &named) == 0 && named.st_dev == running.st_dev && named.st_ino == running.st_ino)
        return recorded;
    // The running file is gone from its place. What now stands there is the program only when the
    // process was started through that place.
    constexpr std::string_view kDeleted = " (deleted)";
    if (recorded->ends_with(kDeleted)) {
        const std::string place = recorded->substr(0, recorded->size() - kDeleted.size());
        if (const auto started = started_from(); started && *started == place && is_program_file(place)) return place;
    }
    return std::unexpected(system_code_from_errno(ENOENT));
}

std::expected<std::vector<std::string>, std::int32_t> current_process_arguments() {
    const auto read = read_whole_file("/proc/self/cmdline");
    if (!read) return std::unexpected(system_code_from_errno(read.error()));
    const std::string& raw = *read;
    // Each argument ends with a NUL.
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < raw.size()) {
        const std::size_t end = raw.find('\0', start);
        arguments.emplace_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return arguments;
}

std::string display_path(std::string_view bytes) { return utf8_lossy(bytes); }

} // namespace platform
