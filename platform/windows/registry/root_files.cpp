#include "platform/windows/registry/root_files.hpp"

#include "platform/windows/known_folders.hpp"
#include "platform/windows/registry/root_file_format.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/base/whole_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::registry {

namespace {

constexpr const char* kDefaultMachineFolder = "/var/lib/quorvelane-platform";

struct RootLocation {
    std::string folder;
    std::string file;
    std::string lock;
    mode_t folder_mode;
    mode_t file_mode;
};

// Read on every call, so that a change of the environment (a test's own folders) takes effect.
std::optional<RootLocation> locate(Root root) {
    RootLocation location;
    if (root == Root::CurrentUser) {
        const auto base = known_folder(KnownFolder::LocalAppData);
        if (!base) return std::nullopt;
        location.folder = *base + "/quorvelane-platform/registry";
        location.folder_mode = 0700;
        location.file_mode = 0600;
    } else {
        const char* machine = std::getenv("QUORVELANE_MACHINE_DIR");
        location.folder = std::string(machine != nullptr && machine[0] == '/' ? machine : kDefaultMachineFolder) +
                          "/registry";
        // Every user reads the machine root.
        location.folder_mode = 0755;
        location.file_mode = 0644;
    }
    location.file = location.folder + "/" + std::string(root_name(root)) + ".reg";
    location.lock = location.file + ".lock";
    return location;
}

// An exclusive lock on the lock file beside a root file, held until destruction. The lock is
// per open file, so two threads of one process exclude each other as two processes do.
class FileLock {
public:
    static std::optional<FileLock> take(int fd) {
        FileLock lock(fd);
        if (!lock.fd_) return std::nullopt;
        while (::flock(fd, LOCK_EX) != 0)
            if (errno != EINTR) return std::nullopt;
        return lock;
    }

private:
    explicit FileLock(int fd) : fd_(fd) {}
    UniqueFd fd_; // closing releases the lock
};

bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool make_folders(const std::string& folder, mode_t mode) {
    if (is_folder(folder)) return true;
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (!is_folder(part) && ::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    return is_folder(folder);
}

// The tree in the root file; a missing file is an empty root.
std::expected<StoredKey, Status> read_tree(const std::string& file) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return StoredKey{};
        return std::unexpected(Status::CannotRead);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(Status::CannotRead);
    const auto text = read_whole_file(fd.get());
    if (!text) return std::unexpected(Status::CannotRead);
    return parse(*text);
}

// Replaces the root file as a whole. A crash leaves the old file or the new one, never a part.
bool replace_file(const RootLocation& location, const std::string& text) {
    return write_whole_file(location.folder, location.file.substr(location.folder.size() + 1), text,
                            location.file_mode, IfExists::Replace) == 0;
}

} // namespace

std::expected<StoredKey, Status> load_root(Root root) {
    const auto location = locate(root);
    if (!location) return std::unexpected(Status::CannotRead);
    // A reader that cannot create or open the lock file (a machine folder it may not write, or
    // no folder yet) reads unlocked: writers replace the file by renaming, so it is whole anyway.
    int fd = ::open(location->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, location->file_mode);
    if (fd < 0) fd = ::open(location->lock.c_str(), O_RDONLY | O_CLOEXEC);
    const auto lock = FileLock::take(fd);
    return read_tree(location->file);
}

std::expected<void, Status> modify_root(Root root, const Change& change) {
    const auto location = locate(root);
    if (!location) return std::unexpected(Status::CannotWrite);
    if (!make_folders(location->folder, location->folder_mode)) return std::unexpected(Status::CannotWrite);
    const auto lock = FileLock::take(::open(location->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, location->file_mode));
    if (!lock) return std::unexpected(Status::CannotWrite);
    // A damaged file stops here, before anything could overwrite it.
    auto tree = read_tree(location->file);
    if (!tree) return std::unexpected(tree.error());
    const auto changed = change(*tree);
    if (!changed) return std::unexpected(changed.error());
    if (*changed && !replace_file(*location, serialize(*tree))) return std::unexpected(Status::CannotWrite);
    return {};
}
std::expected<void, Status> while_user_root_locked(Use use, const Change& change, const std::function<void()>& then) {
    const auto location = locate(Root::CurrentUser);
    const Status refused = use == Use::Read ? Status::CannotRead : Status::CannotWrite;
    if (!location) return std::unexpected(refused);
    if (use == Use::Write && !make_folders(location->folder, location->folder_mode)) return std::unexpected(refused);
    const auto lock = FileLock::take(::open(location->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, location->file_mode));
    if (use == Use::Write && !lock) return std::unexpected(refused);
    auto tree = read_tree(location->file);
    if (!tree) return std::unexpected(tree.error());
    const auto changed = change(*tree);
    if (!changed) return std::unexpected(changed.error());
    if (*changed && !replace_file(*location, serialize(*tree))) return std::unexpected(Status::CannotWrite);
    then();
    return {};
}

} // namespace platform::registry
