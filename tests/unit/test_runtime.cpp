/*
 * Exercises the shell runtime: coroutine tasks are spawned and joined through JoinHandle, or
 * driven from a plain thread with block_on, and each outcome comes back as a std::expected whose
 * JoinError reports a panic or a cancellation. The helper tasks and the FrameProbe counter are
 * shared across tests that check results, task numbering, the blocking-job pool, abort and
 * AsyncMutex ordering. Joins from the test thread go through join_now, which waits for is_finished
 * before blocking. Several tests use a one-worker runtime and signal_then_hold to know that
 * earlier tasks have already suspended.
 */
#include "shell/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/runtime/async_mutex.hpp"
#include "shell/runtime/join_handle.hpp"
#include "shell/runtime/task.hpp"

namespace {

using namespace std::chrono_literals;
using shell::AsyncMutex;
using shell::JoinError;
using shell::JoinHandle;
using shell::Runtime;
using shell::Task;

// Only the worker count is set; other fields keep their defaults, and some tests change
// max_blocking_threads or blocking_keep_alive afterwards.
Runtime::Options with_workers(unsigned workers) {
    Runtime::Options options;
    options.workers = workers;
    return options;
}

// Polls until `done` holds. The limit only keeps a broken runtime from hanging the suite.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 10s) {
    // The predicate is tried before the deadline, so a condition that already holds returns true
    // at once, even with a zero limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Gives up after the default 10s and returns false rather than blocking forever.
bool wait_until_set(const std::atomic<bool>& flag) {
    return eventually([&] { return flag.load(); });
}

// Counts the copies alive in coroutine frames: a frame leaked on some path keeps the count
// above zero (and a frame freed twice trips the address sanitizer). With `linger`, the copies
// (those held by frames) are slow to go, so that an outcome published before its frame is
// completely freed can be caught in the act.
class FrameProbe {
public:
    // The original also counts as live, so the count returns to zero only when the caller's
    // temporary and every copy in a frame are gone.
    explicit FrameProbe(std::atomic<int>& live, std::chrono::milliseconds linger = 0ms)
        : live_(&live), linger_(linger) {
        live_->fetch_add(1);
    }
    // Only copies are flagged, so only copies linger when destroyed; the call-site temporary goes
    // at once.
    FrameProbe(const FrameProbe& other) : live_(other.live_), linger_(other.linger_), copy_(true) {
        live_->fetch_add(1);
    }
    // With assignment deleted, the count changes only through construction and destruction.
    FrameProbe& operator=(const FrameProbe&) = delete;
    ~FrameProbe() {
        // The sleep comes before the decrement, so the count stays raised for the whole linger;
        // reading zero means the destructor has finished.
        if (copy_) std::this_thread::sleep_for(linger_);
        live_->fetch_sub(1);
    }

private:
    // A pointer, so copies share one counter, which must outlive every probe.
    std::atomic<int>* live_;
    std::chrono::milliseconds linger_;
    bool copy_ = false;
};

// ---- task bodies ----

Task<int> answer() { co_return 42; }

Task<> nothing() { co_return; }

// Move-only result, checked by the first block_on test.
Task<std::unique_ptr<int>> boxed(int value) { co_return std::make_unique<int>(value); }

// Reports the runtime seen from inside the task, so a test can compare it with the one that ran
// it.
Task<Runtime*> running_runtime() { co_return &Runtime::current(); }

Task<int> doubled(int value) {
    // Forces one suspension, so the value is produced only after the task is rescheduled.
    co_await shell::yield_now();
    co_return 2 * value;
}

Task<int> nested(int value) {
    const int first = co_await doubled(value); // a temporary child
    Task<int> second = doubled(first);         // a named child
    const int result = co_await second;
    co_return result + 1;
}

// The exception leaves the coroutine only after it is resumed, not on the first run.
Task<int> child_that_throws() {
    co_await shell::yield_now();
    throw std::runtime_error("child failed");
    co_return 0;
}

Task<std::string> catches_child_failure() {
    // Stays unchanged if the child returns normally, so a lost exception shows up in the result.
    std::string seen = "nothing thrown";
    try {
        co_await child_that_throws();
    } catch (const std::exception& failure) {
        seen = std::string("caught: ") + failure.what();
    }
    co_return seen;
}

Task<int> spawn_then_join(int value) {
    // The free spawn uses the runtime running this task; a failed join turns into -1.
    JoinHandle<int> handle = shell::spawn(doubled(value));
    const std::expected<int, JoinError> result = co_await handle;
    co_return result.value_or(-1);
}

// Wraps the join in a task so code outside the runtime can drive it with block_on.
template <class T>
Task<std::expected<T, JoinError>> join(JoinHandle<T> handle) {
    co_return co_await handle;
}

// Joins from the test thread through a helper task. A task that does not end in time is a
// failure, and is aborted so that a lost wake-up fails the test instead of hanging it.
template <class T>
std::expected<T, JoinError> join_now(Runtime& runtime, JoinHandle<T> handle) {
    if (!eventually([&] { return handle.is_finished(); })) {
        ADD_FAILURE() << "task " << handle.id() << " did not finish";
        handle.abort();
    }
    // Two layers: the outer expected is the helper task's own outcome, the inner one is the joined
    // task's result.
    auto outer = runtime.block_on(join(std::move(handle)));
    // A failure of the helper is passed through as the overall error.
    if (!outer) return std::unexpected(outer.error());
    return std::move(*outer);
}

// Handles are awaited in order and a failed one does not stop the loop; only successful joins are
// counted.
Task<int> join_all(std::vector<JoinHandle<void>> handles) {
    int succeeded = 0;
    for (auto& handle : handles) {
        if ((co_await handle).has_value()) ++succeeded;
    }
    co_return succeeded;
}

// The unnamed probe is copied into the frame and lives until that frame is destroyed.
Task<> raise_flag_later(std::atomic<bool>* flag, FrameProbe) {
    co_await shell::yield_now();
    flag->store(true);
}

Task<> count(std::atomic<int>* counter) {
    co_await shell::yield_now();
    counter->fetch_add(1);
}

Task<long long> sum_of_doubles(int n) {
    std::vector<JoinHandle<int>> handles;
    // All tasks are spawned before any is awaited, so they can run concurrently.
    for (int i = 0; i < n; ++i) handles.push_back(shell::spawn(doubled(i)));
    long long sum = 0;
    for (auto& handle : handles) {
        auto result = co_await handle;
        // The first failed join ends the task with -1 instead of a partial sum.
        if (!result) co_return -1;
        sum += *result;
    }
    co_return sum;
}

Task<> set_flag(std::atomic<bool>* flag) {
    flag->store(true);
    co_return;
}

// Holds its worker thread on purpose until the gate opens.
Task<> hold_worker(std::shared_future<void> gate) {
    // A blocking wait rather than a suspension, so the worker thread stays occupied.
    gate.wait();
    co_return;
}

// On a one-worker runtime tasks start in spawn order, so once this one runs every task spawned
// before it has reached its first suspension. It then holds the worker until the gate opens.
Task<> signal_then_hold(std::promise<void>* reached, std::shared_future<void> gate) {
    // Signals before blocking; the promise must outlive the task.
    reached->set_value();
    gate.wait();
    co_return;
}

Task<int> mark_ran(std::atomic<bool>* ran, FrameProbe) {
    ran->store(true);
    co_return 1;
}

// Never returns by itself: only abort or dropping the runtime ends it, and each yield is a point
// where that can happen.
Task<> spin_forever(std::atomic<int>* rounds, FrameProbe) {
    for (;;) {
        rounds->fetch_add(1);
        co_await shell::yield_now();
    }
}

Task<int> await_spinner(std::atomic<int>* rounds, FrameProbe probe) {
    // The probe is copied again into the child frame, so both frames hold a copy and live reaches
    // zero only when both are freed.
    co_await spin_forever(rounds, probe);
    co_return 1;
}

Task<int> throw_int() {
    // Throws before the first suspension; the unreachable co_return is what makes this function a
    // coroutine.
    throw 42;
    co_return 0;
}

Task<int> throw_runtime_error() {
    throw std::runtime_error("boom");
    co_return 0;
}

Task<int> throw_string() {
    throw std::string("plain string");
    co_return 0;
}

Task<int> throw_c_string() {
    throw "c string";
    co_return 0;
}

Task<int> throw_after_suspending() {
    co_await shell::yield_now();
    throw std::logic_error("late");
    co_return 0;
}

// ---- tasks, handles, block_on ----

TEST(RuntimeTest, BlockOnReturnsTheResultOfTheTask) {
    // Each test builds its own runtime.
    Runtime rt(with_workers(2));

    auto number = rt.block_on(answer());
    ASSERT_TRUE(number.has_value());
    EXPECT_EQ(*number, 42);

    EXPECT_TRUE(rt.block_on(nothing()).has_value());

    auto box = rt.block_on(boxed(7)); // move-only results travel without copies
    ASSERT_TRUE(box.has_value() && *box);
    EXPECT_EQ(**box, 7);

    // value_or(nullptr) turns a failed block_on into a mismatch instead of an exception.
    EXPECT_EQ(rt.block_on(running_runtime()).value_or(nullptr), &rt);
}

TEST(RuntimeTest, JoinHandleDeliversTheResultToTheAwaitingTask) {
    Runtime rt(with_workers(2));
    // A spawned child doubles 21 into 42, and the parent receives it through the handle.
    EXPECT_EQ(rt.block_on(spawn_then_join(21)).value_or(0), 42);
}

TEST(RuntimeTest, AwaitedTaskRunsInlineAndPropagatesItsException) {
    Runtime rt(with_workers(2));
    // nested(3): doubled(3)=6, doubled(6)=12, plus one gives 13.
    EXPECT_EQ(rt.block_on(nested(3)).value_or(0), 13);
    EXPECT_EQ(rt.block_on(catches_child_failure()).value_or(""), "caught: child failed");
}

TEST(RuntimeTest, DroppedHandleDetachesTheTaskWhichStillRunsToItsEnd) {
    Runtime rt(with_workers(2));
    std::atomic<bool> flag{false};
    std::atomic<int> live{0};
    // The handle returned by spawn is dropped at once.
    rt.spawn(raise_flag_later(&flag, FrameProbe(live)));
    EXPECT_TRUE(wait_until_set(flag));
    // The flag is raised before the frame is destroyed, so the probe count is polled on its own.
    EXPECT_TRUE(eventually([&] { return live.load() == 0; }));
}

TEST(RuntimeTest, FailingDetachedTasksDoNotDisturbTheRuntime) {
    Runtime rt(with_workers(2));
    for (int i = 0; i < 20; ++i) {
        // Forty failing tasks in all, and no handle is kept to receive their panics.
        rt.spawn(throw_int());
        rt.spawn(throw_runtime_error());
    }
    EXPECT_EQ(rt.block_on(answer()).value_or(0), 42);
}

TEST(RuntimeTest, AThousandTasksAllComplete) {
    Runtime rt(with_workers(4));
    // Twice 0+1+...+999, which is 999*1000 = 999000.
    EXPECT_EQ(rt.block_on(sum_of_doubles(1000)).value_or(0), 999LL * 1000);
}

TEST(RuntimeTest, TasksSpawnedFromManyThreadsCompleteWithDistinctNumbers) {
    Runtime rt(with_workers(4));
    std::atomic<int> counter{0};
    std::vector<std::vector<std::uint64_t>> ids(4);
    std::vector<int> joined(4, 0);
    std::vector<std::thread> spawners;
    for (std::size_t t = 0; t < ids.size(); ++t) {
        // Four threads spawn 250 tasks each, 1000 in all, and each runs its own block_on at the
        // same time as the others.
        spawners.emplace_back([&, t] {
            std::vector<JoinHandle<void>> handles;
            for (int i = 0; i < 250; ++i) {
                handles.push_back(rt.spawn(count(&counter)));
                ids[t].push_back(handles.back().id());
            }
            // Each thread writes only its own slot, which is read after join.
            joined[t] = rt.block_on(join_all(std::move(handles))).value_or(0);
        });
    }
    for (auto& spawner : spawners) spawner.join();

    EXPECT_EQ(counter.load(), 1000);
    std::set<std::uint64_t> distinct;
    for (std::size_t t = 0; t < ids.size(); ++t) {
        EXPECT_EQ(joined[t], 250);
        EXPECT_TRUE(std::is_sorted(ids[t].begin(), ids[t].end())); // one thread's spawns count up
        distinct.insert(ids[t].begin(), ids[t].end());
    }
    EXPECT_EQ(distinct.size(), 1000u);
    // Numbering starts at 1, never 0.
    EXPECT_GE(*distinct.begin(), 1u);
}

TEST(RuntimeTest, DroppingTheRuntimeFreesTasksThatCanNoLongerRun) {
    std::atomic<int> live{0};
    std::atomic<int> rounds{0};
    {
        Runtime rt(with_workers(2));
        for (int i = 0; i < 16; ++i) rt.spawn(await_spinner(&rounds, FrameProbe(live)));
        // Over 100 rounds shows the spinners have started and suspended many times.
        EXPECT_TRUE(eventually([&] { return rounds.load() > 100; }));
    }
    // Checked right after the destructor, without polling: the runtime must free the frames before
    // it is gone.
    EXPECT_EQ(live.load(), 0);
}

TEST(GlobalRuntimeTest, BlockOnFromPlainThreads) {
    // No Runtime is built here; shell::block_on and shell::runtime use one shared instance.
    constexpr int kThreads = 8;
    std::vector<int> results(kThreads, -1);
    std::vector<Runtime*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            results[i] = shell::block_on(doubled(i)).value_or(-1);
            seen[i] = &shell::runtime();
        });
    }
    for (auto& thread : threads) thread.join();

    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], 2 * i);
        EXPECT_EQ(seen[i], seen[0]); // one process-wide instance
    }
    EXPECT_GE(shell::runtime().worker_count(), 2u);
    EXPECT_EQ(shell::block_on(running_runtime()).value_or(nullptr), &shell::runtime());
}

