// A program's icon as a file, for a service that takes an icon by its path (a notification
// service need not look names up in icon themes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The absolute path of the PNG icon named `name` (a file name without extension, no '/') in the
// hicolor theme, searched in the data folder beside this executable's folder (its install prefix's
// share, or the build tree's), then $XDG_DATA_HOME and $XDG_DATA_DIRS, then their pixmaps folders.
// Sizes near a notification's icon are preferred. Nothing when none is found.
std::optional<std::string> app_icon_file(std::string_view name);

} // namespace platform
