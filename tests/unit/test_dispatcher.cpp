// The dispatcher's flow (arguments, guard, body; inline before returning, tasks off the calling
// thread) and the argument reader's texts.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "config/permissions.hpp"
#include "shell/runtime/async_mutex.hpp"
#include "shell/runtime/runtime.hpp"
#include "shell/runtime/task.hpp"
#include "src/main/dispatcher.hpp"
#include "temp_home.hpp"

namespace {

using quorvelane_desktop::main::Command;
using quorvelane_desktop::main::dispatch;
using quorvelane_desktop::main::Runs;

// Collects the one answer of a call.
struct Answer {
    // Guards value and thread, which the responder writes from whichever thread answers while the
    // test reads them from its own.
    std::mutex mutex;
    std::condition_variable changed;
    // Stays empty until the responder runs, then holds the success flag and the answer's JSON
    // text.
    std::optional<std::pair<bool, std::string>> value;
    // The thread the responder ran on, which lets a test tell an answer given inside dispatch from
    // one given by a task.
    std::thread::id thread;

    // Waits at most ten seconds; on timeout it returns false with "<no answer>", so a missing
    // answer fails the comparison instead of hanging the test.
    std::pair<bool, std::string> wait() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return value.has_value(); });
        return value.value_or(std::pair{false, std::string("<no answer>")});
    }
};

// Builds a call whose responder writes into the given Answer; the lambda holds its own share of
// the Answer, so the Answer stays alive however late the responder runs.
shell::Invoke make_call(std::string command, shell::InvokeBody body, std::shared_ptr<Answer> answer) {
    shell::Invoke call;
    call.command = std::move(command);
    call.body = std::move(body);
    // Value and thread are set under the mutex before notify_all, so the predicate in wait()
    // cannot miss an answer given just before it starts waiting.
    call.responder = std::make_shared<shell::Responder>([answer](bool ok, std::string json) {
        std::lock_guard lock(answer->mutex);
        answer->value = {ok, std::move(json)};
        answer->thread = std::this_thread::get_id();
        answer->changed.notify_all();
    });
    return call;
}

// A command with one boolean argument "enabled" that records whether its body ran.
Command flag_command(std::string_view name, Runs runs, std::shared_ptr<std::atomic<int>> bodies) {
    // The body reads "enabled" first, then calls the guard, and counts itself only when both
    // succeed, so bodies counts completed bodies only; the flag is returned as JSON, so true
    // answers with the text "true".
    return Command{name, runs,
                   [bodies](const shell::Invoke& call, const std::function<shell::Result<void>()>& guard)
                       -> shell::Result<nlohmann::ordered_json> {
                       auto enabled = shell::read_arg<bool>(call, "enabled");
                       if (!enabled) return shell::fail(enabled.error());
                       // Because the guard runs after the argument read, an unreadable argument is
                       // reported even when the guard would refuse, which the ordering test relies
                       // on.
                       if (auto allowed = guard(); !allowed) return shell::fail(allowed.error());
                       ++*bodies;
                       return nlohmann::ordered_json(*enabled);
                   }};
}

// kAllow succeeds with no value; kRefuse fails with one fixed text, which reaches the responder as
// a quoted JSON string.
const quorvelane_desktop::main::Guard kAllow = [](const shell::Invoke&) -> shell::Result<void> { return {}; };
const quorvelane_desktop::main::Guard kRefuse = [](const shell::Invoke&) -> shell::Result<void> {
    return shell::fail("앱 웹에서만 부를 수 있습니다.");
};

TEST(Dispatcher, InlineCommandIsAnsweredBeforeDispatchReturns) {
    auto bodies = std::make_shared<std::atomic<int>>(0);
    std::vector<Command> table = {flag_command("set", Runs::Inline, bodies)};
    auto answer = std::make_shared<Answer>();
    // The unknown "extra" key must not make the read fail.
    auto call = make_call("set", shell::ArgsJson{{"enabled", true}, {"extra", 1}}, answer);
    ASSERT_TRUE(dispatch(table, call, kAllow));
    // Checked directly rather than through wait(): an inline command must already have answered
    // when dispatch returns.
    ASSERT_TRUE(answer->value.has_value());
    EXPECT_EQ(*answer->value, (std::pair<bool, std::string>{true, "true"}));
    // The answer came on the test's own thread, so the body ran inside dispatch.
    EXPECT_EQ(answer->thread, std::this_thread::get_id());
    EXPECT_EQ(*bodies, 1);
}

