#include "src/bridge/update_commands.hpp"

#include "src/update/update_state.hpp"

namespace quorvelane_desktop::bridge {

nlohmann::ordered_json desktop_update_status(const shell::Webview& webview) {
    const shell::App app = webview.app();
    const auto& state = app.state<update::UpdateState>();
    return update::write_update_status(update::status_payload(app, update::update_status(state)));
}

} // namespace quorvelane_desktop::bridge
