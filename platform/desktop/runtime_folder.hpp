// Per-user folders for sockets and locks, and socket addresses for files in them.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/unique_fd.hpp"

namespace platform {

// An open folder: its descriptor (O_PATH) and the path it was opened by.
struct Folder {
    UniqueFd fd;
    std::string path;
};

// Why a folder could not be had: the errno value and a description naming the folder.
struct FolderError {
    int error;
    std::string description;
};

// Opens the folder at `path`, creating it with mode 0700 when missing. Refused when it is a link,
// belongs to another user or is open to others, since anyone who can enter it could take over
// what is kept there.
std::expected<Folder, FolderError> open_private_folder(const std::string& path);

// The user's runtime folder: $XDG_RUNTIME_DIR, which the session keeps private, when it is set to
// an absolute path and opens; otherwise "/tmp/<fallback>-<uid>", opened as a private folder; and
// when another user holds that name (or it is a link or no folder), "<fallback>-<uid>" in the
// user's cache folder ($XDG_CACHE_HOME, else ~/.cache), opened the same way.
std::expected<Folder, FolderError> open_runtime_folder(std::string_view fallback);

struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

// The address of the socket file `name` in the folder. A path too long for sockaddr_un goes
// through the folder's open descriptor, which must then stay open while the address is used.
// Nothing when even that is too long.
std::optional<SocketAddress> socket_address(const Folder& folder, std::string_view name);

} // namespace platform
