// The signed-update service: checks a release channel for a newer version of the program,
// downloads it, verifies its signature against the built-in public key and starts its installer,
// after which the process ends. It takes its settings from the configuration's "updater" section
// when the application is built.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/semver.hpp"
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

// The client made from the service's settings and the running version (the package version).
// Fails when the service is not registered or its settings are not usable.
Result<Updater> make_updater(const App& app);

// A verified release's installer, written into a folder of its own.
struct PreparedInstall {
    updater::PrivateFolder folder;
    updater::InstallerFile installer;
};

// Downloads the release ("Accept: application/octet-stream"), verifies it against the public key
// (and the signed version when required) and writes its installer into a new private folder.
// Nothing is written before the verification has passed. Blocks; any thread. The folder goes with
// the returned value unless it is kept.
Result<PreparedInstall> prepare_install(const Update& update);

// Downloads, verifies and starts the installer with this program's own arguments: the shell's
// clean-up runs first, and once the installer has started the process ends with exit code 0. So it
// returns only when something failed, with the text that says what. Blocks; not on the main thread.
std::string download_and_install(const App& app, const Update& update);

class UpdaterService final : public Service {
public:
    std::string_view name() const override { return "updater"; }
    Result<void> initialize(App& app) override;
};

} // namespace shell
