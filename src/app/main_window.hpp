// The main window: the one web-view window labelled "main".
#pragma once

#include <optional>

#include "shell/window.hpp"

namespace quorvelane_desktop::app {

inline constexpr std::string_view kMainLabel = "main";

struct MainWindow {
    shell::Window window;
    shell::Webview webview;
};

// The window holding the web view labelled "main", when every web view in it carries the window's
// label. Creates nothing and never fails. Main thread only.
std::optional<MainWindow> main_window(const shell::App& app);

// Restores, shows and focuses the main window; writes one line when a step fails. Does nothing
// when there is no main window. Main thread only.
void show_main_window(const shell::App& app);

} // namespace quorvelane_desktop::app
