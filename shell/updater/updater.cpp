#include "shell/updater/updater.hpp"

#include <cstdlib>

#include "platform/process.hpp"
#include "platform/shell_execute.hpp"
#include "platform/system_error.hpp"
#include "platform/url.hpp"
#include "shell/fatal.hpp"
#include "shell/updater/http.hpp"
#include "shell/updater/manifest.hpp"
#include "shell/updater/signature.hpp"

namespace shell {

namespace {

// What the service took from the configuration when the application was built.
struct UpdaterSection {
    std::optional<nlohmann::ordered_json> section;
};

bool success(long status) { return status >= 200 && status < 300; }

Result<std::string> web_address(const std::string& text, std::string_view what) {
    auto url = platform::Url::parse(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https"))
        return fail(std::string(what) + " \"" + text + "\" is not an http or https address");
    return url->serialize();
}

std::string start_error(const std::string& program, std::intptr_t code) {
    return "the installer " + program + " could not be started: " + platform::shell_execute_error_text(code) +
           " (code " + std::to_string(code) + ")";
}

} // namespace

Result<UpdaterConfig> read_updater_config(const nlohmann::ordered_json& section) {
    if (!section.is_object()) return fail("the updater settings are not an object");
    UpdaterConfig config;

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
    if (auto key = updater::read_public_key(config.pubkey); !key) return fail(key.error());

    if (auto require = section.find("requireSignedVersion"); require != section.end()) {
        if (!require->is_boolean()) return fail("the updater's `requireSignedVersion` is not a boolean");
        config.require_signed_version = require->get<bool>();
    }
    if (auto windows = section.find("windows"); windows != section.end()) {
        if (!windows->is_object()) return fail("the updater's `windows` settings are not an object");
        if (auto mode = windows->find("installMode"); mode != windows->end()) {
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
    const std::string platform_key = std::string(kUpdateTarget) + "-" + std::string(kUpdateArch);
    std::string last_error = "the updater settings have no endpoint";

    for (const auto& endpoint : config_.endpoints) {
        auto address = web_address(updater::replace_placeholders(endpoint, values), "the update endpoint");
        if (!address) {
            last_error = address.error();
            continue;
        }
        updater::HttpRequest request;
        request.url = *address;
        request.headers = {"Accept: application/json"};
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
        update.version = std::move(manifest->version_text);
        update.current_version = current;
        update.download_url = std::move(manifest->url);
        update.signature = std::move(manifest->signature);
        update.notes = std::move(manifest->notes);
        update.date = std::move(manifest->pub_date);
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
    if (settings == nullptr) return fail("the update service is not registered");
    if (!settings->section) return fail("the configuration has no updater settings");
    auto config = read_updater_config(*settings->section);
    if (!config) return fail(config.error());
    return Updater(std::move(*config), app.package_info().version);
}

Result<PreparedInstall> prepare_install(const Update& update) {
    updater::HttpRequest request;
    request.url = update.download_url;
    request.headers = {"Accept: application/octet-stream"};
    request.max_body = update.options.max_payload_bytes;
    request.connect_timeout = update.options.connect_timeout;
    request.total_timeout = update.options.download_timeout;
    request.low_speed_bytes = update.options.low_speed_bytes;
    request.low_speed_time = update.options.low_speed_time;
    request.what = "the update";
    auto response = updater::http_get(request);
    if (!response) return fail(response.error());
    if (!success(response->status))
        return fail("Download request failed with status: " + updater::status_text(response->status));

    std::optional<std::string_view> version;
    if (update.require_signed_version) version = update.version;
    if (auto verified = updater::verify_release(update.pubkey, update.signature, response->body, version); !verified)
        return fail(verified.error());

    auto folder = updater::PrivateFolder::create();
    if (!folder) return fail(folder.error());
    auto installer = updater::write_installer(response->body, folder->path(), update.options);
    if (!installer) return fail(installer.error());
    return PreparedInstall{std::move(*folder), std::move(*installer)};
}

std::string download_and_install(const App& app, const Update& update) {
    auto prepared = prepare_install(update);
    if (!prepared) return prepared.error();

    auto arguments = platform::current_process_arguments();
    if (!arguments) return "cannot read this program's command line: " + platform::os_error_text(arguments.error());
    if (!arguments->empty()) arguments->erase(arguments->begin());
    const char* system_root = std::getenv("SYSTEMROOT");
    const auto launch = updater::installer_launch(
        prepared->installer, update.install_mode, *arguments,
        system_root != nullptr ? std::optional<std::string_view>(system_root) : std::nullopt);

    // A missing association fails here, while the windows are still there.
    if (auto command = platform::find_shell_command("open", launch.program, launch.parameters, ""); !command)
        return start_error(launch.program, command.error());
    app.clean_up_before_exit();
    const std::intptr_t started = platform::shell_execute("open", launch.program, launch.parameters, "", platform::kShow);
    if (started > 32) {
        prepared->folder.keep();
        exit_process(0);
    }
    return start_error(launch.program, started);
}

Result<void> UpdaterService::initialize(App& app) {
    UpdaterSection settings;
    const auto& plugins = app.config().plugins;
    if (auto found = plugins.find("updater"); found != plugins.end()) settings.section = found->second;
    app.manage(std::move(settings));
    return {};
}

} // namespace shell