// ---- blocking jobs ----

Task<bool> await_job_that_needs_another_task(std::atomic<bool>* flag) {
    // With one worker, set_flag runs only if waiting for the job leaves that worker free.
    JoinHandle<void> setter = shell::spawn(set_flag(flag));
    // The job polls the flag for up to 10s; if waiting for it held the only worker, set_flag could
    // not run and the job would return false.
    auto seen = co_await shell::spawn_blocking([flag] { return wait_until_set(*flag); });
    // The setter is awaited so this task does not end before it.
    co_await setter;
    co_return seen.value_or(false);
}

Task<bool> jobs_that_need_each_other(std::atomic<bool>* flag) {
    constexpr int kWaiters = 4;
    // Park idle blocking threads first: a pool that counted an idle thread as free for more than
    // one job would queue the setter behind the waiters.
    std::atomic<int> arrived{0};
    // Each warm-up job waits until all four have arrived, which needs four blocking threads at
    // once, so the pool holds four threads afterwards.
    std::vector<JoinHandle<void>> warm_up;
    for (int i = 0; i < kWaiters; ++i) {
        warm_up.push_back(shell::spawn_blocking([&arrived] {
            arrived.fetch_add(1);
            // The wait result is ignored; on timeout the job simply ends.
            eventually([&] { return arrived.load() == kWaiters; });
        }));
    }
    for (auto& job : warm_up) co_await job;
    std::this_thread::sleep_for(50ms); // lets them go idle; holds the only worker, which is unused

    std::vector<JoinHandle<bool>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        // Each waiter occupies a blocking thread until the flag is set, so the setter can start
        // only if the pool offers one more thread.
        waiters.push_back(shell::spawn_blocking([flag] { return wait_until_set(*flag); }));
    }
    auto setter = shell::spawn_blocking([flag] {
        flag->store(true);
        return true;
    });
    bool all_true = (co_await setter).value_or(false);
    // The await is on the left of &&, so every waiter is awaited even after an earlier one
    // reported false.
    for (auto& waiter : waiters) all_true = (co_await waiter).value_or(false) && all_true;
    co_return all_true;
}

