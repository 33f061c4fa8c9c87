// Link routing: what stays in the web view, what goes to the system's default program and what is
// refused. No second window is ever opened.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/url.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"

namespace quorvelane_desktop::web {

enum class LinkRoute : std::uint8_t { Stay, OpenOutside, Block };

LinkRoute classify_navigation(const platform::Url& home, const platform::Url& address);

// The main window's navigation hook, for navigations of its main frame only: true lets the
// navigation proceed. The shell cancels a main-frame navigation that `classify_navigation` does
// not keep in the window before it sends a request, then hands it here to be opened outside.
bool route_navigation(const platform::Url& home, const platform::Url& address);

// The main window's new-window hook: a same-origin address loads in the main window, an outside
// one goes to the default program, and no new window opens in any case.
shell::NewWindowResponse route_new_window(const shell::App& app, const platform::Url& home,
                                          const platform::Url& address, const shell::NewWindowFeatures& features);

// Opens an address with the system's default program without waiting for it; a failure is only
// reported, by its category.
void open_external(std::string_view address);

} // namespace quorvelane_desktop::web
