/*
 * Resolves the user's configuration, data and cache folders from the XDG variables, falling back
 * to a fixed folder under home. Home comes from HOME, or else from the password entry of the real
 * user id. Each source counts only when it begins with '/', and an error text is returned when
 * none does.
 */
#include "platform/windows/known_folders.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {

std::expected<std::string, std::string> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::string(home);
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr &&
                                                  entry->pw_dir[0] == '/')
        return std::string(entry->pw_dir);
    return std::unexpected("the home folder cannot be determined");
}

// An XDG variable counts only when it holds an absolute path, as the base-directory rules say.
std::expected<std::string, std::string> xdg_folder(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return std::string(value);
    auto home = home_folder();
    if (!home) return home;
    // With HOME=/home/u and XDG_CONFIG_HOME unset, ".config" gives "/home/u/.config".
    return *home + "/" + fallback;
}

} // namespace

std::expected<std::string, std::string> known_folder(KnownFolder folder) {
    switch (folder) {
    case KnownFolder::RoamingAppData: return xdg_folder("XDG_CONFIG_HOME", ".config");
    case KnownFolder::LocalAppData: return xdg_folder("XDG_DATA_HOME", ".local/share");
    case KnownFolder::Cache: return xdg_folder("XDG_CACHE_HOME", ".cache");
    }
    // Reached only for a value outside the enum's three members.
    return std::unexpected("unknown folder");
}

} // namespace platform
