/*
 * Formats JoinError text and classifies a caught exception as a panic, with a message when one can
 * be read. CompletionBase registers at most one waking task while unfinished. publish sets
 * finished_, unlocks, then wakes blocked threads and that task.
 */
#include "shell/runtime/join_handle.hpp"

#include <exception>
#include <mutex>
#include <string>
#include <utility>

namespace shell {

// ---- JoinError ----

std::string JoinError::message() const {
    std::string text = "task " + std::to_string(task_id);
    if (kind == Kind::Cancelled) return text + " was cancelled";
    if (!panic_message) return text + " panicked";
    return text + " panicked with message \"" + *panic_message + "\"";
}

JoinError JoinError::cancelled(std::uint64_t task_id) noexcept {
    return JoinError{task_id, Kind::Cancelled, std::nullopt};
}

JoinError JoinError::from_current_exception(std::uint64_t task_id) noexcept {
    JoinError error{task_id, Kind::Panicked, std::nullopt};
    try {
        try {
            // Rethrows the exception being handled so its type can be matched; with no active
            // exception this would call std::terminate.
            throw;
        } catch (const std::exception& failure) {
            if (const char* what = failure.what()) error.panic_message.emplace(what);
        } catch (const std::string& text) {
            error.panic_message.emplace(text);
        } catch (const char* text) {
            if (text) error.panic_message.emplace(text);
        } catch (...) {
            // Anything else (throw 42): a panic without a message.
        }
    } catch (...) {
        error.panic_message.reset(); // copying the text failed; the panic itself still stands
    }
    return error;
}

namespace detail {

// ---- completions ----

bool CompletionBase::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool CompletionBase::add_joiner(std::shared_ptr<TaskCore> joiner) {
    std::lock_guard lock(mutex_);
    // False tells the awaiter not to suspend: publish has already run and would never wake it.
    if (finished_) return false;
    // A second registration replaces the first joiner, which is then never woken.
    joiner_ = std::move(joiner);
    return true;
}

void CompletionBase::wait() {
    std::unique_lock lock(mutex_);
    finished_cv_.wait(lock, [&] { return finished_; });
}

void CompletionBase::publish(std::unique_lock<std::mutex>& lock) {
    finished_ = true;
    // Moved out under the lock so the joiner is woken once only.
    auto joiner = std::move(joiner_);
    // Unlocking before waking keeps woken waiters from blocking straight away on mutex_ when they
    // call take().
    lock.unlock();
    finished_cv_.notify_all();
    if (joiner) joiner->wake();
}

} // namespace detail
} // namespace shell
