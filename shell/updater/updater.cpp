/*
 * Turns the configuration's updater section into an Updater, finds a newer release through its
 * endpoints, and downloads, verifies and starts the release's installer.
 * UpdaterService::initialize must run first, because it stores the section and the options as
 * application state that make_updater reads back. check tries the endpoints in order and copies
 * the manifest and the settings into an Update. prepare_install checks the signature before and
 * after the download and writes the installer into a private folder. download_and_install starts
 * it and, only once it runs, cleans up and exits the process.
 */
#include "shell/updater/updater.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>

#include "platform/base/process.hpp"
#include "platform/windows/shell_execute.hpp"
#include "platform/base/system_error.hpp"
#include "platform/base/url.hpp"
#include "shell/fatal.hpp"
#include "shell/updater/http.hpp"
#include "shell/updater/leftovers.hpp"
#include "shell/updater/manifest.hpp"
#include "shell/updater/signature.hpp"

namespace shell {

namespace {

// What the service took from the configuration when the application was built.
struct UpdaterSection {
    // Absent when the configuration's plugins hold no "updater" entry, in which case make_updater
    // fails.
    std::optional<nlohmann::ordered_json> section;
    UpdaterOptions options;
};

// Any 2xx status counts; 1xx and 3xx and above are failures.
bool success(long status) { return status >= 200 && status < 300; }

Result<std::string> web_address(const std::string& text, std::string_view what) {
    auto url = platform::Url::parse(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https"))
        return fail(std::string(what) + " \"" + text + "\" is not an http or https address");
    // The serialized form is returned, so a request goes to the address as the URL parser writes
    // it, not to the raw text.
    return url->serialize();
}

// Where a start failed: looking up the installer and its program, or starting that program.
enum class StartStage : std::uint8_t { LookUp, Exec };

// Why the installer did not start. When the association's program is at fault it is named: the
// installer itself was there. A program that was there when it was looked up and still could not
// be executed (a missing interpreter also reads as "not found") is not called missing.
std::string start_failure_text(const platform::ShellFailure& failure, StartStage stage = StartStage::LookUp) {
    const std::string code = " (code " + std::to_string(failure.code) + ")";
    // With no program named, the installer itself is what the shell could not use, so only the
    // shell's text and the code are given.
    if (failure.program.empty()) return platform::shell_execute_error_text(failure.code) + code;
    // At look-up, "not found" means the association's program is absent. After a look-up that
    // found it, the same code goes to the generic branch so the program is not called missing.
    if (failure.code == platform::shell_execute_result::FileNotFound && stage == StartStage::LookUp)
        return "the program " + failure.program + " was not found" + code;
    return "the program " + failure.program + ": " + platform::shell_execute_error_text(failure.code) + code;
}

std::string start_error(const std::string& installer, const platform::ShellFailure& failure,
                        StartStage stage = StartStage::LookUp) {
    return "the installer " + installer + " could not be started: " + start_failure_text(failure, stage);
}

// The installer's command line with this program's own arguments (without its path).
Result<updater::InstallerLaunch> launch_of(const updater::InstallerFile& installer, InstallMode mode) {
    // Element 0 is this program's path and is dropped; the remaining arguments go to
    // installer_launch.
    auto arguments = platform::current_process_arguments();
    if (!arguments) return fail("cannot read this program's command line: " + platform::os_error_text(arguments.error()));
    if (!arguments->empty()) arguments->erase(arguments->begin());
    // An unset SYSTEMROOT is passed as no value, not as an empty string.
    const char* system_root = std::getenv("SYSTEMROOT");
    return updater::installer_launch(installer, mode, *arguments,
                                     system_root != nullptr ? std::optional<std::string_view>(system_root)
                                                            : std::nullopt);
}

} // namespace

Result<UpdaterConfig> read_updater_config(const nlohmann::ordered_json& section) {
    if (!section.is_object()) return fail("the updater settings are not an object");
    UpdaterConfig config;

    // At least one endpoint is required and each must be a string. The order kept here is the
    // order in which check tries them.
    auto endpoints = section.find("endpoints");
    if (endpoints == section.end() || !endpoints->is_array() || endpoints->empty())
        return fail("the updater settings have no `endpoints` list");
    for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string()) return fail("an updater endpoint is not a text");
        config.endpoints.push_back(endpoint.get<std::string>());
    }

    auto pubkey = section.find("pubkey");
    if (pubkey == section.end() || !pubkey->is_string()) return fail("the updater settings have no `pubkey`");
    config.pubkey = pubkey->get<std::string>();
    // The key is parsed now so a bad key fails at configuration time rather than at install. The
    // parsed key is discarded and only the text is stored.
    if (auto key = updater::read_public_key(config.pubkey); !key) return fail(key.error());

