/*
 * Builds the main window and wires its hooks during application setup. setup_app fails early when
 * the build config has no URL frontend or no window definition. It then builds the window from the
 * first definition, with the page-contract script, navigation and new-window routing, and the
 * page-load hook. Once the window exists, it stores the home address and attaches close handling.
 * It then sets up the tray, where a failure aborts setup, and registers notification activation,
 * where a failure is only reported. Finally it applies the autostart default, shows the window for
 * a normal start, and starts update checks.
 */
#include "src/main/setup.hpp"

#include <nlohmann/json.hpp>

#include "shell/diagnostics.hpp"
#include "src/main/autostart.hpp"
#include "src/app/main_window.hpp"
#include "src/main/tray.hpp"
#include "src/main/window_hooks.hpp"
#include "src/notifications/registration.hpp"
#include "src/update/update_checks.hpp"
#include "src/web/home.hpp"
#include "src/web/routing.hpp"

namespace quorvelane_desktop::main {

namespace {

// The version of the page contract, not the program's version.
constexpr int kPageContractVersion = 1;

} // namespace

std::string initialization_script(const platform::Url& home) {
    // The origin is JSON-encoded so it enters the script as a quoted JavaScript string literal.
    // With the replace handler, invalid UTF-8 becomes replacement characters instead of throwing.
    const std::string origin =
        nlohmann::json(home.origin().ascii_serialization()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "if (location.origin === " + origin +
           ") { Object.defineProperty(window, '__QUORVELANE_DESKTOP__', { value: Object.freeze({ version: " +
           std::to_string(kPageContractVersion) + " }) }); }";
}

shell::Result<void> setup_app(LaunchMode mode, shell::App& app) {
    const auto& config = app.config();
    const platform::Url* frontend = nullptr;
    // Only a frontend given as a URL counts; any other variant leaves frontend null and setup
    // fails.
    if (const auto& dist = config.build.frontend_dist) frontend = std::get_if<platform::Url>(&dist->value);
    if (frontend == nullptr) return shell::fail(std::string(kNoHomeAddress));
    const platform::Url home = *frontend;

    if (config.app.windows.empty()) return shell::fail(std::string(kNoWindowDefinition));
    auto builder = shell::WebviewWindowBuilder::from_config(app, config.app.windows.front());
    if (!builder) return shell::fail(builder.error());

    builder->initialization_script_for_main_only(initialization_script(home));
    // Only the main frame's navigations are routed; frames inside the page load as a browser's would.
    builder->on_navigation(
        [home](const platform::Url& address) { return web::classify_navigation(home, address) == web::LinkRoute::Stay; },
        [home](const platform::Url& address) { (void)web::route_navigation(home, address); });
    builder->on_new_window([app, home](const platform::Url& address, const shell::NewWindowFeatures& features) {
        return web::route_new_window(app, home, address, features);
    });
    builder->on_page_load(on_main_page_load);
    auto window = builder->build();
    if (!window) return shell::fail(window.error());

    app.manage(web::Home{home});
    window->on_window_event([window = *window](const shell::WindowEvent& event) { on_main_window_event(window, event); });
    if (auto tray = setup_tray(app); !tray) return shell::fail(tray.error());
    if (auto registered = notifications::register_notification_activation(app); !registered)
        shell::report("알림을 준비하지 못했다: ", registered.error());
    apply_autostart_default(app);
    if (mode == LaunchMode::Normal) app::show_main_window(app);
    update::start_update_checks(app);
    return {};
}

} // namespace quorvelane_desktop::main
