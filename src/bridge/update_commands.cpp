/*
 * Adapts update checks and installs to the bridge, taking the application from the calling web
 * view; the status and check commands both answer the same written status record.
 */
#include "src/bridge/update_commands.hpp"

#include "src/update/update_checks.hpp"
#include "src/update/update_install.hpp"
#include "src/update/update_state.hpp"

namespace quorvelane_desktop::bridge {

nlohmann::ordered_json desktop_update_status(const shell::Webview& webview) {
    const shell::App app = webview.app();
    const auto& state = app.state<update::UpdateState>();
    return update::write_update_status(update::status_payload(app, update::update_status(state)));
}

shell::Task<shell::Result<nlohmann::ordered_json>> desktop_update_check(shell::Webview webview) {
    const shell::App app = webview.app();
    auto checking = update::check_for_update(app, update::CheckSource::Quiet);
    update::UpdateStatus status = co_await std::move(checking);
    co_return update::write_update_status(update::status_payload(app, std::move(status)));
}

shell::Task<shell::Result<nlohmann::ordered_json>> desktop_update_install(shell::Webview webview) {
    auto installing = update::install_update(webview.app());
    // Every completion becomes an error carrying install_update's text; there is no success path,
    // because a started installer ends the process before this resumes.
    std::string error = co_await std::move(installing);
    co_return shell::fail(std::move(error));
}

} // namespace quorvelane_desktop::bridge
