#include "src/update/update_install.hpp"

#include "shell/diagnostics.hpp"
#include "shell/runtime/runtime.hpp"
#include "shell/updater/updater.hpp"
#include "src/update/update_checks.hpp"

namespace quorvelane_desktop::update {

shell::MessageDialog install_error_dialog(std::string_view error) {
    return shell::MessageDialog{std::string(kUpdateTitle), "업데이트를 설치하지 못했습니다.\n" + std::string(error),
                                shell::MessageKind::Error, shell::buttons::Ok{}};
}

shell::Task<std::string> run_install(UpdateState state, std::function<std::string(shell::Update)> install) {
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
    });
    co_return co_await std::move(installing);
}

shell::Task<void> install_update_task(shell::App app) {
    auto installing = install_update(app);
    const std::string error = co_await std::move(installing);
    (void)shell::show_message_dialog(app, install_error_dialog(error), nullptr);
}

} // namespace quorvelane_desktop::update
