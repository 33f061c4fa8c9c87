/*
 * Turns the flavour's build values into the shell's application context. It parses the development
 * and front-end addresses, defines the main window, fills the updater plugin section, attaches the
 * assets and the default icon, parses the version, and builds the permission data from the
 * production origin and the development address's origin. Every parse failure becomes a message
 * that names the address or version text. build_application_context returns at the first failure,
 * with no partial context.
 */
#include "config/context.hpp"

#include "build_values.hpp"
#include "config/default_icon.hpp"
#include "config/permissions.hpp"

namespace quorvelane_desktop::config {

namespace {

// Failures read like: the development address "x" is not a URL: <the parser's message>.
shell::Result<platform::Url> parse_address(std::string_view what, std::string_view text) {
    auto url = platform::Url::parse(text);
    if (!url) return shell::fail("the " + std::string(what) + " \"" + std::string(text) + "\" is not a URL: " +
                                 url.error().message);
    return *url;
}

// The front-end address: an http(s) address, which must parse, or else a local folder.
shell::Result<std::optional<shell::FrontendDist>> frontend_dist(const app::BuildValues& values) {
    // Without a front end the result is a successful empty optional, not an error.
    if (!values.has_frontend) return std::nullopt;
    std::string_view text = values.frontend;
    // Only these exact lowercase prefixes decide the kind. Any other text, such as a relative
    // path, becomes a folder, and nothing checks that the folder exists.
    if (text.starts_with("http://") || text.starts_with("https://")) {
        auto url = parse_address("front-end address", text);
        if (!url) return shell::fail(url.error());
        return shell::FrontendDist{*url};
    }
    return shell::FrontendDist{shell::FrontendDist::Folder{std::string(text)}};
}

// The window is only defined here. Both create and visible are false, and its minimum size is
// smaller than its default size.
shell::WindowConfig main_window_definition(std::string_view title) {
    shell::WindowConfig window;
    window.label = "main";
    window.title = title;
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

nlohmann::ordered_json updater_section(const app::BuildValues& values) {
    nlohmann::ordered_json updater;
    updater["endpoints"] = nlohmann::ordered_json::array({values.update_endpoint});
    updater["pubkey"] = values.update_public_key;
    updater["requireSignedVersion"] = true;
    updater["windows"] = {{"installMode", "passive"}};
    return updater;
}

} // namespace

const app::BuildValues& build_values() {
    // A function-local static is initialised once, on the first call. Element 0 of the download
    // limits is taken as is; elements 1 and 2 become seconds.
    static const app::BuildValues values{
        .identifier = build::kIdentifier,
        .product_name = build::kProductName,
        .package_name = build::kPackageName,
        .has_frontend = build::kHasFrontend,
        .frontend = build::kFrontend,
        .dev_url = build::kDevUrl,
        .production_origin = build::kProductionOrigin,
        .update_endpoint = build::kUpdateEndpoint,
        .update_public_key = build::kUpdatePublicKey,
        .update_check_interval = std::chrono::seconds(build::kUpdateCheckIntervalSeconds),
        .download_limits = {build::kDownloadLimits[0], std::chrono::seconds(build::kDownloadLimits[1]),
                            std::chrono::seconds(build::kDownloadLimits[2])},
        .has_window = build::kHasWindow,
    };
    return values;
}

shell::Result<shell::Context> build_application_context(const app::BuildValues& values,
                                                        std::unique_ptr<shell::EmbeddedAssets> assets) {
    shell::AppConfig config;
    config.product_name = values.product_name;
    config.version = std::string(kVersion);
    config.identifier = values.identifier;

    // Without a window, the window list stays empty.
    if (values.has_window) config.app.windows.push_back(main_window_definition(values.product_name));

    // The development address must parse even when the front end is a folder, because its origin
    // feeds the permissions below.
    auto dev_url = parse_address("development address", values.dev_url);
    if (!dev_url) return shell::fail(dev_url.error());
    config.build.dev_url = *dev_url;
    auto frontend = frontend_dist(values);
    if (!frontend) return shell::fail(frontend.error());
    config.build.frontend_dist = *frontend;

    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    config.plugins.emplace("updater", updater_section(values));

    shell::Context context;
    context.config = std::move(config);
    context.assets = std::move(assets);
    context.default_window_icon = load_default_window_icon();
    // Both the icon loaded now and the loader are kept, so the shell can render the icon again
    // later. A failed load gives no icon instead of failing the context.
    context.render_default_window_icon = load_default_window_icon;

    auto version = platform::Version::parse(kVersion);
    if (!version) return shell::fail("the version \"" + std::string(kVersion) + "\" does not parse: " + version.error());
    context.package_info = shell::PackageInfo{std::string(values.package_name), *version, "", "", std::string(kSourcePackageName)};

    auto permissions = build_permission_data(values.production_origin, dev_url->origin().ascii_serialization());
    if (!permissions) return shell::fail(permissions.error());
    context.permissions = std::move(*permissions);
    return context;
}

} // namespace quorvelane_desktop::config