    // When absent, the UpdaterConfig's own value stays.
    if (auto require = section.find("requireSignedVersion"); require != section.end()) {
        if (!require->is_boolean()) return fail("the updater's `requireSignedVersion` is not a boolean");
        config.require_signed_version = require->get<bool>();
    }
    if (auto windows = section.find("windows"); windows != section.end()) {
        if (!windows->is_object()) return fail("the updater's `windows` settings are not an object");
        if (auto mode = windows->find("installMode"); mode != windows->end()) {
            // A non-string mode becomes empty text and falls to the error below, as does any other
            // spelling such as "Passive".
            const std::string text = mode->is_string() ? mode->get<std::string>() : "";
            if (text == "passive") {
                config.install_mode = InstallMode::Passive;
            } else if (text == "basicUi") {
                config.install_mode = InstallMode::BasicUi;
            } else if (text == "quiet") {
                config.install_mode = InstallMode::Quiet;
            } else {
                return fail("the updater's `installMode` is not one of \"passive\", \"basicUi\", \"quiet\"");
            }
        }
    }
    return config;
}

Updater::Updater(UpdaterConfig config, platform::Version current_version, UpdaterOptions options)
    : config_(std::move(config)), current_version_(std::move(current_version)), options_(options) {}

Result<std::optional<Update>> Updater::check() const {
    const std::string current = current_version_.to_string();
    const updater::EndpointValues values{current, std::string(kUpdateTarget), std::string(kUpdateArch),
                                         std::string(kUpdateBundleType)};
    // The key under "platforms" in the manifest: target "windows" with arch "x86_64" gives
    // "windows-x86_64".
    const std::string platform_key = std::string(kUpdateTarget) + "-" + std::string(kUpdateArch);
    // Each failed endpoint replaces this, so when all fail only the last endpoint's error is
    // returned.
    std::string last_error = "the updater settings have no endpoint";

    for (const auto& endpoint : config_.endpoints) {
        // Placeholders are filled before the address is checked, so a template that becomes
        // invalid after substitution is skipped like a failed request.
        auto address = web_address(updater::replace_placeholders(endpoint, values), "the update endpoint");
        if (!address) {
            last_error = address.error();
            continue;
        }
        updater::HttpRequest request;
        request.url = *address;
        request.headers = {"Accept: application/json"};
        // The manifest limits apply here, not the download limits that prepare_install uses.
        request.max_body = options_.max_manifest_bytes;
        request.connect_timeout = options_.connect_timeout;
        request.total_timeout = options_.manifest_timeout;
        request.low_speed_bytes = options_.low_speed_bytes;
        request.low_speed_time = options_.low_speed_time;
        request.what = "the update manifest";
        auto response = updater::http_get(request);
        if (!response) {
            last_error = response.error();
            continue;
        }
        if (!success(response->status)) {
            last_error = "Update manifest request failed with status: " + updater::status_text(response->status);
            continue;
        }
        const std::string_view body(reinterpret_cast<const char*>(response->body.data()), response->body.size());
        auto manifest = updater::read_manifest(body, platform_key);
        if (!manifest) {
            last_error = manifest.error();
            continue;
        }
        // Only a newer version is an update: never the same one, never a downgrade.
        if (!(manifest->version > current_version_)) return std::optional<Update>();

        Update update;
        // The manifest's own text is kept, so it can later be compared with the signed version as
        // text when either side fails to parse.
        update.version = std::move(manifest->version_text);
        update.current_version = current;
        update.download_url = std::move(manifest->url);
        update.signature = std::move(manifest->signature);
        update.notes = std::move(manifest->notes);
        update.date = std::move(manifest->pub_date);
        // The key, the signature requirement, the mode and the limits travel with the update, so
        // installing it needs no Updater.
        update.pubkey = config_.pubkey;
        update.require_signed_version = config_.require_signed_version;
        update.install_mode = config_.install_mode;
        update.options = options_;
        return std::optional<Update>(std::move(update));
    }
    return fail(last_error);
}

Result<Updater> make_updater(const App& app) {
    const auto* settings = app.try_state<UpdaterSection>();
    // Null when UpdaterService::initialize has not run for this app.
    if (settings == nullptr) return fail("the update service is not registered");
    if (!settings->section) return fail("the configuration has no updater settings");
    auto config = read_updater_config(*settings->section);
    if (!config) return fail(config.error());
    return Updater(std::move(*config), app.package_info().version, settings->options);
}

