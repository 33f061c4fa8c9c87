/*
 * Finds the main window through its web view's label and brings it to the front.
 */
#include "src/app/main_window.hpp"

#include "shell/diagnostics.hpp"

namespace quorvelane_desktop::app {

std::optional<MainWindow> main_window(const shell::App& app) {
    auto webview = app.webview(kMainLabel);
    if (!webview) return std::nullopt;
    shell::Window window = webview->window();
    // Any web view whose label differs from its window's counts as no main window; for example, a
    // window labelled "w" holding the view "main" gives nullopt.
    for (const auto& view : window.webviews())
        if (view.label() != window.label()) return std::nullopt;
    return MainWindow{window, *webview};
}

void show_main_window(const shell::App& app) {
    auto main = main_window(app);
    if (!main) return;
    // Each step only after the one before it succeeded; at most one line.
    auto shown = main->window.unminimize();
    if (shown) shown = main->window.show();
    if (shown) shown = main->window.set_focus();
    if (!shown) shell::report("창을 보이지 못했다: ", shown.error());
}

} // namespace quorvelane_desktop::app
