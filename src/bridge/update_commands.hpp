// The bodies of the update commands.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/result.hpp"
#include "shell/window.hpp"

namespace quorvelane_desktop::bridge {

// The current update status record, without checking. Main thread; the caller has run the guard.
nlohmann::ordered_json desktop_update_status(const shell::Webview& webview);

} // namespace quorvelane_desktop::bridge
