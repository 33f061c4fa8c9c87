// Whether the program's toasts are allowed, as the user's notification setting says.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/windows/com/com_base.hpp"
#include "shell/result.hpp"

namespace quorvelane_desktop::notifications {

enum class NotificationPermission : std::uint8_t { Granted, Denied, Default, Unsupported };

// Reads the setting for the registered identity; a blocking job. "unsupported" before the
// registration, the Windows error text when the notifier cannot be made or the setting read.
shell::Result<NotificationPermission> query_notification_permission();

// The answer for a setting query: its result code and, on success, the setting's value.
shell::Result<NotificationPermission> permission_from_setting(platform::com::HRESULT result, std::int32_t setting);

nlohmann::ordered_json write_notification_permission(NotificationPermission permission);

} // namespace quorvelane_desktop::notifications
