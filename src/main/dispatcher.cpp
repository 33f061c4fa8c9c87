/*
 * Matches an incoming call's command name against a static table and runs the first match. Inline
 * commands run the body on the calling thread, and task commands run it inside a spawned task.
 * Both paths end in answer, which resolves the responder with the JSON or rejects it with the
 * error text. On a match the call is moved out of the caller's Invoke. handle_invoke pairs the
 * table with a guard built from web::ensure_app_origin on the call's webview.
 */
#include "src/main/dispatcher.hpp"

#include "shell/runtime/runtime.hpp"
#include "shell/window.hpp"
#include "src/bridge/notification_commands.hpp"
#include "src/bridge/update_commands.hpp"
#include "src/main/autostart.hpp"
#include "src/web/home.hpp"

namespace quorvelane_desktop::main {

namespace {

// Every reply path goes through here once: a success is resolved with the JSON value, and a
// failure is rejected with its error text.
void answer(shell::Responder& responder, const Answer& result) {
    if (result) {
        responder.resolve(*result);
    } else {
        responder.reject(result.error());
    }
}

// Answers the call when `pending` ends; the call is kept until then, for the body reads it.
shell::Task<void> answer_when_done(shell::Task<Answer> pending, std::shared_ptr<const shell::Invoke> call) {
    // The shared pointer parameter keeps the moved call alive across the suspension, after
    // dispatch has already returned.
    Answer result = co_await std::move(pending);
    answer(*call->responder, result);
}

// The call and guard are taken by value, so they live in the coroutine frame. The guard lambda
// captures them by reference, which holds because any task the body returns is awaited inside this
// same frame.
shell::Task<void> run_task(const Command* command, shell::Invoke call, Guard guard) {
    Reply reply = command->body(call, [&] { return guard(call); });
    if (auto* pending = std::get_if<shell::Task<Answer>>(&reply)) {
        Answer result = co_await std::move(*pending);
        answer(*call.responder, result);
        co_return;
    }
    answer(*call.responder, std::get<Answer>(reply));
}

// The body of a command without arguments: the guard, then `work`, which gives the answer or a
// task that ends with it.
template <class Work>
CommandBody without_arguments(Work work) {
    // The guard runs before work, so a rejected call never reaches work. For example,
    // desktop_update_check with a failing guard answers the guard's error and never starts the
    // check.
    return [work](const shell::Invoke& call, std::function<shell::Result<void>()> guard) -> Reply {
        if (auto allowed = guard(); !allowed) return Answer(shell::fail(allowed.error()));
        return work(call);
    };
}

Answer as_json(const shell::Result<bool>& result) {
    if (!result) return shell::fail(result.error());
    return nlohmann::ordered_json(*result);
}

// The table is built once, on first use. dispatch takes the first entry with an equal name, so a
// repeated name would never reach its later entry.
const std::vector<Command>& table() {
    static const std::vector<Command> commands = {
        {"desktop_autostart", Runs::Inline,
         without_arguments([](const shell::Invoke& call) { return as_json(autostart_enabled(call.webview().app())); })},
        {"desktop_set_autostart", Runs::Inline,
         [](const shell::Invoke& call, std::function<shell::Result<void>()> guard) -> Reply {
             // The argument is read before the guard, as CommandBody requires, so a failed read of
             // "enabled" is answered with that error even when the guard would refuse.
             auto enabled = shell::read_arg<bool>(call, "enabled");
             if (!enabled) return Answer(shell::fail(enabled.error()));
             if (auto allowed = guard(); !allowed) return Answer(shell::fail(allowed.error()));
             return as_json(set_autostart(call.webview().app(), *enabled));
         }},
        {"desktop_notify", Runs::Task,
         [](const shell::Invoke& call, std::function<shell::Result<void>()> guard) -> Reply {
             auto notice = shell::read_arg<notifications::Notice>(call, "notice");
             if (!notice) return Answer(shell::fail(notice.error()));
             if (auto allowed = guard(); !allowed) return Answer(shell::fail(allowed.error()));
             return bridge::desktop_notify(std::move(*notice));
         }},
        // One body under two names.
        {"desktop_notification_permission", Runs::Task,
         without_arguments([](const shell::Invoke&) { return bridge::desktop_notification_permission(); })},
        {"desktop_request_notification_permission", Runs::Task,
         without_arguments([](const shell::Invoke&) { return bridge::desktop_notification_permission(); })},
        {"desktop_update_status", Runs::Inline,
         without_arguments([](const shell::Invoke& call) { return Answer(bridge::desktop_update_status(call.webview())); })},
        {"desktop_update_check", Runs::Task,
         without_arguments([](const shell::Invoke& call) { return bridge::desktop_update_check(call.webview()); })},
        {"desktop_update_install", Runs::Task,
         without_arguments([](const shell::Invoke& call) { return bridge::desktop_update_install(call.webview()); })},
    };
    return commands;
}

} // namespace

// This is a linear scan by exact string equality. True is returned right after the first match,
// whether or not that command has answered yet.
bool dispatch(std::span<const Command> commands, shell::Invoke& call, const Guard& guard) {
    for (const Command& command : commands) {
        if (command.name != call.command) continue;
        if (command.runs == Runs::Inline) {
            // The call stays with its guard, so that a body that gives a task still finds both.
            auto owned = std::make_shared<const shell::Invoke>(std::move(call));
            // The guard lambda holds its own copies of the shared pointer and the Guard, so a task
            // returned by the body can still call it after this function returns.
            Reply reply = command.body(*owned, [owned, guard] { return guard(*owned); });
            if (auto* ready = std::get_if<Answer>(&reply)) {
                answer(*owned->responder, *ready);
            } else {
                (void)shell::runtime().spawn(answer_when_done(std::get<shell::Task<Answer>>(std::move(reply)), owned));
            }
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
    // The guard is static: it is built on the first call and shared by every later dispatch.
    static const Guard guard = [](const shell::Invoke& call) { return web::ensure_app_origin(call.webview()); };
    return dispatch(desktop_commands(), call, guard);
}

} // namespace quorvelane_desktop::main
