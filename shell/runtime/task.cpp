#include "shell/runtime/task.hpp"

#include <mutex>
#include <utility>

namespace shell::detail {

TaskCore::TaskCore(std::shared_ptr<RuntimeImpl> runtime, std::coroutine_handle<> root) noexcept
    : runtime_(std::move(runtime)), root_(root), resume_at_(root) {}

// Reached only when nothing can resume the task any more (its runtime dropped it).
TaskCore::~TaskCore() { destroy_frame(); }

void TaskCore::destroy_frame() noexcept {
    if (root_) std::exchange(root_, {}).destroy();
}

void TaskCore::wake() {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Running) {
            state_ = State::Notified; // re-queued as soon as the current step suspends
            return;
        }
        if (state_ != State::Suspended) return;
        state_ = State::Scheduled;
    }
    schedule(*runtime_, shared_from_this());
}

void TaskCore::request_cancel() {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Done) return;
        cancel_requested_ = true;
    }
    wake(); // a suspended task is queued so that a worker frees it
}

void TaskCore::run() {
    bool cancelled = false;
    {
        std::lock_guard lock(mutex_);
        cancelled = cancel_requested_;
        state_ = cancelled ? State::Done : State::Running;
    }
    if (cancelled) {
        publish_cancelled();
        return;
    }

    resume_at_.resume();

    if (root_.done()) {
        {
            std::lock_guard lock(mutex_);
            state_ = State::Done;
        }
        publish_result();
        return;
    }
    std::unique_lock lock(mutex_);
    if (cancel_requested_) {
        state_ = State::Done;
        lock.unlock();
        publish_cancelled();
    } else if (state_ == State::Notified) {
        state_ = State::Scheduled;
        lock.unlock();
        schedule(*runtime_, shared_from_this());
    } else {
        state_ = State::Suspended;
    }
}

} // namespace shell::detail