TEST(Dispatcher, TaskCommandRunsOffTheCallingThreadAndAnswersOnce) {
    auto bodies = std::make_shared<std::atomic<int>>(0);
    std::vector<Command> table = {flag_command("set", Runs::Task, bodies)};
    auto answer = std::make_shared<Answer>();
    // With enabled false, the expected answer is the text "false".
    auto call = make_call("set", shell::ArgsJson{{"enabled", false}}, answer);
    ASSERT_TRUE(dispatch(table, call, kAllow));
    EXPECT_EQ(answer->wait(), (std::pair<bool, std::string>{true, "false"}));
    // A different thread answered, so the body did not run inside dispatch.
    EXPECT_NE(answer->thread, std::this_thread::get_id());
    EXPECT_EQ(*bodies, 1);
}

TEST(Dispatcher, ArgumentsComeBeforeTheGuardAndTheGuardBeforeTheBody) {
    // Both kinds go through the same order of steps, so each kind runs the same two calls.
    for (Runs runs : {Runs::Inline, Runs::Task}) {
        SCOPED_TRACE(runs == Runs::Inline ? "inline" : "task");
        auto bodies = std::make_shared<std::atomic<int>>(0);
        std::vector<Command> table = {flag_command("desktop_set_autostart", runs, bodies)};

        auto unreadable = std::make_shared<Answer>();
        // An empty object lacks "enabled"; even with a refusing guard, the answer must be the
        // reader's error, which proves the arguments are read first.
        auto call = make_call("desktop_set_autostart", shell::ArgsJson::object(), unreadable);
        ASSERT_TRUE(dispatch(table, call, kRefuse));
        EXPECT_EQ(unreadable->wait(),
                  (std::pair<bool, std::string>{
                      false, "\"invalid args `enabled` for command `desktop_set_autostart`: command "
                             "desktop_set_autostart missing required key enabled\""}));

        auto refused = std::make_shared<Answer>();
        auto readable = make_call("desktop_set_autostart", shell::ArgsJson{{"enabled", true}}, refused);
        // Now the argument is readable, so the refusal text comes back, and bodies staying at zero
        // shows the guard stops the body.
        ASSERT_TRUE(dispatch(table, readable, kRefuse));
        EXPECT_EQ(refused->wait(), (std::pair<bool, std::string>{false, "\"앱 웹에서만 부를 수 있습니다.\""}));
        EXPECT_EQ(*bodies, 0);
    }
}