Result<PreparedInstall> prepare_install(const Update& update) {
    // A signature that cannot be valid whatever the bytes (unreadable, another key, another
    // version) ends the install before anything is downloaded.
    std::optional<std::string_view> version;
    // With the requirement off, no version is passed and the version in the trusted comment is
    // ignored.
    if (update.require_signed_version) version = update.version;
    auto signature = updater::read_release_signature(update.pubkey, update.signature, version);
    if (!signature) return fail(signature.error());

    updater::HttpRequest request;
    request.url = update.download_url;
    request.headers = {"Accept: application/octet-stream"};
    request.max_body = update.options.max_payload_bytes;
    request.connect_timeout = update.options.connect_timeout;
    request.total_timeout = update.options.download_timeout;
    request.low_speed_bytes = update.options.download_low_speed_bytes;
    request.low_speed_time = update.options.download_low_speed_time;
    request.what = "the update";
    // The whole body is held in memory, bounded by max_payload_bytes.
    auto response = updater::http_get(request);
    if (!response) return fail(response.error());
    if (!success(response->status))
        return fail("Download request failed with status: " + updater::status_text(response->status));

    // The bytes are verified before the folder is created, so a failed check leaves nothing on
    // disk.
    if (auto verified = updater::verify_signature(signature->key, signature->signature, response->body); !verified)
        return fail(verified.error());

    auto folder = updater::PrivateFolder::create();
    if (!folder) return fail(folder.error());
    // Written with the update's limits; installer_can_start passes default options instead.
    auto installer = updater::write_installer(response->body, folder->path(), update.options);
    if (!installer) return fail(installer.error());
    return PreparedInstall{std::move(*folder), std::move(*installer)};
}

Result<void> installer_can_start(InstallMode mode) {
    auto folder = updater::PrivateFolder::create();
    if (!folder) return fail(folder.error());
    // A stand-in of each kind, written as a real installer would be, opened the way the start will.
    constexpr std::uint8_t kExecutable[] = {'M', 'Z'};
    constexpr std::uint8_t kPackage[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    // One payload for each installer kind, each paired with the label used in the error text.
    const std::pair<std::span<const std::uint8_t>, std::string_view> kinds[] = {
        {kExecutable, "for .exe installers"}, {kPackage, "for .msi packages"}};
    std::string why;
    for (const auto& [payload, kind] : kinds) {
        // Each payload is written into the same folder and resolved exactly as
        // download_and_install will resolve it, but it is never started.
        auto installer = updater::write_installer(payload, folder->path(), {});
        if (!installer) return fail(installer.error());
        auto launch = launch_of(*installer, mode);
        if (!launch) return fail(launch.error());
        auto command = platform::resolve_shell_command("open", launch->program, launch->parameters, "");
        // The first kind that resolves is enough. An error is returned only when both fail.
        if (command) return {};
        // Builds text such as "for .exe installers, P: reason; for .msi packages, reason". The
        // program is named only when it is not the installer itself.
        why += (why.empty() ? "" : "; ") + std::string(kind) + ", ";
        if (launch->program != installer->path) why += launch->program + ": ";
        why += start_failure_text(command.error());
    }
    return fail("no program here can start the update's installer: " + why);
}

// Never returns after a successful start, so any string it returns is an error.
std::string download_and_install(const App& app, const Update& update) {
    auto prepared = prepare_install(update);
    if (!prepared) return prepared.error();
    auto launch = launch_of(prepared->installer, update.install_mode);
    if (!launch) return launch.error();

    // The installer is started before the clean-up: only a real start tells whether it runs, and
    // the clean-up, which destroys the windows, cannot be undone. A start that fails leaves the
    // program as it was.
    auto command = platform::resolve_shell_command("open", launch->program, launch->parameters, "");
    // A resolution failure happens before anything starts and is reported at the look-up stage.
    if (!command) return start_error(launch->program, command.error());
    const std::intptr_t started = platform::start_shell_command(*command);
    // A returned value of 32 or less is taken as a failure code, not a started process.
    if (started <= 32) {
        platform::ShellFailure failure{started, {}};
        // When the command runs a program other than the installer, that program is named in the
        // message.
        if (command->argv.front() != launch->program) failure.program = command->argv.front();
        return start_error(launch->program, failure, StartStage::Exec);
    }
    // The folder is kept only after a successful start, so the running installer keeps its files.
    // initialize's leftover removal clears such folders on a later start.
    prepared->folder.keep();
    app.clean_up_before_exit();
    exit_process(0);
}

// The leftover removal's result is ignored, so a folder that cannot be removed never stops
// start-up. The settings are then stored as app state for make_updater.
Result<void> UpdaterService::initialize(App& app) {
    // The folders that earlier installs had to leave to their installers, once nothing uses them.
    // Only folders older than this start: this process has made none yet.
    (void)updater::remove_leftover_install_folders(updater::install_folder_base(), std::chrono::system_clock::now());

    UpdaterSection settings;
    settings.options = options_;
    const auto& plugins = app.config().plugins;
    // Without an "updater" plugin entry the state is still registered, so make_updater reports
    // missing settings rather than an unregistered service.
    if (auto found = plugins.find("updater"); found != plugins.end()) settings.section = found->second;
    app.manage(std::move(settings));
    return {};
}

} // namespace shell
