/*
 * Keeps the permit and its FIFO queue under state_mutex_. enqueue takes a free permit at once or
 * queues the awaiter, and release hands the permit to the front waiter and wakes its task outside
 * the lock. The awaiter's destructor cleans up whichever state it is left in.
 */
#include "shell/runtime/async_mutex.hpp"

#include <deque>
#include <mutex>

namespace shell {

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(state_mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(*this);
}

void AsyncMutex::release() noexcept {
    std::shared_ptr<detail::TaskCore> next;
    {
        std::lock_guard lock(state_mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        LockAwaiter* first = waiters_.front();
        waiters_.pop_front();
        first->state_ = LockAwaiter::State::Granted; // stays locked_: the permit moves on directly
        next = std::move(first->waker_);
    }
    next->wake();
}

bool AsyncMutex::LockAwaiter::enqueue(detail::TaskCore& core, std::coroutine_handle<> frame) {
    std::lock_guard lock(owner_.state_mutex_);
    if (!owner_.locked_) {
        owner_.locked_ = true;
        state_ = State::Granted;
        return false; // free: continue without suspending
    }
    core.set_resume_point(frame);
    // Keeps the task core alive until release wakes it.
    waker_ = core.shared_from_this();
    owner_.waiters_.push_back(this);
    state_ = State::Queued;
    return true;
}

AsyncMutex::Guard AsyncMutex::LockAwaiter::await_resume() noexcept {
    std::lock_guard lock(owner_.state_mutex_);
    state_ = State::Taken;
    return Guard(owner_);
}

AsyncMutex::LockAwaiter::~LockAwaiter() {
    std::unique_lock lock(owner_.state_mutex_);
    if (state_ == State::Queued) {
        std::erase(owner_.waiters_, this);
    } else if (state_ == State::Granted) {
        // release takes state_mutex_ itself, and std::mutex is not recursive, so the lock is
        // dropped first.
        lock.unlock();
        owner_.release();
    }
}

} // namespace shell