Task<int> many_blocking_round_trips(int n) {
    int sum = 0;
    // Sums 0..n-1, 190 for n=20; a failed job adds -1000, which moves the sum far off.
    for (int i = 0; i < n; ++i) sum += (co_await shell::spawn_blocking([i] { return i; })).value_or(-1000);
    co_return sum;
}

TEST(SpawnBlockingTest, WaitingForAJobDoesNotHoldTheWorker) {
    // One worker: the test passes only if awaiting the job frees it for set_flag.
    Runtime rt(with_workers(1));
    std::atomic<bool> flag{false};
    EXPECT_TRUE(rt.block_on(await_job_that_needs_another_task(&flag)).value_or(false));
}

TEST(SpawnBlockingTest, PoolGrowsForJobsThatWaitOnEachOther) {
    Runtime rt(with_workers(1));
    std::atomic<bool> flag{false};
    EXPECT_TRUE(rt.block_on(jobs_that_need_each_other(&flag)).value_or(false));
}

TEST(SpawnBlockingTest, JobsFinishingWhileTheirAwaitersSuspendAreNeverLost) {
    Runtime rt(with_workers(4));
    std::vector<JoinHandle<int>> handles;
    // 50 tasks of 20 round trips each make 1000 jobs finishing while their awaiters suspend.
    for (int i = 0; i < 50; ++i) handles.push_back(rt.spawn(many_blocking_round_trips(20)));
    for (auto& handle : handles) EXPECT_EQ(join_now(rt, std::move(handle)).value_or(0), 190);
}

