#include "src/update/update_install.hpp"

#include "shell/diagnostics.hpp"
#include "shell/runtime/runtime.hpp"
#include "shell/updater/updater.hpp"

namespace quorvelane_desktop::update {

shell::MessageDialog install_error_dialog(std::string_view error) {
    return shell::MessageDialog{std::string(kUpdateTitle), "업데이트를 설치하지 못했습니다.\n" + std::string(error),
                                shell::MessageKind::Error, shell::buttons::Ok{}};
}

namespace {

// How the kept update would be installed, while the state offers one.
std::optional<shell::InstallMode> offered_install_mode(const UpdateState& state) {
    std::lock_guard status_lock(state.shared().status_mutex);
    if (state.shared().status.state() != UpdateStatus::State::Available) return std::nullopt;
    std::lock_guard pending_lock(state.shared().pending_mutex);
    if (!state.shared().pending_update) return std::nullopt;
    return state.shared().pending_update->install_mode;
}

} // namespace

shell::Task<std::string> run_install(UpdateState state, std::function<std::string(shell::Update)> install,
                                     std::function<shell::Result<void>(shell::InstallMode)> installer_ready) {
    // Nothing is downloaded for an installer that nothing here could start.
    if (installer_ready) {
        if (auto mode = offered_install_mode(state)) {
            if (auto ready = installer_ready(*mode); !ready) {
                shell::report(kInstallFailedPrefix, ready.error());
                co_return ready.error();
            }
        }
    }
    // The state changes before anything slow happens, so a second install or a check that comes
    // meanwhile sees "installing".
    auto taken = begin_install(state);
    if (!taken) co_return taken.error();
    if (!*taken) {
        fail_install(state, std::string(kNoKeptUpdate));
        co_return std::string(kNoKeptUpdate);
    }
    // Awaited through a named handle: GCC 12 mishandles a lambda temporary with moved-in captures
    // inside a co_await expression (freed twice).
    auto job = shell::spawn_blocking([install = std::move(install), update = std::move(**taken)]() { return install(update); });
    auto joined = co_await std::move(job);
    std::string error = joined ? std::move(*joined) : joined.error().message();
    shell::report(kInstallFailedPrefix, error);
    fail_install(state, error);
    co_return error;
}

shell::Task<std::string> install_update(shell::App app) {
    auto installing = run_install(app.state<UpdateState>(), [app](shell::Update update) {
        return shell::download_and_install(app, update);
    }, shell::installer_can_start);
    co_return co_await std::move(installing);
}

shell::Task<void> install_update_task(shell::App app) {
    auto installing = install_update(app);
    const std::string error = co_await std::move(installing);
    (void)shell::show_message_dialog(app, install_error_dialog(error), nullptr);
}

} // namespace quorvelane_desktop::update
