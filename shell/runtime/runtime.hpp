// The shell's asynchronous task runtime: coroutine tasks on a fixed pool of worker threads,
// blocking jobs on a separate pool that grows on demand, join handles whose failures are values,
// and a FIFO asynchronous lock. Deliberately small: one run queue, one lock per task.
//
// A task only ever runs on one thread at a time. Everything that can wake a suspended task
// (a lock release, a finished task or job, an abort) goes through TaskCore::wake, and only a
// worker resumes or frees a frame, so a wake racing with a suspension is never lost or doubled.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace shell {

class Runtime;
template <class T = void>
class Task;
template <class T>
class JoinHandle;

// Why a spawned task or blocking job gave no value.
struct JoinError {
    enum class Kind : std::uint8_t { Cancelled, Panicked };

    std::uint64_t task_id = 0;
    Kind kind = Kind::Cancelled;
    std::optional<std::string> panic_message; // set when the failure carried a text

    bool is_cancelled() const noexcept { return kind == Kind::Cancelled; }
    bool is_panic() const noexcept { return kind == Kind::Panicked; }
    // "task N was cancelled", "task N panicked" or "task N panicked with message \"...\"".
    std::string message() const;

    static JoinError cancelled(std::uint64_t task_id) noexcept;
    // Only inside a catch handler: classifies the exception being handled. Never throws.
    static JoinError from_current_exception(std::uint64_t task_id) noexcept;
};

namespace detail {

class RuntimeImpl;

// Process-wide numbering shared by tasks and blocking jobs, starting at 1.
std::uint64_t next_task_id() noexcept;

// Runs `fn` and turns its value or its exception into a join outcome.
template <class T, class F>
std::expected<T, JoinError> capture_outcome(std::uint64_t task_id, F&& fn) noexcept {
    try {
        if constexpr (std::is_void_v<T>) {
            std::forward<F>(fn)();
            return {};
        } else {
            return std::expected<T, JoinError>(std::in_place, std::forward<F>(fn)());
        }
    } catch (...) {
        return std::unexpected(JoinError::from_current_exception(task_id));
    }
}

// Scheduling state of one spawned task. Shared by the run queue, by whatever will wake it
// (a lock it waits for, a task or job it joins) and by its JoinHandle. It owns the root frame
// and frees it exactly once: at the end, on cancellation, or when nothing can resume it any more.
class TaskCore : public std::enable_shared_from_this<TaskCore> {
public:
    TaskCore(std::shared_ptr<RuntimeImpl> runtime, std::coroutine_handle<> root) noexcept;
    virtual ~TaskCore();
    TaskCore(const TaskCore&) = delete;
    TaskCore& operator=(const TaskCore&) = delete;

    // Any thread: make the task run again; harmless when it is queued, running or done.
    void wake();
    // Any thread: the task ends as cancelled before it starts or at its next suspension.
    void request_cancel();
    // Worker threads only: one step of the task (or its disposal when cancelled).
    void run();
    // Only from the task's own await_suspend: the frame to resume after the next wake.
    void set_resume_point(std::coroutine_handle<> frame) noexcept { resume_at_ = frame; }

protected:
    std::coroutine_handle<> root() const noexcept { return root_; }
    void destroy_frame() noexcept;
    virtual void publish_result() noexcept = 0;    // the root frame ran to its end
    virtual void publish_cancelled() noexcept = 0; // cancellation took effect

private:
    enum class State : std::uint8_t { Scheduled, Running, Notified, Suspended, Done };

    std::shared_ptr<RuntimeImpl> runtime_;
    std::coroutine_handle<> root_;
    std::coroutine_handle<> resume_at_;
    std::mutex mutex_;
    State state_ = State::Scheduled;
    bool cancel_requested_ = false;
};

struct PromiseBase {
    TaskCore* core = nullptr;             // the spawned task this frame belongs to
    std::coroutine_handle<> continuation; // the awaiting frame, resumed when this one ends
    std::exception_ptr error;

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> frame) const noexcept {
            auto next = frame.promise().continuation;
            return next ? next : std::noop_coroutine();
        }
        void await_resume() const noexcept {}
    };

    // Lazy start: a task runs only once spawned or awaited.
    std::suspend_always initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class P>
