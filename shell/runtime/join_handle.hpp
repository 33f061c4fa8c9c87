// Join handles of the shell's runtime: the outcome of a spawned task or blocking job, whose
// failures are values (JoinError), and the owner's handle that awaits or waits for it.
#pragma once

#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "shell/runtime/task.hpp"

namespace shell {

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

} // namespace shell
