/*
 * Reads facts about the running process from /proc/self: the executable's link target and the
 * NUL-separated argument list.
 */
#include "platform/process.hpp"

#include "platform/system_error.hpp"
#include "platform/utf8.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace platform {

std::expected<std::string, std::int32_t> current_executable_path() {
    // The link's length is not known ahead; grow until the whole target fits.
    std::string buffer(256, '\0');
    constexpr std::size_t kLongest = 1u << 20;
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return std::unexpected(system_code_from_errno(errno));
        // readlink neither terminates the text nor reports truncation. A result that fills the
        // whole buffer may be cut short, so it is retried with double the size: 256, 512, and on
        // up to 1<<20 bytes.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        if (buffer.size() >= kLongest) return std::unexpected(system_code_from_errno(ENAMETOOLONG));
        buffer.resize(buffer.size() * 2);
    }
}

std::expected<std::vector<std::string>, std::int32_t> current_process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // errno may be zero when the stream fails, so ENOENT is reported then.
    if (!in) return std::unexpected(system_code_from_errno(errno != 0 ? errno : ENOENT));
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each argument ends with a NUL.
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // An empty file gives no arguments; a last argument without its NUL is still kept.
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