concept TaskPromise = std::derived_from<P, PromiseBase>;

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;

    Task<T> get_return_object() noexcept;
    template <class U = T>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() const noexcept {}
    void take() const {
        if (error) std::rethrow_exception(error);
    }
};

struct YieldAwaiter {
    bool await_ready() const noexcept { return false; }
    template <TaskPromise P>
    void await_suspend(std::coroutine_handle<P> frame) const {
        frame.promise().core->set_resume_point(frame);
        frame.promise().core->wake(); // while running, this only re-queues the task afterwards
    }
    void await_resume() const noexcept {}
};

} // namespace detail

// A lazily started coroutine returning T. Runs only when spawned on a Runtime or awaited from
// another task; destroying a Task that never ran frees its frame.
template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;

    Task(Task&& other) noexcept : frame_(std::exchange(other.frame_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            frame_ = std::exchange(other.frame_, {});
        }
        return *this;
    }
    ~Task() { reset(); }

    // Inside a task only: runs this one to its end as part of the awaiting task (same number,
    // same cancellation) and yields its value; its exception propagates to the awaiter.
    // A Task is awaited or spawned once.
    auto operator co_await() & noexcept { return Awaiter{frame_}; }
    auto operator co_await() && noexcept { return Awaiter{frame_}; }

private:
    friend promise_type;
    friend class Runtime;

    struct Awaiter {
        std::coroutine_handle<promise_type> child;

        bool await_ready() const noexcept { return false; }
        template <detail::TaskPromise P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) const noexcept {
            child.promise().core = parent.promise().core;
            child.promise().continuation = parent;
            return child;
        }
        T await_resume() const { return child.promise().take(); }
    };

    explicit Task(std::coroutine_handle<promise_type> frame) noexcept : frame_(frame) {}
    std::coroutine_handle<promise_type> release() noexcept { return std::exchange(frame_, {}); }
    void reset() noexcept {
        if (frame_) std::exchange(frame_, {}).destroy();
    }

    std::coroutine_handle<promise_type> frame_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// The outcome of one numbered unit of work (task or blocking job) and who waits for it: at most
// one awaiting task, or plain threads blocked in wait().
class CompletionBase {
public:
    explicit CompletionBase(std::uint64_t task_id) noexcept : task_id_(task_id) {}
    virtual ~CompletionBase() = default;
    CompletionBase(const CompletionBase&) = delete;
    CompletionBase& operator=(const CompletionBase&) = delete;

    std::uint64_t task_id() const noexcept { return task_id_; }
    bool finished() const;
    virtual void abort() = 0;
    // Wakes `joiner` on completion; false (and nothing registered) when already finished.
    bool add_joiner(std::shared_ptr<TaskCore> joiner);
    // Plain threads only: blocks until finished.
    void wait();

protected:
    // With `lock` held on mutex_: marks finished, releases the lock, then wakes the waiters.
    void publish(std::unique_lock<std::mutex>& lock);
    mutable std::mutex mutex_;

private:
    const std::uint64_t task_id_;
    std::condition_variable finished_cv_;
    bool finished_ = false;
    std::shared_ptr<TaskCore> joiner_;
};

template <class T>
class Completion : public CompletionBase {
public:
    using CompletionBase::CompletionBase;

    void finish(std::expected<T, JoinError> outcome) {
        std::unique_lock lock(mutex_);
        outcome_.emplace(std::move(outcome));
        publish(lock);
    }
    // Once, after finished(): the handle that takes it is consumed.
    std::expected<T, JoinError> take() {
        std::lock_guard lock(mutex_);
        return std::move(*outcome_);
    }

private:
    std::optional<std::expected<T, JoinError>> outcome_;
};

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