TEST(SpawnBlockingTest, ValuesAndFailuresReachTheAwaiter) {
    Runtime rt(with_workers(2));

    EXPECT_EQ(join_now(rt, rt.spawn_blocking([] { return std::string("done"); })).value_or(""),
              "done");

    std::atomic<int> side_effect{0};
    // A job with no result gives a value-less expected, so only has_value is checked.
    EXPECT_TRUE(join_now(rt, rt.spawn_blocking([&side_effect] { side_effect = 5; })).has_value());
    EXPECT_EQ(side_effect.load(), 5);

    // The explicit result type gives the lambda a value type even though it only throws.
    auto failing = rt.spawn_blocking([]() -> int { throw std::runtime_error("disk full"); });
    const std::uint64_t id = failing.id();
    auto result = join_now(rt, std::move(failing));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_panic());
    EXPECT_EQ(result.error().message(),
              "task " + std::to_string(id) + " panicked with message \"disk full\"");
}

TEST(SpawnBlockingTest, JobsAndTasksShareOneNumbering) {
    Runtime rt(with_workers(2));
    // spawn and spawn_blocking draw from one counter, in call order.
    auto first = rt.spawn(answer());
    auto job = rt.spawn_blocking([] { return 1; });
    auto last = rt.spawn(answer());
    EXPECT_GE(first.id(), 1u);
    EXPECT_LT(first.id(), job.id());
    EXPECT_LT(job.id(), last.id());
    EXPECT_TRUE(join_now(rt, std::move(first)).has_value());
    EXPECT_TRUE(join_now(rt, std::move(job)).has_value());
    EXPECT_TRUE(join_now(rt, std::move(last)).has_value());
}

