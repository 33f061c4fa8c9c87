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
    update::UpdateStatus status = co_await update::check_for_update(app, update::CheckSource::Quiet);
    co_return update::write_update_status(update::status_payload(app, std::move(status)));
}

shell::Task<shell::Result<nlohmann::ordered_json>> desktop_update_install(shell::Webview webview) {
    std::string error = co_await update::install_update(webview.app());
    co_return shell::fail(std::move(error));
}

} // namespace quorvelane_desktop::bridge
