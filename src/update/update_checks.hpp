// Update checks: at start, every 30 minutes, from the tray and from the page; the install prompt
// and the tray's result dialog.
#pragma once

#include <cstdint>

#include "shell/app.hpp"
#include "shell/runtime.hpp"
#include "src/update/update_state.hpp"

namespace quorvelane_desktop::update {

// What follows a check: nothing (periodic and page checks), the install prompt (start-up), or the
// install prompt or the result dialog (tray).
enum class CheckSource : std::uint8_t { Quiet = 0, Startup = 1, Tray = 2 };

// Runs one check, serialised with every other check by the state's check lock, and returns a copy
// of the status taken when it has finished. Never fails: a failure ends in "failed".
shell::Task<UpdateStatus> check_for_update(shell::App app, CheckSource source);

// The setup hook's last step: on the production origin only, "idle", the start-up check and the
// periodic check thread. Main thread.
void start_update_checks(const shell::App& app);

} // namespace quorvelane_desktop::update