TEST(SpawnBlockingTest, AbortBeforeTheJobStartsCancelsIt) {
    Runtime::Options options = with_workers(1);
    options.max_blocking_threads = 1; // the second job must queue behind the first
    Runtime rt(options);
    std::promise<void> release;
    std::atomic<bool> ran{false};

    // Holds the single blocking thread until release is set.
    auto busy = rt.spawn_blocking([gate = release.get_future().share()] { gate.wait(); });
    auto queued = rt.spawn_blocking([&ran] {
        ran = true;
        return 1;
    });
    const std::uint64_t id = queued.id();
    // Aborted while still queued behind the busy job, before release lets that job finish.
    queued.abort();
    release.set_value();

    auto result = join_now(rt, std::move(queued));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_cancelled());
    EXPECT_EQ(result.error().message(), "task " + std::to_string(id) + " was cancelled");
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(join_now(rt, std::move(busy)).has_value());
}

TEST(SpawnBlockingTest, IdleBlockingThreadsRetire) {
    Runtime::Options options = with_workers(1);
    // Idle blocking threads retire after 20ms.
    options.blocking_keep_alive = 20ms;
    Runtime rt(options);
    // Read from inside a blocking job, so at least one thread is counted.
    auto threads_seen = join_now(rt, rt.spawn_blocking([&rt] { return rt.blocking_thread_count(); }));
    EXPECT_GE(threads_seen.value_or(0), 1u);
    EXPECT_TRUE(eventually([&] { return rt.blocking_thread_count() == 0; }));
    // A retired pool grows again on demand.
    EXPECT_EQ(join_now(rt, rt.spawn_blocking([] { return 3; })).value_or(0), 3);
}

// ---- failures and cancellation ----

TEST(JoinErrorTest, PanicsAreReportedWithTheTaskNumber) {
    // name labels the trace, body is the throwing task, suffix is what follows "task N" in the
    // message.
    struct Case {
        const char* name;
        Task<int> (*body)();
        const char* suffix;
    };
    const Case cases[] = {
        {"int", throw_int, " panicked"},
        {"runtime_error", throw_runtime_error, " panicked with message \"boom\""},
        {"std::string", throw_string, " panicked with message \"plain string\""},
        {"C string", throw_c_string, " panicked with message \"c string\""},
        {"after a suspension", throw_after_suspending, " panicked with message \"late\""},
    };
    Runtime rt(with_workers(2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JoinHandle<int> handle = rt.spawn(c.body());
        const std::uint64_t id = handle.id();
        auto result = join_now(rt, std::move(handle));
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().is_panic());
        // task_id matches the number the handle reported.
        EXPECT_EQ(result.error().task_id, id);
        EXPECT_EQ(result.error().message(), "task " + std::to_string(id) + c.suffix);
    }
}

