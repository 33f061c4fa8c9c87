#include "src/main/window_hooks.hpp"

#include "shell/diagnostics.hpp"
#include "shell/tray.hpp"
#include "src/notifications/open_chat.hpp"

namespace quorvelane_desktop::main {

void on_main_window_event(const shell::Window& window, const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
    // The window stays until the event loop has ended, as with the tray's quit item.
    event.prevent_close();
    const shell::App app = window.app();
    if (app && !shell::tray(app).icon_shown()) {
        app.exit(0);
        return;
    }
    if (auto hidden = window.hide(); !hidden) shell::report("창을 숨기지 못했다: ", hidden.error());
}

void on_main_page_load(const shell::Webview& webview, const shell::PageLoadEvent& event) {
    if (event.state == shell::PageLoadState::Finished) notifications::open_pending_chat(webview.app());
}

} // namespace quorvelane_desktop::main
