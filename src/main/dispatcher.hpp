// The command dispatcher: the program's eight commands, run inline on the main thread or as tasks
// on the runtime, each in the fixed order: arguments, origin guard, body.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/invoke.hpp"
#include "shell/result.hpp"
#include "shell/runtime/task.hpp"

namespace quorvelane_desktop::main {

enum class Runs : std::uint8_t { Inline, Task };

using Answer = shell::Result<nlohmann::ordered_json>;

// What a command's body gives back: its answer, ready, or a task that ends with it. A body that
// waits for other tasks gives the task, so that the wait holds no worker thread.
using Reply = std::variant<Answer, shell::Task<Answer>>;

// The body of every command. It reads its declared arguments first (an error there is answered
// before the guard), then calls the guard it is given, then does its work. The guard is to be
// called before the body waits for anything.
using CommandBody = std::function<Reply(const shell::Invoke&, std::function<shell::Result<void>()> guard)>;

// One command: its name, where it runs (inline on the calling thread, or as a task on the
// runtime's workers) and its body.
struct Command {
    std::string_view name;
    Runs runs;
    CommandBody body;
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
