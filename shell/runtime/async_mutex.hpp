// The shell's asynchronous lock: a FIFO mutex for tasks that waits without holding a worker.
#pragma once

#include <coroutine>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "shell/runtime/task.hpp"

namespace shell {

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
