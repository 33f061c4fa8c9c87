// The folders of earlier installs. A started installer keeps its folder (it runs from it and the
// program ends at once), so nothing removes it then: a later start removes it once nothing uses it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace shell::updater {

// Whether a process of this user uses `folder`: its command line names it, or its program, its
// working folder or one of its open files lies in it. Processes of other users cannot be seen and
// cannot reach a private folder anyway.
bool folder_in_use(const std::filesystem::path& folder);

// Removes the install folders in `base` (named kInstallFolderPrefix and six letters or digits)
// that are real folders owned by this user, were last changed before `before`, and are not in use.
// Anything else there stays. Returns the folders removed.
std::vector<std::filesystem::path> remove_leftover_install_folders(const std::filesystem::path& base,
                                                                   std::chrono::system_clock::time_point before);

} // namespace shell::updater
