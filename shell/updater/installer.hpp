// The installer of a verified release: its kind from its first bytes, its file in a new private
// folder (taken out of a ZIP archive where the release is one), and the command line that starts
// it in the configured install mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"
#include "shell/updater/update.hpp"

namespace shell::updater {

// An executable installer (.exe) or a Windows Installer package (.msi); a ZIP archive holds one.
enum class PayloadKind : std::uint8_t { Executable, Package, Archive };

// "MZ"; D0 CF 11 E0 A1 B1 1A E1; "PK" followed by 03 04, 05 06 or 07 08. Anything else: none.
std::optional<PayloadKind> payload_kind(std::span<const std::uint8_t> payload);

// Install folders are made in the temporary folder ($TMPDIR, or /tmp) and named this prefix and six
// letters or digits.
inline constexpr std::string_view kInstallFolderPrefix = "quorvelane-update-";
std::filesystem::path install_folder_base();

// A folder made for one install, readable by its owner only; removed with everything in it when
// this object goes, unless kept.
class PrivateFolder {
public:
    static Result<PrivateFolder> create();
    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    ~PrivateFolder();

    const std::string& path() const { return path_; }
    // The folder stays (the started installer still needs its file).
    void keep() { path_.clear(); }

private:
    explicit PrivateFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

struct InstallerFile {
    PayloadKind kind; // Executable or Package
    std::string path;
};

// Writes the installer of `payload` into `folder`: the payload itself as "installer.exe" or
// "installer.msi", or, for an archive, its first entry named "*.exe" or "*.msi". An archive with an
// entry whose name leaves the folder (absolute, "..", a link) is refused as a whole, and so is one
// that unpacks beyond the limits.
Result<InstallerFile> write_installer(std::span<const std::uint8_t> payload, const std::string& folder,
                                      const UpdaterOptions& options);

// The program to open and its parameters (one command-line text).
struct InstallerLaunch {
    std::string program;
    std::string parameters;
};

// For an executable installer: the installer with "/P" (passive; "/S" quiet; none for the basic
// interface), "/UPDATE", "/R" (not for the basic interface), "/ARGS" and the program's own
// arguments. For a package: the Windows Installer with "/i", the package, "/passive" ("/qb+",
// "/quiet"), "/promptrestart", "AUTOLAUNCHAPP=True" and "LAUNCHAPPARGS=" with the arguments.
// `arguments` are this program's arguments without its own path; `system_root` is the value of
// SYSTEMROOT, when set.
InstallerLaunch installer_launch(const InstallerFile& installer, InstallMode mode,
                                 std::span<const std::string> arguments, std::optional<std::string_view> system_root);

// One argument handed on after "/ARGS": quoted by the Windows rules when it is empty or holds a
// space, a tab, "/" or a double quote; otherwise unchanged.
std::string installer_argument(std::string_view argument);

// The "LAUNCHAPPARGS=" value: the arguments as one command line that splits back into them,
// in double quotes with each double quote inside written twice. The installer reading it as a
// property and a program splitting the installer's command line get the same line back, for every
// argument that has no backslash right before a double quote; for those the split line is still
// exact and the property reading keeps the extra backslashes.
std::string launch_app_args(std::span<const std::string> arguments);

} // namespace shell::updater
