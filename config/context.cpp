#include "config/context.hpp"

#include "build_values.hpp"
#include "config/default_icon.hpp"
#include "config/permissions.hpp"

namespace quorvelane_desktop::config {

namespace {

shell::Result<platform::Url> parse_address(std::string_view what, std::string_view text) {
    auto url = platform::Url::parse(text);
    if (!url) return shell::fail("the " + std::string(what) + " \"" + std::string(text) + "\" is not a URL: " +
                                 url.error().message);
    return *url;
}

// The front-end address: an http(s) address, which must parse, or else a local folder.
shell::Result<std::optional<shell::FrontendDist>> frontend_dist() {
    if (!build::kHasFrontend) return std::nullopt;
    std::string_view text = build::kFrontend;
    if (text.starts_with("http://") || text.starts_with("https://")) {
        auto url = parse_address("front-end address", text);
        if (!url) return shell::fail(url.error());
        return shell::FrontendDist{*url};
    }
    return shell::FrontendDist{shell::FrontendDist::Folder{std::string(text)}};
}

shell::WindowConfig main_window_definition() {
    shell::WindowConfig window;
    window.label = "main";
    window.title = build::kProductName;
    window.width = 1200.0;
    window.height = 820.0;
    window.min_width = 720.0;
    window.min_height = 560.0;
    window.create = false;
    window.center = true;
    window.visible = false;
    window.drag_drop_enabled = false;
    return window;
}

nlohmann::ordered_json updater_section() {
    nlohmann::ordered_json updater;
    updater["endpoints"] = nlohmann::ordered_json::array({build::kUpdateEndpoint});
    updater["pubkey"] = build::kUpdatePublicKey;
    updater["requireSignedVersion"] = true;
    updater["windows"] = {{"installMode", "passive"}};
    return updater;
}

} // namespace

std::string_view production_web_origin() { return build::kProductionOrigin; }

std::chrono::seconds update_check_interval() { return std::chrono::seconds(build::kUpdateCheckIntervalSeconds); }

shell::UpdaterOptions updater_options() {
    shell::UpdaterOptions options;
    if (build::kDownloadLimits[0] > 0) {
        options.download_low_speed_bytes = static_cast<long>(build::kDownloadLimits[0]);
        options.download_low_speed_time = std::chrono::seconds(build::kDownloadLimits[1]);
        options.download_timeout = std::chrono::seconds(build::kDownloadLimits[2]);
    }
    return options;
}

const platform::Origin& production_origin() {
    // The build has checked the value with the same reader; an opaque origin equals nothing.
    static const platform::Origin origin = platform::parse_http_origin(build::kProductionOrigin).value_or(platform::Origin{});
    return origin;
}

shell::Result<shell::Context> build_application_context(std::unique_ptr<shell::EmbeddedAssets> assets) {
    shell::AppConfig config;
    config.product_name = build::kProductName;
    config.version = std::string(kVersion);
    config.identifier = build::kIdentifier;

    if (build::kHasWindow) config.app.windows.push_back(main_window_definition());

    auto dev_url = parse_address("development address", build::kDevUrl);
    if (!dev_url) return shell::fail(dev_url.error());
    config.build.dev_url = *dev_url;
    auto frontend = frontend_dist();
    if (!frontend) return shell::fail(frontend.error());
    config.build.frontend_dist = *frontend;

    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    config.plugins.emplace("updater", updater_section());

    shell::Context context;
    context.config = std::move(config);
    context.assets = std::move(assets);
    context.default_window_icon = load_default_window_icon();
    context.render_default_window_icon = load_default_window_icon;

    auto version = platform::Version::parse(kVersion);
    if (!version) return shell::fail("the version \"" + std::string(kVersion) + "\" does not parse: " + version.error());
    context.package_info = shell::PackageInfo{build::kPackageName, *version, "", "", std::string(kSourcePackageName)};

    auto permissions = build_permission_data(production_web_origin(), dev_url->origin().ascii_serialization());
    if (!permissions) return shell::fail(permissions.error());
    context.permissions = std::move(*permissions);
    return context;
}

} // namespace quorvelane_desktop::config
