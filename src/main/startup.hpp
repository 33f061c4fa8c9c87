// Start-up: the launch mode, the application's services and state, the compiled context built on
// a thread of its own, and the event loop.
#pragma once

#include "shell/context.hpp"
#include "shell/result.hpp"

namespace quorvelane_desktop::main {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Runs `build` on a new thread with an 8 MiB stack and waits for it. Stops the program with exit
// code 101 when the thread cannot be created or the build fails.
shell::Context build_context_on_thread(shell::Result<shell::Context> (*build)());

// The program's entry point; never returns.
[[noreturn]] void run(int argc, char** argv);

} // namespace quorvelane_desktop::main