TEST(JoinErrorTest, BlockOnReportsAPanicAsAValue) {
    Runtime rt(with_workers(2));
    // block_on returns the panic as an error value instead of rethrowing it.
    auto result = rt.block_on(throw_runtime_error());
    ASSERT_FALSE(result.has_value());
    EXPECT_GE(result.error().task_id, 1u);
    EXPECT_EQ(result.error().panic_message, std::optional<std::string>("boom"));
}

TEST(CancellationTest, AbortBeforeStartMeansTheBodyNeverRuns) {
    Runtime rt(with_workers(1));
    std::promise<void> release;
    std::atomic<bool> ran{false};
    std::atomic<int> live{0};

    // The holder occupies the only worker, so the target stays queued and cannot start.
    auto holder = rt.spawn(hold_worker(release.get_future().share()));
    auto target = rt.spawn(mark_ran(&ran, FrameProbe(live))); // queued behind the holder
    const std::uint64_t id = target.id();
    // Aborted before the body ever runs.
    target.abort();
    release.set_value();

    auto result = join_now(rt, std::move(target));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_cancelled());
    EXPECT_EQ(result.error().message(), "task " + std::to_string(id) + " was cancelled");
    EXPECT_FALSE(ran.load());
    // The probe copy in the frame was freed even though the body never ran.
    EXPECT_EQ(live.load(), 0);
    EXPECT_TRUE(join_now(rt, std::move(holder)).has_value());
}

TEST(CancellationTest, AbortWhileSuspendedFreesTheWholeChainOfFrames) {
    Runtime rt(with_workers(2));
    std::atomic<int> rounds{0};
    std::atomic<int> live{0};

    auto handle = rt.spawn(await_spinner(&rounds, FrameProbe(live)));
    const std::uint64_t id = handle.id();
    // Over ten rounds means the spinner has been suspending inside its child.
    ASSERT_TRUE(eventually([&] { return rounds.load() > 10; }));
    handle.abort();

    auto result = join_now(rt, std::move(handle));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "task " + std::to_string(id) + " was cancelled");
    EXPECT_EQ(live.load(), 0); // parent and child frames are gone once the outcome is visible
}

// The probe copy lives in this frame; started lets the test abort while the job is running.
Task<bool> await_gated_job(std::atomic<bool>* gate, std::atomic<bool>* started, FrameProbe) {
    auto result = co_await shell::spawn_blocking([gate, started] {
        started->store(true);
        return wait_until_set(*gate);
    });
    co_return result.value_or(false);
}

TEST(RuntimeTest, OutcomeBecomesVisibleOnlyOnceTheFrameIsFreed) {
    Runtime rt(with_workers(2));
    std::atomic<bool> ran{false};
    std::atomic<int> live{0};
    // The copy held by the frame lingers 20ms; join_now waits for is_finished, so live is read
    // right away with no polling and is still 1 if the outcome was published before the frame was
    // freed.
    auto completed = join_now(rt, rt.spawn(mark_ran(&ran, FrameProbe(live, 20ms))));
    EXPECT_EQ(completed.value_or(0), 1);
    EXPECT_EQ(live.load(), 0);

    std::atomic<int> rounds{0};
    auto handle = rt.spawn(await_spinner(&rounds, FrameProbe(live, 20ms)));
    // Abort only after the spinner has run at least once.
    ASSERT_TRUE(eventually([&] { return rounds.load() > 0; }));
    handle.abort();
    EXPECT_FALSE(join_now(rt, std::move(handle)).has_value());
    EXPECT_EQ(live.load(), 0);
}

