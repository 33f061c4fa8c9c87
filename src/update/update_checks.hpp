// Update checks: at start, every 30 minutes, from the tray and from the page; the install prompt
// and the tray's result dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "shell/app.hpp"
#include "shell/dialog.hpp"
#include "shell/runtime/task.hpp"
#include "shell/updater/update.hpp"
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

// The periodic check thread's body: waits the build's interval (1800 seconds), runs a quiet check
// to its end, and again, forever.
[[noreturn]] void periodic_update_loop(shell::App app);

inline constexpr std::string_view kInstallButton = "설치";
inline constexpr std::string_view kLaterButton = "나중에";
inline constexpr std::string_view kCheckFailedPrefix = "업데이트 확인 실패: ";
// The diagnostic line of a check that found a release no installer here could start.
inline constexpr std::string_view kNoInstallerPrefix = "업데이트 설치 불가: ";

// The install prompt for a found version.
shell::MessageDialog install_prompt(std::string_view version);

// The result dialog for a status: none for "idle", "checking" and "available".
std::optional<shell::MessageDialog> update_result_dialog(const UpdateStatus& status, std::string_view current_version);

// Hands the result dialog for `status` to the dialog service (nothing for the states without one);
// a dialog that cannot be handed over is dropped.
void show_update_result_dialog(const shell::App& app, const UpdateStatus& status);

// The install prompt's answer: accepted starts the install task; declined changes nothing.
void on_update_answer(const shell::App& app, bool accepted);

// What a check does beyond the update state, so that its flow can run without the application:
// ask the update service (a blocking call, run on the runtime's blocking pool), and show the
// install prompt or the result dialog (hand-overs that do not wait for the user). Before a prompt,
// `installer_ready` (when set) says whether an installer could be started here at all; when it
// could not, the prompt is not shown and one diagnostic line says why.
struct CheckEffects {
    std::function<shell::Result<std::optional<shell::Update>>()> ask_service;
    std::function<void(const UpdateStatus&)> show_prompt;
    std::function<void(const UpdateStatus&)> show_result;
    std::function<shell::Result<void>(shell::InstallMode)> installer_ready;
};

// The check itself, as check_for_update runs it with the application's effects.
shell::Task<UpdateStatus> run_check(UpdateState state, CheckSource source, CheckEffects effects);

} // namespace quorvelane_desktop::update
