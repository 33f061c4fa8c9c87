// The tray icon and its menu: where the user brings the hidden main window back, asks for an
// update check and quits the program.
#pragma once

#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/result.hpp"
#include "shell/tray.hpp"

namespace quorvelane_desktop::main {

inline constexpr std::string_view kTrayIconId = "main";
inline constexpr std::string_view kShowItem = "show";
inline constexpr std::string_view kCheckUpdateItem = "check-update";
inline constexpr std::string_view kQuitItem = "quit";
inline constexpr std::string_view kCheckUpdateText = "업데이트 확인…";
inline constexpr std::string_view kQuitText = "종료";

// The configured product name, or the package name when none is configured.
std::string display_name(const shell::AppConfig& config, const shell::PackageInfo& package);
// The first item's text: the display name followed by " 열기".
std::string show_item_text(std::string_view display_name);

// What an icon event or a chosen menu item leads to.
enum class TrayAction : std::uint8_t { Nothing, ShowMainWindow, CheckForUpdate, Quit };
// Only the left button's release shows the main window.
TrayAction tray_icon_action(const shell::TrayIconEvent& event);
// Ids compare whole and case-sensitively.
TrayAction tray_menu_action(std::string_view id);

// Creates the menu and the tray icon and installs the menu-event handler, on the main thread.
// Fails with the tray's error for the menu, for the first entry that could not be made or added,
// or for the icon.
shell::Result<void> setup_tray(shell::App& app);
// The same steps on a given tray.
shell::Result<void> setup_tray(const shell::AppConfig& config, const shell::PackageInfo& package, shell::Tray& tray);

// The icon's event handler and the application's menu-event handler. Main thread.
void on_tray_icon(const shell::TrayIcon& icon, const shell::TrayIconEvent& event);
void on_tray_menu(const shell::App& app, const shell::MenuEvent& event);

} // namespace quorvelane_desktop::main