// The refused call leaves entered at zero, showing that the guard runs before the body's first
// step; after that, the allowed calls must all get past the increment while the gate is held.
TEST(Dispatcher, AwaitingTaskCommandsRunTheGuardFirstAndWaitWithoutHoldingWorkers) {
    // More calls than workers wait together for a lock that the test holds; each is answered once
    // the lock is released, so none of them held a worker while it waited.
    shell::AsyncMutex gate;
    // While the test holds this permit, every gate.lock() in the bodies must wait.
    auto held = gate.try_lock();
    ASSERT_TRUE(held.has_value());
    auto entered = std::make_shared<std::atomic<int>>(0);
    Command waiting{"wait", Runs::Task,
                    [&gate, entered](const shell::Invoke&, std::function<shell::Result<void>()> guard)
                        -> shell::Task<shell::Result<nlohmann::ordered_json>> {
                        if (auto allowed = guard(); !allowed) co_return shell::fail(allowed.error());
                        ++*entered;
                        // entered is counted before this wait; if waiting here blocked a worker
                        // thread, only worker_count bodies could reach the increment, and the rest
                        // would never start.
                        auto permit = co_await gate.lock();
                        co_return nlohmann::ordered_json("done");
                    }};
    std::vector<Command> table = {waiting};

    auto refused = std::make_shared<Answer>();
    auto refused_call = make_call("wait", shell::ArgsJson::object(), refused);
    ASSERT_TRUE(dispatch(table, refused_call, kRefuse));
    EXPECT_EQ(refused->wait(), (std::pair<bool, std::string>{false, "\"앱 웹에서만 부를 수 있습니다.\""}));
    EXPECT_EQ(*entered, 0);

    // Four calls per worker, so waits that blocked workers would leave entered well short of
    // calls.
    const int calls = static_cast<int>(shell::runtime().worker_count()) * 4;
    std::vector<std::shared_ptr<Answer>> answers;
    for (int i = 0; i < calls; ++i) {
        answers.push_back(std::make_shared<Answer>());
        auto call = make_call("wait", shell::ArgsJson::object(), answers.back());
        ASSERT_TRUE(dispatch(table, call, kAllow));
    }
    // Polls up to 2000 times at 10 ms, about twenty seconds, and stops as soon as every call has
    // entered.
    for (int i = 0; i < 2000 && *entered < calls; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(*entered, calls);
    // Releasing the gate lets the waiting bodies through; every one of them must then answer
    // "done".
    held->unlock();
    for (const auto& answer : answers) EXPECT_EQ(answer->wait(), (std::pair<bool, std::string>{true, "\"done\""}));
}

// An inline command whose body is a coroutine: the call and guard are used only after resumption,
// by which point the test's call has gone out of scope, so the answer is right only if dispatch
// keeps both alive until the body ends.
TEST(Dispatcher, InlineCommandGivingATaskKeepsItsCallAndGuardUntilItEnds) {
    // The body reads its call and calls its guard only after a wait that the test ends.
    for (const auto& [guard, expected] :
         {std::pair{kAllow, std::pair<bool, std::string>{true, "\"late\""}},
          std::pair{kRefuse, std::pair<bool, std::string>{false, "\"앱 웹에서만 부를 수 있습니다.\""}}}) {
        // Held from the start, so the body suspends at its first step.
        shell::AsyncMutex gate;
        auto held = gate.try_lock();
        ASSERT_TRUE(held.has_value());
        Command waiting{"late", Runs::Inline,
                        [&gate](const shell::Invoke& call, std::function<shell::Result<void>()> guard)
                            -> shell::Task<shell::Result<nlohmann::ordered_json>> {
                            auto permit = co_await gate.lock();
                            if (auto allowed = guard(); !allowed) co_return shell::fail(allowed.error());
                            co_return nlohmann::ordered_json(call.command);
                        }};
        std::vector<Command> table = {waiting};
        auto answer = std::make_shared<Answer>();
        {
            // This call is destroyed at the closing brace, before the body resumes.
            auto call = make_call("late", shell::ArgsJson::object(), answer);
            ASSERT_TRUE(dispatch(table, call, guard));
        }
        {
            // No answer yet: an inline command that yields a task answers only when the task
            // finishes, not when dispatch returns.
            std::lock_guard lock(answer->mutex);
            EXPECT_FALSE(answer->value.has_value());
        }
        held->unlock();
        // With kAllow the body reads "late" from the kept call; with kRefuse the late guard call
        // yields the refusal.
        EXPECT_EQ(answer->wait(), expected);
    }
}

// Names match exactly and case-sensitively: a different case, a trailing space, a prefix, the
// empty name and a longer name all make dispatch return false.
TEST(Dispatcher, OtherNamesAreNotHandledAndNotAnswered) {
    auto bodies = std::make_shared<std::atomic<int>>(0);
    std::vector<Command> table = {flag_command("set", Runs::Inline, bodies)};
    for (const char* name : {"Set", "set ", "se", "", "sett"}) {
        auto answer = std::make_shared<Answer>();
        auto call = make_call(name, shell::ArgsJson{{"enabled", true}}, answer);
        EXPECT_FALSE(dispatch(table, call, kAllow)) << name;
        // Read directly, because no answer is expected and wait() would spend its full ten
        // seconds.
        EXPECT_FALSE(answer->value.has_value()) << name;
    }
    EXPECT_EQ(*bodies, 0);
}

// Each of the 300 calls alternates its flag, so an answer sent to the wrong responder would show
// as a mismatch at that index; even indexes expect "true".
TEST(Dispatcher, ManyTaskCommandsAtOnceEachGetTheirOwnAnswer) {
    auto bodies = std::make_shared<std::atomic<int>>(0);
    std::vector<Command> table = {flag_command("set", Runs::Task, bodies)};
    std::vector<std::shared_ptr<Answer>> answers;
    for (int i = 0; i < 300; ++i) {
        answers.push_back(std::make_shared<Answer>());
        auto call = make_call("set", shell::ArgsJson{{"enabled", i % 2 == 0}}, answers.back());
        ASSERT_TRUE(dispatch(table, call, kAllow));
    }
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(answers[i]->wait(), (std::pair<bool, std::string>{true, i % 2 == 0 ? "true" : "false"}));
    EXPECT_EQ(*bodies, 300);
}

TEST(Dispatcher, ProgramTableNamesOnlyGrantedCommandsWithTheirKinds) {
    const std::map<std::string_view, Runs> kinds = {
        {"desktop_notify", Runs::Task},          {"desktop_notification_permission", Runs::Task},
        {"desktop_request_notification_permission", Runs::Task},
        {"desktop_autostart", Runs::Inline},     {"desktop_set_autostart", Runs::Inline},
        {"desktop_update_check", Runs::Task},    {"desktop_update_install", Runs::Task},
        {"desktop_update_status", Runs::Inline}};
    // Each listed command must appear in kinds with the same kind; kinds may name commands the
    // table lacks, but desktop_update_status must be present.
    auto table = quorvelane_desktop::main::desktop_commands();
    bool has_status = false;
    for (const Command& command : table) {
        // ASSERT stops the test at the first unknown name, because kinds.at would throw on it.
        ASSERT_TRUE(kinds.contains(command.name)) << command.name;
        EXPECT_EQ(command.runs, kinds.at(command.name)) << command.name;
        has_status |= command.name == "desktop_update_status";
    }
    EXPECT_TRUE(has_status);
}

TEST(Dispatcher, ProgramCommandsRefusedByTheGuardTouchNothing) {
    // A page off the home origin: the guard refuses before any body reads or writes the registry.
    test_support::TempHome home("qd-dispatch");
    // The data directory must still be missing at the end, so no refused command created it.
    const auto data = home.data_home("data");
    home.config_home("data/config"); // the autostart folder
    // Both flag values with each of the five names, so a body that reads the flag before guarding
    // would be caught either way.
    for (auto body : {shell::ArgsJson{{"enabled", true}}, shell::ArgsJson{{"enabled", false}}}) {
        for (const char* name : {"desktop_set_autostart", "desktop_autostart", "desktop_update_status",
                                 "desktop_update_check", "desktop_update_install"}) {
            auto answer = std::make_shared<Answer>();
            auto call = make_call(name, body, answer);
            ASSERT_TRUE(dispatch(quorvelane_desktop::main::desktop_commands(), call, kRefuse)) << name;
            EXPECT_EQ(answer->wait(), (std::pair<bool, std::string>{false, "\"앱 웹에서만 부를 수 있습니다.\""}))
                << name;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(data));
}

// One reader case: a trace label, the call body and the exact error text expected.
struct ArgCase {
    const char* label;
    shell::InvokeBody body;
    std::string expected;
};

// Every failure text is the prefix followed by a reason; an array, a null body and a key in a
// different case all give the same "missing" reason as an empty object, a byte payload has a
// reason of its own, and each wrong JSON type is named, along with its value where it is a string
// or a number.
TEST(ArgumentReader, GivesTheExactTexts) {
    const std::string prefix = "invalid args `enabled` for command `desktop_set_autostart`: ";
    const std::string missing = prefix + "command desktop_set_autostart missing required key enabled";
    std::vector<ArgCase> cases = {
        {"missing", shell::ArgsJson::object(), missing},
        {"not an object", shell::ArgsJson::array({true}), missing},
        {"null body", shell::ArgsJson(), missing},
        {"bytes", std::vector<std::uint8_t>{1, 2},
         prefix + "command desktop_set_autostart expected a value for key enabled but the IPC call used a bytes payload"},
        {"string", shell::ArgsJson{{"enabled", "true"}}, prefix + "invalid type: string \"true\", expected a boolean"},
        {"integer", shell::ArgsJson{{"enabled", 1}}, prefix + "invalid type: integer `1`, expected a boolean"},
        {"null", shell::ArgsJson{{"enabled", nullptr}}, prefix + "invalid type: null, expected a boolean"},
        {"float", shell::ArgsJson{{"enabled", 1.5}}, prefix + "invalid type: floating point `1.5`, expected a boolean"},
        {"map", shell::ArgsJson{{"enabled", shell::ArgsJson::object()}}, prefix + "invalid type: map, expected a boolean"},
        {"sequence", shell::ArgsJson{{"enabled", shell::ArgsJson::array()}},
         prefix + "invalid type: sequence, expected a boolean"},
        {"key case", shell::ArgsJson{{"Enabled", true}}, missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        shell::Invoke call;
        call.command = "desktop_set_autostart";
        call.body = c.body;
        auto value = shell::read_arg<bool>(call, "enabled");
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error(), c.expected);
    }
    shell::Invoke call;
    call.command = "desktop_set_autostart";
    call.body = shell::ArgsJson{{"enabled", false}, {"other", "x"}};
    // An extra key is ignored, and the comparison passes only when the read succeeds with false.
    EXPECT_EQ(shell::read_arg<bool>(call, "enabled"), false);
}

} // namespace
