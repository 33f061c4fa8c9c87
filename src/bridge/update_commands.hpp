// The bodies of the update commands.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/result.hpp"
#include "shell/runtime/task.hpp"
#include "shell/window.hpp"

namespace quorvelane_desktop::bridge {

// The current update status record, without checking. Main thread; the caller has run the guard.
nlohmann::ordered_json desktop_update_status(const shell::Webview& webview);

// Runs a quiet check (after any check already running) and answers the status record after it.
// A failed check is answered as the state "failed", not as an error. The caller has run the guard.
shell::Task<shell::Result<nlohmann::ordered_json>> desktop_update_check(shell::Webview webview);

// Installs the update the last check found. Answers only a refusal or a failure: once the
// installer has started the process ends. The caller has run the guard.
shell::Task<shell::Result<nlohmann::ordered_json>> desktop_update_install(shell::Webview webview);

} // namespace quorvelane_desktop::bridge