TEST(CancellationTest, AbortWhileAwaitingABlockingJobDoesNotWaitForTheJob) {
    Runtime rt(with_workers(2));
    std::atomic<bool> gate{false};
    std::atomic<bool> started{false};
    std::atomic<int> live{0};

    auto handle = rt.spawn(await_gated_job(&gate, &started, FrameProbe(live)));
    ASSERT_TRUE(wait_until_set(started));
    handle.abort();
    // Zero live after the join shows the frame went without waiting for the job.
    auto result = join_now(rt, std::move(handle)); // the job is still running here
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_cancelled());
    EXPECT_EQ(live.load(), 0);

    gate = true; // the job now ends and wakes a task that no longer exists
    // The runtime keeps working after the job's late wake-up.
    EXPECT_EQ(rt.block_on(answer()).value_or(0), 42);
}

TEST(CancellationTest, AbortAfterTheEndChangesNothing) {
    Runtime rt(with_workers(2));
    auto handle = rt.spawn(answer());
    // Finished before the abort, so the abort must leave the result alone.
    ASSERT_TRUE(eventually([&] { return handle.is_finished(); }));
    handle.abort();
    EXPECT_EQ(join_now(rt, std::move(handle)).value_or(0), 42);
}

// ---- AsyncMutex ----

struct Contended {
    AsyncMutex mutex;
    int counter = 0; // plain ints: only the async lock keeps them race-free
    int inside = 0;
    // The most tasks seen inside the critical section at once; 1 shows exclusion.
    int most_inside = 0;
};

Task<> bump(Contended* shared, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        // The guard is released at the end of each loop iteration.
        auto guard = co_await shared->mutex.lock();
        shared->most_inside = std::max(shared->most_inside, ++shared->inside);
        const int seen = shared->counter;
        co_await shell::yield_now(); // without exclusion another task would interleave here
        // The read and write of counter are split by the suspension above, so lost updates would
        // show up in the final count.
        shared->counter = seen + 1;
        --shared->inside;
    }
}

Task<> take_turn(AsyncMutex* mutex, std::vector<int>* order, int me) {
    // The guard is released when the frame ends.
    auto guard = co_await mutex->lock();
    order->push_back(me);
    co_await shell::yield_now(); // hold the lock across a suspension
}

// The probe sits in the parent frame while the child waits for the lock; an abort must free both.
Task<> take_turn_probed(AsyncMutex* mutex, std::vector<int>* order, int me, FrameProbe) {
    co_await take_turn(mutex, order, me);
}

// A gate that is already open: signal_then_hold then only signals.
std::promise<void> ready_gate() {
    std::promise<void> gate;
    // Set before returning, so the future is ready at once.
    gate.set_value();
    return gate;
}

TEST(AsyncMutexTest, ExcludesUnderContention) {
    Runtime rt(with_workers(4));
    Contended shared;
    std::vector<JoinHandle<void>> handles;
    for (int i = 0; i < 8; ++i) handles.push_back(rt.spawn(bump(&shared, 100)));
    EXPECT_EQ(rt.block_on(join_all(std::move(handles))).value_or(0), 8);
    // 8 tasks of 100 rounds each give 800.
    EXPECT_EQ(shared.counter, 800);
    EXPECT_EQ(shared.most_inside, 1);
}

TEST(AsyncMutexTest, AdmitsWaitersInArrivalOrderWithoutBarging) {
    Runtime rt(with_workers(1));
    AsyncMutex mutex;
    std::vector<int> order;
    // The test thread holds the lock, so every waiter must queue.
    auto held = mutex.try_lock();
    ASSERT_TRUE(held.has_value());

    std::vector<JoinHandle<void>> waiters;
    // With one worker they start in spawn order, so they queue as 0..7.
    for (int i = 0; i < 8; ++i) waiters.push_back(rt.spawn(take_turn(&mutex, &order, i)));
    std::promise<void> reached;
    std::promise<void> release;
    auto blocker = rt.spawn(signal_then_hold(&reached, release.get_future().share()));
    ASSERT_EQ(reached.get_future().wait_for(10s), std::future_status::ready);

    held.reset(); // the permit goes to waiter 0, which cannot run while the blocker holds the worker
    // The lock already belongs to waiter 0 although it has not run, so the test thread cannot take
    // it.
    EXPECT_FALSE(mutex.try_lock().has_value());
    release.set_value();

    EXPECT_EQ(rt.block_on(join_all(std::move(waiters))).value_or(0), 8);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // The guard from this try_lock is a temporary and releases the lock at once.
    EXPECT_TRUE(mutex.try_lock().has_value());
    EXPECT_TRUE(join_now(rt, std::move(blocker)).has_value());
}

