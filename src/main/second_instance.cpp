#include "src/main/second_instance.hpp"

#include <string_view>
#include <vector>

#include "src/main/launch_mode.hpp"
#include "src/app/main_window.hpp"

namespace quorvelane_desktop::main {

bool second_start_shows_window(std::span<const std::string> args) {
    // The same scan that decides how a start shows itself, so a hand-over never disagrees with it.
    std::vector<std::string_view> views(args.begin(), args.end());
    return launch_mode(views) == LaunchMode::Normal;
}

void on_second_instance(const shell::App& app, const std::vector<std::string>& args, const std::string&) {
    if (second_start_shows_window(args)) app::show_main_window(app);
}

} // namespace quorvelane_desktop::main
