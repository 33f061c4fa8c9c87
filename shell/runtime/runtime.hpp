// The shell's asynchronous task runtime: coroutine tasks on a fixed pool of worker threads,
// blocking jobs on a separate pool that grows on demand, join handles whose failures are values.
// Deliberately small: one run queue, one lock per task. Tasks are in task.hpp, join handles in
// join_handle.hpp, the asynchronous lock in async_mutex.hpp.
#pragma once

#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "shell/runtime/join_handle.hpp"
#include "shell/runtime/task.hpp"

namespace shell {

namespace detail {

// Process-wide numbering shared by tasks and blocking jobs, starting at 1.
std::uint64_t next_task_id() noexcept;

template <class T>
class SpawnedTask final : public Completion<T>, public TaskCore {
public:
    SpawnedTask(std::shared_ptr<RuntimeImpl> runtime, std::uint64_t task_id,
                std::coroutine_handle<Promise<T>> root) noexcept
        : Completion<T>(task_id), TaskCore(std::move(runtime), root) {
        root.promise().core = this;
    }
    void abort() override { request_cancel(); }

private:
    void publish_result() noexcept override {
        auto frame = std::coroutine_handle<Promise<T>>::from_address(root().address());
        auto outcome = capture_outcome<T>(this->task_id(), [&] { return frame.promise().take(); });
        destroy_frame(); // first: whoever sees the outcome sees the frame already gone
        this->finish(std::move(outcome));
    }
    void publish_cancelled() noexcept override {
        destroy_frame();
        this->finish(std::unexpected(JoinError::cancelled(this->task_id())));
    }
};

template <class T>
class BlockingJob final : public Completion<T> {
public:
    using Completion<T>::Completion;
    // A job that has started runs to its end; aborting it then changes nothing.
    void abort() override { cancel_requested_.store(true); }

    template <class F>
    void run(F& fn) noexcept {
        if (cancel_requested_.load()) {
            this->finish(std::unexpected(JoinError::cancelled(this->task_id())));
        } else {
            this->finish(capture_outcome<T>(this->task_id(), fn));
        }
    }

private:
    std::atomic<bool> cancel_requested_{false};
};

} // namespace detail

template <class F>
using BlockingResult = std::remove_cvref_t<std::invoke_result_t<std::decay_t<F>&>>;

// A fixed pool of worker threads for tasks plus a growable pool for blocking jobs.
class Runtime {
public:
    struct Options {
        unsigned workers = 0; // 0: the hardware concurrency, at least 2
        unsigned max_blocking_threads = 64;
        std::chrono::milliseconds blocking_keep_alive{10'000}; // idle blocking threads then retire
    };

    // Starts the workers at once; throws std::system_error only if threads cannot be created.
    Runtime();
    explicit Runtime(Options options);
    // Never from one of this runtime's own threads. Workers stop after their current step,
    // blocking jobs already accepted run to their end, and tasks that can no longer run are freed.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Any thread. The task gets the next process-wide number and starts on a worker.
    template <class T>
    JoinHandle<T> spawn(Task<T> task);
    // Any thread. `fn` runs on a blocking thread; await the handle from a task to get its result.
    template <class F>
    JoinHandle<BlockingResult<F>> spawn_blocking(F&& fn);
    // Plain threads only (on a worker it would hold that worker): runs the task, waits for it.
    template <class T>
    std::expected<T, JoinError> block_on(Task<T> task);

    unsigned worker_count() const noexcept;
    // Any thread: blocking threads alive now, idle or busy.
    std::size_t blocking_thread_count() const;

    // The runtime whose worker or blocking thread calls this; otherwise the process-wide one.
    static Runtime& current();

private:
    void schedule(std::shared_ptr<detail::TaskCore> task);
    void submit_blocking(std::move_only_function<void()> job);

    std::shared_ptr<detail::RuntimeImpl> impl_;
};

template <class T>
JoinHandle<T> Runtime::spawn(Task<T> task) {
    auto core = std::make_shared<detail::SpawnedTask<T>>(impl_, detail::next_task_id(),
                                                         task.release());
    schedule(core);
    return JoinHandle<T>(std::move(core));
}

template <class F>
JoinHandle<BlockingResult<F>> Runtime::spawn_blocking(F&& fn) {
    using R = BlockingResult<F>;
    auto job = std::make_shared<detail::BlockingJob<R>>(detail::next_task_id());
    submit_blocking([job, fn = std::decay_t<F>(std::forward<F>(fn))]() mutable { job->run(fn); });
    return JoinHandle<R>(std::move(job));
}

template <class T>
std::expected<T, JoinError> Runtime::block_on(Task<T> task) {
    return spawn(std::move(task)).wait();
}

// The process-wide runtime, created on first use and never destroyed (see runtime.cpp).
Runtime& runtime();

// Spawns on Runtime::current(): inside a task, the runtime running it.
template <class T>
JoinHandle<T> spawn(Task<T> task) {
    return Runtime::current().spawn(std::move(task));
}

// `co_await spawn_blocking(fn)` inside a task; on Runtime::current().
template <class F>
JoinHandle<BlockingResult<F>> spawn_blocking(F&& fn) {
    return Runtime::current().spawn_blocking(std::forward<F>(fn));
}

// Plain threads only: runs the task on the process-wide runtime and waits for its outcome.
template <class T>
std::expected<T, JoinError> block_on(Task<T> task) {
    return runtime().block_on(std::move(task));
}

} // namespace shell
