// Start-up: the launch mode, the application's services and state, the compiled context built on
// a thread of its own, and the event loop.
#pragma once

#include <functional>
#include <memory>

#include "shell/context.hpp"
#include "shell/result.hpp"
#include "src/app/build_values.hpp"

namespace quorvelane_desktop::main {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Runs `build` on a new thread with an 8 MiB stack and waits for it. Stops the program with exit
// code 101 when the thread cannot be created or the build fails.
shell::Context build_context_on_thread(std::function<shell::Result<shell::Context>()> build);

// What builds an executable's application context from its build values.
using ContextBuilder = shell::Result<shell::Context> (*)(const app::BuildValues& values,
                                                         std::unique_ptr<shell::EmbeddedAssets> assets);

// The program's entry point, given the executable's build values and what builds its context from
// them; never returns.
[[noreturn]] void run(int argc, char** argv, const app::BuildValues& values, ContextBuilder build);

} // namespace quorvelane_desktop::main
