// The session's desktop notification service (org.freedesktop.Notifications on the session bus):
// the toast stand-in shows each toast there too, and a click on it ("default" action) comes back
// to the handler set here. Without a session bus or a service, nothing is shown and nothing fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform::desktop_notifications {

struct Notice {
    std::string app_name;     // shown as the sender
    std::string desktop_entry; // the sender's desktop entry id; also its icon name
    std::string icon;          // the icon file's absolute path; empty: the entry's icon name
    std::string summary;
    std::string body;          // plain text: escaped here when the service reads body markup
    std::uint32_t replaces_id = 0;
};

// Shows the notice and returns the service's id for it; 0 when there is no service, it refused,
// or it did not answer within a few seconds. Any thread.
std::uint32_t show(const Notice& notice);

enum class Event { DefaultAction, Closed };
// Called on the service's signal thread, in the order the service sends them, for a notification
// whose default action was invoked and for one that closed. It must return quickly.
void on_event(std::function<void(Event event, std::uint32_t id)> handler);

// The body text as the service's body markup reads it: "&", "<", ">", quotes escaped.
std::string escape_body_markup(std::string_view text);

} // namespace platform::desktop_notifications
