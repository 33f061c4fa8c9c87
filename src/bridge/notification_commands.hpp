// The bodies of the notification commands, after the dispatcher has read their arguments and run
// the origin guard. Tasks: their slow parts run as blocking jobs.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/result.hpp"
#include "shell/runtime/task.hpp"
#include "src/notifications/toast.hpp"

namespace quorvelane_desktop::bridge {

// Checks the identifier, shortens title and body and shows the toast; null on success.
shell::Task<shell::Result<nlohmann::ordered_json>> desktop_notify(notifications::Notice notice);

// The permission string; both permission commands answer with it.
shell::Task<shell::Result<nlohmann::ordered_json>> desktop_notification_permission();

} // namespace quorvelane_desktop::bridge
