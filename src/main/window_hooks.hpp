// The main window's hooks: closing hides it to the tray, and each finished page load tries the
// pending conversation.
#pragma once

#include "shell/window.hpp"

namespace quorvelane_desktop::main {

// Turns a close request into hiding while a host shows the tray icon. A hidden window is reached
// only through the icon, so while none shows it, closing ends the program as the tray's quit
// item does. Other events change nothing.
void on_main_window_event(const shell::Window& window, const shell::WindowEvent& event);

void on_main_page_load(const shell::Webview& webview, const shell::PageLoadEvent& event);

} // namespace quorvelane_desktop::main
