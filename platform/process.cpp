#include "platform/process.hpp"

#include "platform/system_error.hpp"
#include "platform/utf8.hpp"

#include <cerrno>
#include <unistd.h>

namespace platform {

std::expected<std::string, std::int32_t> current_executable_path() {
    // The link's length is not known ahead; grow until the whole target fits.
    std::string buffer(256, '\0');
    constexpr std::size_t kLongest = 1u << 20;
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return std::unexpected(system_code_from_errno(errno));
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        if (buffer.size() >= kLongest) return std::unexpected(system_code_from_errno(ENAMETOOLONG));
        buffer.resize(buffer.size() * 2);
    }
}

std::string display_path(std::string_view bytes) { return utf8_lossy(bytes); }

} // namespace platform
