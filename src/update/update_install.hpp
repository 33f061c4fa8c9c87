// Installing the update that the last check found: from the install prompt (with an error dialog
// when it fails) and from the page.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/dialog.hpp"
#include "shell/runtime/task.hpp"
#include "shell/updater/update.hpp"
#include "src/update/update_state.hpp"

namespace quorvelane_desktop::update {

inline constexpr std::string_view kInstallFailedPrefix = "업데이트 설치 실패: ";

// Moves the status to "installing" and hands the found update to the update service, which
// downloads, verifies and starts the installer and then ends the process. Returns only when it
// refused or failed, with the text that says why.
shell::Task<std::string> install_update(shell::App app);

// The task the accepted install prompt starts: install_update, then the error dialog on failure.
shell::Task<void> install_update_task(shell::App app);

// The error dialog of a failed install started from the prompt.
shell::MessageDialog install_error_dialog(std::string_view error);

// The install itself, as install_update runs it with the update service: `install` is called on
// the runtime's blocking pool with the taken update and returns the failure's text (it does not
// return when the installer has started). Before anything changes, `installer_ready` (when set)
// says whether an installer could be started here at all: when it could not, the install is
// refused with its text and a diagnostic line, and the update stays "available" and kept.
shell::Task<std::string> run_install(UpdateState state, std::function<std::string(shell::Update)> install,
                                     std::function<shell::Result<void>(shell::InstallMode)> installer_ready = {});

} // namespace quorvelane_desktop::update
