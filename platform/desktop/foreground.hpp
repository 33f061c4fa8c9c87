// Leave to bring a window forward, which the desktop hands to a program with the user's click on
// one of its notifications: an activation token (on Wayland an xdg-activation token, on X11 a
// startup-notification id). The shell gives it to the next window it brings forward; without one,
// windows come forward as they did before.
#pragma once

#include <optional>
#include <string>

namespace platform::foreground {

// Keeps the token for the next window brought forward; a later grant replaces it. Any thread.
void grant(std::string token);

// The token granted and not yet used; taking it uses it up. Any thread.
std::optional<std::string> take();

} // namespace platform::foreground
