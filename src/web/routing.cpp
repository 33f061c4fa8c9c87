/*
 * Sorts an address into staying, opening outside or blocked, then acts on that for the navigation
 * and new-window hooks. Both hooks use classify_navigation, so one rule decides for each.
 */
#include "src/web/routing.hpp"

#include "platform/desktop/launcher.hpp"
#include "shell/diagnostics.hpp"
#include "src/app/main_window.hpp"
#include "src/web/home.hpp"

namespace quorvelane_desktop::web {

LinkRoute classify_navigation(const platform::Url& home, const platform::Url& address) {
    if (same_origin(home, address)) return LinkRoute::Stay;
    std::string_view scheme = address.scheme();
    // These schemes stay even when their address is not on the home origin.
    if (scheme == "about" || scheme == "blob" || scheme == "data") return LinkRoute::Stay;
    if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel")
        return LinkRoute::OpenOutside;
    // Any other scheme, such as "file", is refused without opening anything.
    return LinkRoute::Block;
}

bool route_navigation(const platform::Url& home, const platform::Url& address) {
    switch (classify_navigation(home, address)) {
    case LinkRoute::Stay: return true;
    // Returning false cancels the in-window navigation once the default program has the address.
    case LinkRoute::OpenOutside: open_external(address.serialize()); return false;
    case LinkRoute::Block: return false;
    }
    return false;
}

shell::NewWindowResponse route_new_window(const shell::App& app, const platform::Url& home,
                                          const platform::Url& address, const shell::NewWindowFeatures&) {
    switch (classify_navigation(home, address)) {
    case LinkRoute::OpenOutside: open_external(address.serialize()); break;
    case LinkRoute::Block: break;
    case LinkRoute::Stay:
        // Stay also covers "about", "blob" and "data" addresses of another origin; for a new
        // window these are dropped, and only a home-origin address loads in the main window.
        if (!same_origin(home, address)) break;
        if (auto window = app::main_window(app)) {
            if (auto navigated = window->webview.navigate(address); !navigated)
                shell::report("앱 창에서 링크를 열지 못했다: ", navigated.error());
        }
        break;
    }
    // Deny in every case, even after loading the address in the main window.
    return shell::NewWindowResponse::Deny;
}

void open_external(std::string_view address) {
    if (auto opened = platform::open_with_default_program(address); !opened)
        shell::report("기본 앱으로 링크를 열지 못했다: ", platform::describe(opened.error()));
}

} // namespace quorvelane_desktop::web
