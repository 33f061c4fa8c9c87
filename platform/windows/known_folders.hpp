// The user's known folders, on the XDG base directories: roaming application data in the
// configuration folder, local application data in the data folder.
#pragma once

#include <expected>
#include <string>

namespace platform {

enum class KnownFolder { RoamingAppData, LocalAppData, Cache };

// The absolute path of the folder (it may not exist yet), or why it cannot be determined.
std::expected<std::string, std::string> known_folder(KnownFolder folder);

} // namespace platform
