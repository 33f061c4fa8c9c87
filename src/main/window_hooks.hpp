// The main window's hooks: closing hides it, and each finished page load tries the pending
// conversation.
#pragma once

#include "shell/window.hpp"

namespace quorvelane_desktop::main {

// Turns every close request into hiding; other events change nothing.
void on_main_window_event(const shell::Window& window, const shell::WindowEvent& event);

void on_main_page_load(const shell::Webview& webview, const shell::PageLoadEvent& event);

} // namespace quorvelane_desktop::main
