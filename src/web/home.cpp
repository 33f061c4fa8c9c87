/*
 * Implements the origin rules by comparing origins through the platform address type. The command
 * guard compares the calling web view's page with the stored Home.
 */
#include "src/web/home.hpp"

namespace quorvelane_desktop::web {

bool same_origin(const platform::Url& a, const platform::Url& b) {
    return a.origin().same_origin_with(b.origin());
}

bool is_production_origin(const platform::Url& home, const platform::Origin& production_origin) {
    return home.origin().same_origin_with(production_origin);
}

shell::Result<void> ensure_app_origin(const shell::Webview& webview) {
    const Home& home = webview.app().state<Home>();
    auto page = webview.url();
    // A web view with no readable address is refused the same way as a foreign page.
    if (!page || !same_origin(home.url, *page)) return shell::fail(std::string(kNotAppOrigin));
    return {};
}

} // namespace quorvelane_desktop::web
