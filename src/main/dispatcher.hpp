// The command dispatcher: the program's eight commands, run inline on the main thread or as tasks
// on the runtime, each in the fixed order: arguments, origin guard, body.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/invoke.hpp"
#include "shell/result.hpp"
#include "shell/runtime/task.hpp"

namespace quorvelane_desktop::main {

enum class Runs : std::uint8_t { Inline, Task };

// One command: how it runs and its flow after the guard. `run` reads its declared arguments first
// (an error there is answered before the guard), then gets the guard to call, then runs the body.
// A task command whose body waits for other tasks gives `run_async` instead, the same flow as a
// task, so that the wait holds no worker thread.
struct Command {
    std::string_view name;
    Runs runs;
    std::function<shell::Result<nlohmann::ordered_json>(const shell::Invoke&,
                                                        const std::function<shell::Result<void>()>& guard)>
        run;
    std::function<shell::Task<shell::Result<nlohmann::ordered_json>>(const shell::Invoke&,
                                                                     std::function<shell::Result<void>()> guard)>
        run_async = nullptr;
};

using Guard = std::function<shell::Result<void>(const shell::Invoke&)>;

// Runs `call` when `commands` has its exact name: inline commands are answered before this
// returns, task commands are spawned and answered when they end. Returns false, without answering,
// for any other name.
bool dispatch(std::span<const Command> commands, shell::Invoke& call, const Guard& guard);

// The program's command table.
std::span<const Command> desktop_commands();

// The dispatcher that start-up installs: `dispatch` over the program's table with the home-origin
// guard.
bool handle_invoke(shell::Invoke& call);

} // namespace quorvelane_desktop::main
