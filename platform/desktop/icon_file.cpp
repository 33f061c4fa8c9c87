/*
 * Finds a program's PNG icon by name. data_folders lists the share folders to search, in order.
 * app_icon_file tries each folder's hicolor size folders before any folder's pixmaps, and returns
 * the first regular file it finds.
 */
#include "platform/desktop/icon_file.hpp"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/base/process.hpp"

namespace platform {

namespace {

namespace fs = std::filesystem;

// Folders in search order, duplicates possible: the share folder of the executable's prefix, the
// one beside the executable, then the user's data folder, then each system data folder.
std::vector<fs::path> data_folders() {
    std::vector<fs::path> folders;
    if (auto executable = current_executable_path()) {
        const fs::path folder = fs::path(*executable).parent_path();
        folders.push_back(folder.parent_path() / "share"); // <prefix>/bin/program
        folders.push_back(folder / "share");               // the build tree's copy beside the program
    }
    auto absolute = [](const char* value) { return value != nullptr && value[0] == '/'; };
    if (const char* home = std::getenv("XDG_DATA_HOME"); absolute(home)) folders.emplace_back(home);
    else if (const char* user = std::getenv("HOME"); absolute(user)) folders.push_back(fs::path(user) / ".local/share");
    std::string dirs = absolute(std::getenv("XDG_DATA_DIRS")) ? std::getenv("XDG_DATA_DIRS") : "/usr/local/share:/usr/share";
    // Relative entries are dropped. Example: "/usr/share:/opt/share:" yields /usr/share and
    // /opt/share. The empty last entry is skipped, and start then passes the end, which ends the
    // loop.
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && dir.front() == '/') folders.emplace_back(dir);
        start = end + 1;
    }
    return folders;
}

} // namespace

std::optional<std::string> app_icon_file(std::string_view name) {
    // Names that could reach outside the apps and pixmaps folders are refused.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
    const std::string file = std::string(name) + ".png";
    // Notification services draw icons at about 32 to 128 pixels.
    static constexpr int kSizes[] = {64, 48, 128, 96, 256, 32, 24, 16};
    const auto folders = data_folders();
    std::error_code error;
    // Folder order outranks size: a 16-pixel icon in an earlier folder wins over a 64-pixel one in
    // a later folder.
    for (const auto& folder : folders)
        for (int size : kSizes) {
            const fs::path candidate = folder / "icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / file;
            // The error_code overload makes an unreadable path count as absent instead of
            // throwing. The result is normalised lexically, without resolving links.
            if (fs::is_regular_file(candidate, error)) return candidate.lexically_normal().string();
        }
    for (const auto& folder : folders)
        if (const fs::path candidate = folder / "pixmaps" / file; fs::is_regular_file(candidate, error))
            return candidate.lexically_normal().string();
    return std::nullopt;
}

} // namespace platform
