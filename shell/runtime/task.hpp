// Coroutine tasks of the shell's runtime: the lazily started Task, the promise behind it, and the
// scheduling state of a spawned task that everything able to wake it shares.
//
// A task only ever runs on one thread at a time. Everything that can wake a suspended task
// (a lock release, a finished task or job, an abort) goes through TaskCore::wake, and only a
// worker resumes or frees a frame, so a wake racing with a suspension is never lost or doubled.
#pragma once

#include <concepts>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace shell {

class Runtime;
template <class T = void>
class Task;

namespace detail {

class RuntimeImpl;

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

// Queues a task on its runtime's workers; a runtime that is stopping drops it (runtime.cpp).
void schedule(RuntimeImpl& runtime, std::shared_ptr<TaskCore> task);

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

} // namespace detail

// Inside a task: lets the other queued tasks run; also a cancellation point.
inline detail::YieldAwaiter yield_now() noexcept { return {}; }

} // namespace shell
