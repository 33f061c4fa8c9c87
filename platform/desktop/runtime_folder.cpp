#include "platform/desktop/runtime_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

std::unexpected<FolderError> failure(int error, const std::string& what) {
    return std::unexpected(FolderError{error, what + ": " + std::strerror(error)});
}

} // namespace

std::expected<Folder, FolderError> open_private_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return failure(errno, "cannot create " + path);
    // Someone else may have made the folder first: it must be a real folder of this user that no
    // one else can enter.
    UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return failure(errno, "cannot open " + path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failure(errno, "cannot inspect " + path);
    if (info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return std::unexpected(FolderError{EACCES, path + " belongs to another user or is open to others"});
    return Folder{std::move(fd), path};
}

std::expected<Folder, FolderError> open_runtime_folder(std::string_view fallback) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        UniqueFd fd(::open(runtime, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (fd) return Folder{std::move(fd), runtime};
    }
    const std::string name = std::string(fallback) + "-" + std::to_string(::getuid());
    auto shared = open_private_folder("/tmp/" + name);
    if (shared) return shared;
    // Anyone can take a name in /tmp first. Then the user's own cache folder, where no one else
    // can, serves every process of this user the same way.
    const int error = shared.error().error;
    if (error != EACCES && error != ELOOP && error != ENOTDIR && error != EEXIST) return shared;
    std::string cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') cache = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') cache = std::string(home) + "/.cache";
    else return shared;
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return shared;
    return open_private_folder(cache + "/" + name);
}

std::optional<SocketAddress> socket_address(const Folder& folder, std::string_view name) {
    std::string path = folder.path + "/" + std::string(name);
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        path = "/proc/self/fd/" + std::to_string(folder.fd.get()) + "/" + std::string(name);
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
    SocketAddress result;
    result.address.sun_family = AF_UNIX;
    std::memcpy(result.address.sun_path, path.c_str(), path.size() + 1);
    result.length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return result;
}

} // namespace platform
