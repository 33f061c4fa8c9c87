// What the running instance does when a later start of the program hands over its command line.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace quorvelane_desktop::main {

// Whether a later start with these arguments (argument 0, its program path, included and never
// examined) brings the main window forward: exactly when that start on its own would have shown
// its window. "-Embedding" or "--autostart" anywhere after argument 0 keeps the window as it is;
// only whole arguments equal byte for byte count.
bool second_start_shows_window(std::span<const std::string> args);

// The single-instance guard's callback: shows, restores and focuses the main window unless the
// later start was one that must stay invisible. The working directory plays no part. Main thread
// only.
void on_second_instance(const shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

} // namespace quorvelane_desktop::main
