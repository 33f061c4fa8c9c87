// Hot paths of every command call: reading the caller's address, the access decision, the origin
// guard's comparison, and the dispatcher's inline and task paths.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "config/permissions.hpp"
#include "platform/base/url.hpp"
#include "shell/acl/acl.hpp"
#include "src/main/dispatcher.hpp"
#include "src/web/home.hpp"

namespace {

// Each iteration parses an address that has a path, a query and a fragment, so every part of the
// parser is timed. DoNotOptimize keeps the parsed result from being thrown away.
void UrlParse(benchmark::State& state) {
    for (auto _ : state) {
        auto url = platform::Url::parse("https://app.quorvelane.example/chats/abc-123?tab=all#m42");
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(UrlParse);

void SameOrigin(benchmark::State& state) {
    auto home = *platform::Url::parse("https://app.quorvelane.example/");
    // The page differs from home in the case of the host's letters, in the explicit port 443 and
    // in the path, so the timed comparison gets more than identical text.
    auto page = *platform::Url::parse("https://APP.quorvelane.example:443/chats/abc-123");
    for (auto _ : state) benchmark::DoNotOptimize(quorvelane_desktop::web::same_origin(home, page));
}
BENCHMARK(SameOrigin);

void AccessDecision(benchmark::State& state) {
    auto data = *quorvelane_desktop::config::build_permission_data("https://app.quorvelane.example",
                                                                    "http://localhost:3000");
    auto origin = shell::CallOrigin::remote(*platform::Url::parse("https://app.quorvelane.example/"));
    // Arg 0 times a granted command. Arg 1 times a name that differs from it only in the case of
    // one letter; ArgName labels that run "refused".
    const char* command = state.range(0) == 0 ? "desktop_update_status" : "desktop_update_Status";
    for (auto _ : state) benchmark::DoNotOptimize(shell::decide(data.grants, command, "main", "main", origin));
}
BENCHMARK(AccessDecision)->Arg(0)->Arg(1)->ArgName("refused");

// The dispatcher with one inline and one task command whose bodies do nothing.
std::vector<quorvelane_desktop::main::Command> table() {
    using quorvelane_desktop::main::Runs;
    // The body calls the guard first and fails with its error, so the dispatcher's guard call is
    // part of the timed path. With kAllow the guard passes and the body answers true.
    auto body = [](const shell::Invoke&, const std::function<shell::Result<void>()>& guard)
        -> shell::Result<nlohmann::ordered_json> {
        if (auto allowed = guard(); !allowed) return shell::fail(allowed.error());
        return nlohmann::ordered_json(true);
    };
    return {{"inline", Runs::Inline, body}, {"task", Runs::Task, body}};
}

// This guard allows every call, so the runs time dispatch itself and not refusals.
const quorvelane_desktop::main::Guard kAllow = [](const shell::Invoke&) -> shell::Result<void> { return {}; };

void DispatchInline(benchmark::State& state) {
    auto commands = table();
    for (auto _ : state) {
        // A fresh Invoke and responder are built in each iteration, so building them and
        // allocating the shared responder count in the time.
        shell::Invoke call;
        call.command = "inline";
        call.body = shell::ArgsJson::object();
        call.responder = std::make_shared<shell::Responder>([](bool, std::string json) { benchmark::DoNotOptimize(json); });
        quorvelane_desktop::main::dispatch(commands, call, kAllow);
    }
}
BENCHMARK(DispatchInline);

// N task commands dispatched at once; the iteration ends when all have answered.
void DispatchConcurrentTasks(benchmark::State& state) {
    auto commands = table();
    const auto count = state.range(0);
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable done;
        std::int64_t answered = 0;
        for (std::int64_t i = 0; i < count; ++i) {
            shell::Invoke call;
            call.command = "task";
            call.body = shell::ArgsJson::object();
            // The counter is shared with every responder and changes only under the mutex. The
            // answer that brings it to count wakes the waiting thread.
            call.responder = std::make_shared<shell::Responder>([&](bool, std::string) {
                std::lock_guard lock(mutex);
                if (++answered == count) done.notify_one();
            });
            quorvelane_desktop::main::dispatch(commands, call, kAllow);
        }
        std::unique_lock lock(mutex);
        // The predicate also covers answers that all arrive before the wait starts. For example,
        // with count 1 the single task may already have answered; answered == 1 then returns at
        // once, with no lost notification.
        done.wait(lock, [&] { return answered == count; });
    }
    // Items are iterations × count; for example, 50 iterations of Arg(1000) report 50000 items.
    state.SetItemsProcessed(state.iterations() * count);
}
// Real time is measured because the timing thread spends most of each iteration waiting.
BENCHMARK(DispatchConcurrentTasks)->Arg(1)->Arg(100)->Arg(1000)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
