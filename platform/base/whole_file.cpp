#include "platform/base/whole_file.hpp"

#include "platform/base/unique_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// Moves `from` to `to` unless `to` exists.
int rename_new(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a link fails the same way on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

} // namespace

std::expected<std::string, int> read_whole_file(int fd, std::size_t limit) {
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(errno);
        if (got == 0) return text;
        if (static_cast<std::size_t>(got) > limit - text.size()) return std::unexpected(EFBIG);
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

std::expected<std::string, int> read_whole_file(const std::string& path, std::size_t limit) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return read_whole_file(fd.get(), limit);
}

int write_whole_file(const std::string& folder, const std::string& name, std::string_view text, mode_t mode,
                     IfExists if_exists) {
    std::string temporary = folder + "/." + name + ".XXXXXX";
    UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file) return errno;
    int error = 0;
    if (::fchmod(file.get(), mode) != 0 || !write_all(file.get(), text) || ::fsync(file.get()) != 0)
        error = errno != 0 ? errno : EIO;
    // The close is checked: some file systems report a failed write only there.
    if (::close(file.release()) != 0 && error == 0) error = errno;
    const std::string path = folder + "/" + name;
    if (error == 0) {
        if (if_exists == IfExists::Replace) error = ::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
        else error = rename_new(temporary, path);
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    // The rename itself reaches the disk with the folder. The new file is already in place for
    // every reader, so a failure here is not reported as a failed write.
    if (const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
    return 0;
}

} // namespace platform
