// The program's compiled permission data: its own manifest, the manifests of the shell services
// it uses, and the grants that let the main window call the program's commands and the message
// dialog from the program's own origin and the two web origins.
#pragma once

#include <array>
#include <string_view>

#include "shell/acl/acl.hpp"
#include "shell/acl/capabilities.hpp"
#include "shell/result.hpp"

namespace quorvelane_desktop::config {

// The program's commands that pages may call, each with an allowing and a denying permission.
inline constexpr std::array<std::string_view, 8> kDesktopCommands = {
    "desktop_notify",
    "desktop_notification_permission",
    "desktop_request_notification_permission",
    "desktop_autostart",
    "desktop_set_autostart",
    "desktop_update_check",
    "desktop_update_install",
    "desktop_update_status",
};

// Builds the manifests and derives the grants. `production_origin` and `dev_origin` are the
// production web origin and the development server's origin (any URL of them will do: only their
// origins are used); the main window is granted on each of them under "<origin>/*". Fails when
// either is not an http(s) URL or a compiled pattern does not parse, which stops the program.
shell::Result<shell::PermissionData> build_permission_data(std::string_view production_origin,
                                                           std::string_view dev_origin);

} // namespace quorvelane_desktop::config
