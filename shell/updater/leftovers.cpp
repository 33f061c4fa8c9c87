/*
 * Clears out the install folders that earlier runs left in the temporary folder.
 * remove_leftover_install_folders keeps only names that follow the install pattern, are real
 * folders of this user and are older than the given time. For each such folder it asks
 * folder_in_use, which walks /proc and, through `uses`, inspects every other process's command
 * line, working folder, program and open descriptors.
 */
#include "shell/updater/leftovers.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string_view>

#include "platform/base/whole_file.hpp"
#include "shell/updater/installer.hpp"

namespace shell::updater {

namespace {

namespace fs = std::filesystem;

// Mirrors what PrivateFolder::create makes: the prefix followed by exactly six characters that
// std::isalnum accepts, so the bare prefix or a seven-character suffix does not match.
bool install_folder_name(std::string_view name) {
    if (!name.starts_with(kInstallFolderPrefix)) return false;
    const std::string_view suffix = name.substr(kInstallFolderPrefix.size());
    if (suffix.size() != 6) return false;
    for (unsigned char c : suffix)
        if (!std::isalnum(c)) return false;
    return true;
}

// Whether `path` is `folder` or lies in it.
bool inside(std::string_view path, std::string_view folder) {
    // The boundary check keeps "/tmp/ab" from counting as inside "/tmp/a".
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// readlink writes no terminating NUL, so only its n bytes are compared; a failed or empty read
// counts as outside.
bool link_inside(const std::string& link, std::string_view folder) {
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 && inside(std::string_view(target, static_cast<std::size_t>(n)), folder);
}

bool uses(const std::string& process, std::string_view folder) {
    const std::string arguments = platform::read_whole_file(process + "/cmdline").value_or(std::string());
    // An installer is started with its file as an argument, possibly inside a larger one.
    if (arguments.find(folder) != std::string::npos) return true;
    if (link_inside(process + "/cwd", folder) || link_inside(process + "/exe", folder)) return true;
    // When the descriptor folder cannot be opened, for example for another user's process, that
    // process counts as not using the folder.
    DIR* fds = ::opendir((process + "/fd").c_str());
    if (fds == nullptr) return false;
    bool found = false;
    while (const dirent* fd = ::readdir(fds)) {
        if (fd->d_name[0] == '.') continue;
        if (link_inside(process + "/fd/" + fd->d_name, folder)) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

} // namespace

bool folder_in_use(const fs::path& folder) {
    const std::string path = folder.string();
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    // Without the process list nothing can be shown unused.
    if (proc == nullptr) return true;
    bool used = false;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string_view name = entry->d_name;
        // This process is skipped, and so is every /proc entry that is not a process number.
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.front())) || name == self) continue;
        if (uses("/proc/" + std::string(name), path)) {
            used = true;
            break;
        }
    }
    ::closedir(proc);
    return used;
}

std::vector<fs::path> remove_leftover_install_folders(const fs::path& base, std::chrono::system_clock::time_point before) {
    std::vector<fs::path> removed;
    std::error_code error;
    fs::directory_iterator it(base, error);
    if (error) return removed;
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    for (const auto& entry : it) {
        const fs::path folder = entry.path();
        if (!install_folder_name(folder.filename().string())) continue;
        struct stat info{};
        // Never through a link, only this user's folders, only those older than `before`.
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        // Compares whole seconds only, so a folder last changed in the same second as `before` is
        // kept.
        if (info.st_mtim.tv_sec >= limit) continue;
        if (folder_in_use(folder)) continue;
        // remove_all reports a failure as -1 with `error` set; only folders removed completely are
        // returned.
        if (fs::remove_all(folder, error) != static_cast<std::uintmax_t>(-1) && !error) removed.push_back(folder);
    }
    return removed;
}

} // namespace shell::updater
