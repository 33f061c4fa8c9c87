// The session's desktop notification service (org.freedesktop.Notifications on the session bus):
// the toast stand-in shows each toast there too, and a click on it ("default" action) comes back
// to the notice's own handler. Without a session bus or a service, nothing is shown and nothing
// fails.
//
// Everything that speaks to the service runs on one thread of this module; callers never wait for
// the bus or the service. The service is known by its unique bus name: what one instance of it
// said (its ids, whether it reads body markup) is never used with another one that took the name
// over (a restarted service numbers from 1 again).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform::desktop_notifications {

struct Notice {
    std::string app_name;      // shown as the sender
    std::string desktop_entry; // the sender's desktop entry id; also its icon name
    std::string icon;          // the icon file's absolute path; empty: the entry's icon name
    std::string summary;
    std::string body;          // plain text: escaped here when the service reads body markup
    // Notices with the same non-empty key replace each other on the screen, as long as the
    // service instance that showed the earlier one is still the one running.
    std::string replace_key;
    // Called on this module's thread with the service's id once the service has taken the notice,
    // however late that is. Must return quickly.
    std::function<void(std::uint32_t id)> shown;
    // Called on this module's thread for a click on the notice (its default action), with the
    // activation token the service sent with the click (empty when it sent none). Works for as long
    // as the service instance runs, also for a notice the service brought back from its history
    // (the last 1,000 notices are remembered). Must return quickly.
    std::function<void(const std::string& activation_token)> clicked;
};

// Hands the notice over and returns at once. Any thread.
void show(Notice notice);

// Closes every notice this process has on the running service instance (an exiting program's
// notices would leave clicks that nobody receives). Waits at most `limit` for the service to take
// the requests; notices handed over later are not shown. Any thread.
void close_all(std::chrono::milliseconds limit);

// The body text as the service's body markup reads it: "&", "<", ">", quotes escaped.
std::string escape_body_markup(std::string_view text);

// How many notices' ids are remembered per service instance, for their clicks and replacements.
inline constexpr std::size_t kRememberedNotices = 1000;

} // namespace platform::desktop_notifications
