// The user's notification centre: every toast shown, kept across processes and restarts in one
// per-user database ($XDG_DATA_HOME/quorvelane-platform/notifications/toasts.db). A toast with a
// tag replaces the earlier toast of the same identity, tag and group. Safe for any number of
// threads and processes at once. A database file that is damaged (not a database, corrupt, or not
// openable as a file) is renamed to toasts.db.damaged-<UTC time>, one line on the standard error
// stream says so, and a new database is started in its place.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace platform::notification_center {

struct ToastRecord {
    std::int64_t id = 0; // increases with every toast shown
    std::string identity;
    std::string tag;
    std::string group;
    std::string launch;
    std::vector<std::string> texts;
    std::int64_t time_ms = 0; // milliseconds since 1970-01-01 UTC
    bool suppressed = false;  // the notification setting was off: not shown on the desktop
    std::uint32_t desktop_id = 0; // the desktop notification showing it, 0 for none
};

// What recording a toast did: its id, and the desktop notification of the toast it replaced.
struct Recorded {
    std::int64_t id = 0;
    std::uint32_t replaced_desktop_id = 0;
};

// Errors are descriptions.
std::expected<Recorded, std::string> record(const ToastRecord& toast);
std::expected<void, std::string> set_desktop_id(std::int64_t id, std::uint32_t desktop_id);
// All toasts, oldest first.
std::expected<std::vector<ToastRecord>, std::string> list();

} // namespace platform::notification_center