// Owner's view of a spawned task or blocking job. Dropping it detaches the work, which still
// runs to its end. Move-only; awaiting consumes it. Like any object, one handle is not used
// from two threads at once: the work behind it is what is thread-safe.
template <class T>
class JoinHandle {
public:
    JoinHandle() = default;

    bool valid() const noexcept { return work_ != nullptr; }
    // The process-wide number that JoinError messages quote; 0 for an empty handle.
    std::uint64_t id() const noexcept { return work_ ? work_->task_id() : 0; }
    // Any thread.
    bool is_finished() const { return work_ && work_->finished(); }
    // Any thread. A task ends as cancelled before it starts or at its next suspension point;
    // a blocking job only if it has not started. No effect once finished.
    void abort() const {
        if (work_) work_->abort();
    }

    // Inside a task only (the handle must be valid): suspends without holding the worker and
    // yields the value or the JoinError. Consumes the handle.
    auto operator co_await() & noexcept { return Awaiter{std::move(work_)}; }
    auto operator co_await() && noexcept { return Awaiter{std::move(work_)}; }

private:
    friend class Runtime;

    struct Awaiter {
        std::shared_ptr<detail::Completion<T>> work;

        bool await_ready() const { return work->finished(); }
        template <detail::TaskPromise P>
        bool await_suspend(std::coroutine_handle<P> frame) {
            detail::TaskCore& core = *frame.promise().core;
            core.set_resume_point(frame);
            return work->add_joiner(core.shared_from_this());
        }
        std::expected<T, JoinError> await_resume() { return work->take(); }
    };

    explicit JoinHandle(std::shared_ptr<detail::Completion<T>> work) noexcept
        : work_(std::move(work)) {}
    std::expected<T, JoinError> wait() && {
        auto work = std::move(work_);
        work->wait();
        return work->take();
    }

    std::shared_ptr<detail::Completion<T>> work_;
};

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

// Inside a task: lets the other queued tasks run; also a cancellation point.
inline detail::YieldAwaiter yield_now() noexcept { return {}; }

// An asynchronous lock with one permit. Waiters queue in arrival order and a release hands the
// permit straight to the first of them, so nobody barges in. Must outlive its guards and waiters.
class AsyncMutex {
public:
    // Holds the permit; released on destruction or unlock(), from any thread.
    class Guard {
    public:
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                owner_ = std::exchange(other.owner_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }

        void unlock() noexcept {
            if (owner_) std::exchange(owner_, nullptr)->release();
        }
        bool owns_lock() const noexcept { return owner_ != nullptr; }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex& owner) noexcept : owner_(&owner) {}
        AsyncMutex* owner_;
    };

    class LockAwaiter {
    public:
        explicit LockAwaiter(AsyncMutex& owner) noexcept : owner_(owner) {}
        LockAwaiter(const LockAwaiter&) = delete;
        LockAwaiter& operator=(const LockAwaiter&) = delete;
        // Leaves the queue when the waiting task is cancelled, and passes on a permit it was
        // handed but never took.
        ~LockAwaiter();

        bool await_ready() const noexcept { return false; }
        template <detail::TaskPromise P>
        bool await_suspend(std::coroutine_handle<P> frame) {
            return enqueue(*frame.promise().core, frame);
        }
        Guard await_resume() noexcept;

    private:
        friend class AsyncMutex;
        enum class State : std::uint8_t { Idle, Queued, Granted, Taken };

        bool enqueue(detail::TaskCore& core, std::coroutine_handle<> frame);

        AsyncMutex& owner_;
        State state_ = State::Idle;
        std::shared_ptr<detail::TaskCore> waker_;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Inside a task only: `auto guard = co_await mutex.lock();` suspends without holding the worker.
    [[nodiscard]] LockAwaiter lock() noexcept { return LockAwaiter(*this); }
    // Any thread: the permit if it is free and nobody is queued for it.
    [[nodiscard]] std::optional<Guard> try_lock();

private:
    void release() noexcept;

    std::mutex state_mutex_;
    bool locked_ = false;
    std::deque<LockAwaiter*> waiters_; // FIFO; the awaiters live in the waiting frames
};

} // namespace shell
