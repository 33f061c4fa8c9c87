/*
 * Builds the tray menu and icon and maps tray and menu events to actions. setup_tray creates all
 * four entries first, then the menu, then appends each entry while keeping only the first error.
 * This way a failed entry does not stop later entries from being added before setup fails.
 * tray_icon_action and tray_menu_action decide what an event leads to. The two handlers only carry
 * that out: showing the main window, spawning an update check, or exiting with code 0.
 */
#include "src/main/tray.hpp"

#include <array>
#include <optional>

#include "shell/runtime/runtime.hpp"
#include "src/app/main_window.hpp"
#include "src/main/tray_image.hpp"
#include "src/update/update_checks.hpp"

namespace quorvelane_desktop::main {

std::string display_name(const shell::AppConfig& config, const shell::PackageInfo& package) {
    // A configured product name that is empty is still used as is; only an absent one falls back
    // to the package name.
    return config.product_name ? *config.product_name : package.name;
}

std::string show_item_text(std::string_view display_name) { return std::string(display_name) + " 열기"; }

TrayAction tray_icon_action(const shell::TrayIconEvent& event) {
    // Any other event kind, another button, or the press itself gives Nothing, so the window is
    // shown once per left click.
    const bool left_release = event.kind == shell::TrayIconEvent::Kind::Click &&
                              event.button == shell::TrayIconEvent::Button::Left &&
                              event.button_state == shell::TrayIconEvent::ButtonState::Up;
    return left_release ? TrayAction::ShowMainWindow : TrayAction::Nothing;
}

TrayAction tray_menu_action(std::string_view id) {
    if (id == kShowItem) return TrayAction::ShowMainWindow;
    if (id == kCheckUpdateItem) return TrayAction::CheckForUpdate;
    if (id == kQuitItem) return TrayAction::Quit;
    return TrayAction::Nothing;
}

shell::Result<void> setup_tray(shell::App& app) { return setup_tray(app.config(), app.package_info(), shell::tray(app)); }

shell::Result<void> setup_tray(const shell::AppConfig& config, const shell::PackageInfo& package, shell::Tray& tray) {
    const std::string name = display_name(config, package);

    // Every entry is made, in menu order, before any failure is looked at.
    std::array<shell::Result<shell::MenuEntry>, 4> entries = {
        tray.menu_item(std::string(kShowItem), show_item_text(name)),
        tray.menu_item(std::string(kCheckUpdateItem), std::string(kCheckUpdateText)),
        tray.separator(),
        tray.menu_item(std::string(kQuitItem), std::string(kQuitText)),
    };
    auto menu = tray.menu();
    // The menu is needed before any entry can be appended, so its failure is returned first, even
    // when an entry also failed.
    if (!menu) return shell::fail(menu.error());
    std::optional<std::string> first_failure;
    for (auto& entry : entries) {
        if (!entry) {
            if (!first_failure) first_failure = entry.error();
            continue;
        }
        if (auto added = tray.append(*menu, std::move(*entry)); !added && !first_failure) first_failure = added.error();
    }
    if (first_failure) return shell::fail(std::move(*first_failure));

    shell::TrayIconOptions options;
    options.id = std::string(kTrayIconId);
    options.image = tray_image();
    options.tooltip = name;
    options.menu = std::move(*menu);
    // A left click does not open the menu; tray_icon_action turns that click into showing the
    // window instead.
    options.menu_on_left_click = false;
    options.on_event = on_tray_icon;
    if (auto icon = tray.tray_icon(std::move(options)); !icon) return shell::fail(icon.error());

    tray.on_menu_event(on_tray_menu);
    return {};
}

void on_tray_icon(const shell::TrayIcon& icon, const shell::TrayIconEvent& event) {
    if (tray_icon_action(event) == TrayAction::ShowMainWindow) app::show_main_window(icon.app());
}

void on_tray_menu(const shell::App& app, const shell::MenuEvent& event) {
    switch (tray_menu_action(event.id)) {
    case TrayAction::ShowMainWindow: app::show_main_window(app); break;
    case TrayAction::CheckForUpdate:
        // Nobody waits for the check: it reports to the user itself.
        (void)shell::runtime().spawn(update::check_for_update(app, update::CheckSource::Tray));
        break;
    case TrayAction::Quit: app.exit(0); break;
    case TrayAction::Nothing: break;
    }
}

} // namespace quorvelane_desktop::main
