// The signed-update service: checks a release channel for a newer version of the program,
// downloads it, verifies its signature against the built-in public key and starts its installer,
// after which the process ends. It takes its settings from the configuration's "updater" section
// when the application is built.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/semver.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"
#include "shell/updater/installer.hpp"
#include "shell/updater/update.hpp"

namespace shell {

// The "updater" section: "endpoints" (manifest addresses, tried in order), "pubkey",
// "requireSignedVersion" (default true) and "windows": {"installMode": "passive" | "basicUi" |
// "quiet"} (default "passive").
struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;
    bool require_signed_version = true;
    InstallMode install_mode = InstallMode::Passive;
};

Result<UpdaterConfig> read_updater_config(const nlohmann::ordered_json& section);

// The platform whose release this program installs, and the installer kind it stands for in
// endpoint addresses.
inline constexpr std::string_view kUpdateTarget = "windows";
inline constexpr std::string_view kUpdateArch = "x86_64";
inline constexpr std::string_view kUpdateBundleType = "exe";

// A client of one release channel.
class Updater {
public:
    Updater(UpdaterConfig config, platform::Version current_version, UpdaterOptions options = {});

    // Asks each endpoint in turn (the first that answers with a manifest counts) and compares its
    // version with the running one: the release when it is newer, nothing when it is the same or
    // older. Blocks for the request; any thread.
    Result<std::optional<Update>> check() const;

private:
    UpdaterConfig config_;
    platform::Version current_version_;
    UpdaterOptions options_;
};

// The client made from the service's settings, its limits and the running version (the package
// version).
// Fails when the service is not registered or its settings are not usable.
Result<Updater> make_updater(const App& app);

// A verified release's installer, written into a folder of its own.
struct PreparedInstall {
    updater::PrivateFolder folder;
    updater::InstallerFile installer;
};

// Downloads the release ("Accept: application/octet-stream"), verifies it against the public key
// (and the signed version when required) and writes its installer into a new private folder. A
// signature that cannot be valid whatever the bytes is refused before the download; nothing is
// written before the verification has passed. Blocks; any thread. The folder goes with
// the returned value unless it is kept.
Result<PreparedInstall> prepare_install(const Update& update);

// Whether an installer of a kind a release may bring (.exe, or .msi through the Windows Installer
// program) could be started here at all: the association and the program it names are looked up
// as the start will. The error says, for each kind, why not. Blocks briefly; any thread.
Result<void> installer_can_start(InstallMode mode);

// Downloads, verifies and starts the installer with this program's own arguments; once it has
// started, the shell's clean-up runs and the process ends with exit code 0. So it returns only when
// something failed, with the text that says what, and then nothing has been torn down. Blocks; not
// on the main thread.
std::string download_and_install(const App& app, const Update& update);

// Also removes, when it starts, the folders of earlier installs that nothing uses any more.
class UpdaterService final : public Service {
public:
    explicit UpdaterService(UpdaterOptions options = {}) : options_(options) {}
    std::string_view name() const override { return "updater"; }
    Result<void> initialize(App& app) override;

private:
    UpdaterOptions options_;
};

} // namespace shell
