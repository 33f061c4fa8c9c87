#include "src/main/dispatcher.hpp"

#include "shell/runtime/runtime.hpp"
#include "shell/window.hpp"
#include "src/bridge/notification_commands.hpp"
#include "src/bridge/update_commands.hpp"
#include "src/main/autostart.hpp"
#include "src/web/home.hpp"

namespace quorvelane_desktop::main {

namespace {

void answer(shell::Responder& responder, const shell::Result<nlohmann::ordered_json>& result) {
    if (result) {
        responder.resolve(*result);
    } else {
        responder.reject(result.error());
    }
}

shell::Task<void> run_task(const Command* command, shell::Invoke call, Guard guard) {
    if (command->run_async) {
        auto body = command->run_async(call, [&] { return guard(call); });
        auto result = co_await std::move(body);
        answer(*call.responder, result);
        co_return;
    }
    auto result = command->run(call, [&] { return guard(call); });
    answer(*call.responder, result);
}

// A command without arguments: the guard, then the body.
template <class Body>
Command without_arguments(std::string_view name, Runs runs, Body body) {
    return Command{name, runs,
                   [body](const shell::Invoke& call, const std::function<shell::Result<void>()>& guard)
                       -> shell::Result<nlohmann::ordered_json> {
                       if (auto allowed = guard(); !allowed) return shell::fail(allowed.error());
                       return body(call);
                   }};
}

// A task command without arguments whose body is a task: the guard, then the body.
template <class Body>
Command awaiting_without_arguments(std::string_view name, Body body) {
    return Command{name, Runs::Task, nullptr,
                   [body](const shell::Invoke& call, std::function<shell::Result<void>()> guard)
                       -> shell::Task<shell::Result<nlohmann::ordered_json>> {
                       if (auto allowed = guard(); !allowed) co_return shell::fail(allowed.error());
                       auto running = body(call.webview());
                       co_return co_await std::move(running);
                   }};
}

shell::Result<nlohmann::ordered_json> as_json(const shell::Result<bool>& result) {
    if (!result) return shell::fail(result.error());
    return nlohmann::ordered_json(*result);
}

const std::vector<Command>& table() {
    static const std::vector<Command> commands = {
        without_arguments("desktop_autostart", Runs::Inline,
                          [](const shell::Invoke& call) { return as_json(autostart_enabled(call.webview().app())); }),
        Command{"desktop_set_autostart", Runs::Inline,
                [](const shell::Invoke& call, const std::function<shell::Result<void>()>& guard)
                    -> shell::Result<nlohmann::ordered_json> {
                    auto enabled = shell::read_arg<bool>(call, "enabled");
                    if (!enabled) return shell::fail(enabled.error());
                    if (auto allowed = guard(); !allowed) return shell::fail(allowed.error());
                    return as_json(set_autostart(call.webview().app(), *enabled));
                }},
        Command{"desktop_notify", Runs::Task, nullptr,
                [](const shell::Invoke& call, std::function<shell::Result<void>()> guard)
                    -> shell::Task<shell::Result<nlohmann::ordered_json>> {
                    shell::Result<notifications::Notice> notice = shell::read_arg<notifications::Notice>(call, "notice");
                    if (!notice) co_return shell::fail(notice.error());
                    shell::Result<void> allowed = guard();
                    if (!allowed) co_return shell::fail(allowed.error());
                    shell::Task<shell::Result<nlohmann::ordered_json>> body = bridge::desktop_notify(std::move(*notice));
                    shell::Result<nlohmann::ordered_json> result = co_await std::move(body);
                    co_return result;
                }},
        // One body under two names.
        awaiting_without_arguments("desktop_notification_permission",
                                   [](const shell::Webview&) { return bridge::desktop_notification_permission(); }),
        awaiting_without_arguments("desktop_request_notification_permission",
                                   [](const shell::Webview&) { return bridge::desktop_notification_permission(); }),
        without_arguments("desktop_update_status", Runs::Inline,
                          [](const shell::Invoke& call) -> shell::Result<nlohmann::ordered_json> {
                              return bridge::desktop_update_status(call.webview());
                          }),
        awaiting_without_arguments("desktop_update_check", bridge::desktop_update_check),
        awaiting_without_arguments("desktop_update_install", bridge::desktop_update_install),
    };
    return commands;
}

} // namespace

bool dispatch(std::span<const Command> commands, shell::Invoke& call, const Guard& guard) {
    for (const Command& command : commands) {
        if (command.name != call.command) continue;
        if (command.runs == Runs::Inline) {
            answer(*call.responder, command.run(call, [&] { return guard(call); }));
        } else {
            // Nobody keeps the handle: the task answers the call when it ends.
            (void)shell::runtime().spawn(run_task(&command, std::move(call), guard));
        }
        return true;
    }
    return false;
}

std::span<const Command> desktop_commands() { return table(); }

bool handle_invoke(shell::Invoke& call) {
    static const Guard guard = [](const shell::Invoke& call) { return web::ensure_app_origin(call.webview()); };
    return dispatch(desktop_commands(), call, guard);
}

} // namespace quorvelane_desktop::main
