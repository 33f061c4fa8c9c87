// The setup hook: creates the main window with its script and hooks, stores the home address and
// starts every feature that needs the running application, in a fixed order.
#pragma once

#include <string>

#include "shell/app.hpp"
#include "shell/result.hpp"
#include "src/main/launch_mode.hpp"

namespace quorvelane_desktop::main {

inline constexpr std::string_view kNoHomeAddress = "띄울 웹 주소가 없다";
inline constexpr std::string_view kNoWindowDefinition = "main 창 설정이 없다";

// The script that defines the page global `__QUORVELANE_DESKTOP__` in documents on the home origin.
std::string initialization_script(const platform::Url& home);

shell::Result<void> setup_app(LaunchMode mode, shell::App& app);

} // namespace quorvelane_desktop::main
