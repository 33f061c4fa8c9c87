// The home address and the origin rules that guard everything the program offers the page.
#pragma once

#include <string_view>

#include "platform/base/url.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

namespace quorvelane_desktop::web {

// The home address of the web app: the configured front-end address, stored once by the setup
// hook and never changed.
struct Home {
    platform::Url url;
};

// The refusal of a command called from a page that is not on the home origin.
inline constexpr std::string_view kNotAppOrigin = "앱 웹에서만 부를 수 있습니다.";

// Origin equality: scheme, host and port; a "blob" address takes the origin of the address in
// its path; an opaque origin equals nothing.
bool same_origin(const platform::Url& a, const platform::Url& b);

// Whether the home address is on the given production web origin.
bool is_production_origin(const platform::Url& home, const platform::Origin& production_origin);

// The guard every command body runs first: the calling web view's current top-level address must
// be on the home origin. From a worker thread the address is read through the main thread.
shell::Result<void> ensure_app_origin(const shell::Webview& webview);

} // namespace quorvelane_desktop::web