TEST(AsyncMutexTest, GuardReleasesExactlyOnceWhenMoved) {
    // No runtime: try_lock works without suspending.
    AsyncMutex a;
    AsyncMutex b;
    auto first = a.try_lock();
    ASSERT_TRUE(first.has_value());
    AsyncMutex::Guard moved = std::move(*first);
    first.reset(); // the moved-from guard owns nothing
    EXPECT_FALSE(first.has_value());
    // a is still held, now by moved.
    EXPECT_FALSE(a.try_lock().has_value());

    auto second = b.try_lock();
    ASSERT_TRUE(second.has_value());
    moved = std::move(*second); // gives a back, takes over b
    EXPECT_TRUE(moved.owns_lock());
    // The moved-from guard no longer owns a lock.
    EXPECT_FALSE(second->owns_lock());
    // Assigning into moved released a.
    EXPECT_TRUE(a.try_lock().has_value());
    EXPECT_FALSE(b.try_lock().has_value());

    moved.unlock();
    EXPECT_FALSE(moved.owns_lock());
    // After the explicit unlock, destroying moved must not unlock b again; b is free here.
    EXPECT_TRUE(b.try_lock().has_value());
}

TEST(AsyncMutexTest, AbortedWaiterLeavesTheQueue) {
    Runtime rt(with_workers(1));
    AsyncMutex mutex;
    std::vector<int> order;
    std::atomic<int> live{0};
    auto held = mutex.try_lock();
    ASSERT_TRUE(held.has_value());

    // Both tasks queue on the held lock: first with a probe, second without.
    auto first = rt.spawn(take_turn_probed(&mutex, &order, 1, FrameProbe(live)));
    auto second = rt.spawn(take_turn(&mutex, &order, 2));
    std::promise<void> reached;
    // The gate is already open, so the marker only signals that first and second have suspended.
    auto gate = ready_gate();
    auto marker = rt.spawn(signal_then_hold(&reached, gate.get_future().share()));
    ASSERT_EQ(reached.get_future().wait_for(10s), std::future_status::ready);

    const std::uint64_t id = first.id();
    // Aborted while waiting in the queue, without ever being granted the lock.
    first.abort();
    auto aborted = join_now(rt, std::move(first));
    ASSERT_FALSE(aborted.has_value());
    EXPECT_EQ(aborted.error().message(), "task " + std::to_string(id) + " was cancelled");
    EXPECT_EQ(live.load(), 0);

    // The lock goes to second, since first has left the queue.
    held.reset();
    EXPECT_TRUE(join_now(rt, std::move(second)).has_value());
    // Only second took a turn.
    EXPECT_EQ(order, std::vector<int>{2});
    EXPECT_TRUE(mutex.try_lock().has_value());
    EXPECT_TRUE(join_now(rt, std::move(marker)).has_value());
}

TEST(AsyncMutexTest, AbortedWaiterPassesOnAPermitItWasGranted) {
    Runtime rt(with_workers(1));
    AsyncMutex mutex;
    std::vector<int> order;
    std::atomic<int> live{0};
    auto held = mutex.try_lock();
    ASSERT_TRUE(held.has_value());

    auto first = rt.spawn(take_turn_probed(&mutex, &order, 1, FrameProbe(live)));
    auto second = rt.spawn(take_turn(&mutex, &order, 2));
    std::promise<void> reached;
    std::promise<void> release;
    // The blocker occupies the only worker, so a permit handed to first cannot be taken up yet.
    auto blocker = rt.spawn(signal_then_hold(&reached, release.get_future().share()));
    ASSERT_EQ(reached.get_future().wait_for(10s), std::future_status::ready);

    held.reset();  // granted to `first`, which is queued behind the blocker
    first.abort(); // so it is freed before it ever takes the permit
    release.set_value();

    auto aborted = join_now(rt, std::move(first));
    ASSERT_FALSE(aborted.has_value());
    EXPECT_TRUE(aborted.error().is_cancelled());
    EXPECT_EQ(live.load(), 0);
    // second receives the permit that the aborted first passed on.
    EXPECT_TRUE(join_now(rt, std::move(second)).has_value());
    EXPECT_EQ(order, std::vector<int>{2});
    // No permit was lost along the way; the lock is free at the end.
    EXPECT_TRUE(mutex.try_lock().has_value());
    EXPECT_TRUE(join_now(rt, std::move(blocker)).has_value());
}

} // namespace
