#include "shell/runtime.hpp"

#include <algorithm>
#include <list>
#include <thread>
#include <vector>

namespace shell {
namespace {

std::atomic<std::uint64_t> g_next_task_id{1};

// Set on every worker and blocking thread, so work spawned from there stays on its runtime.
thread_local Runtime* t_current_runtime = nullptr;

} // namespace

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

std::uint64_t next_task_id() noexcept {
    return g_next_task_id.fetch_add(1, std::memory_order_relaxed);
}

// ---- the two thread pools ----

class RuntimeImpl {
public:
    RuntimeImpl(Runtime& owner, const Runtime::Options& options)
        : owner_(owner),
          worker_count_(options.workers != 0 ? options.workers
                                             : std::max(2u, std::thread::hardware_concurrency())),
          max_blocking_threads_(std::max(1u, options.max_blocking_threads)),
          blocking_keep_alive_(options.blocking_keep_alive) {}

    void start() {
        try {
            for (unsigned i = 0; i < worker_count_; ++i) workers_.emplace_back([this] { work(); });
        } catch (...) {
            shutdown();
            throw;
        }
    }

    void shutdown() {
        {
            std::lock_guard lock(run_mutex_);
            stopping_ = true;
        }
        run_ready_.notify_all();
        for (auto& worker : workers_) worker.join();
        workers_.clear();

        std::list<std::thread> exited;
        {
            std::unique_lock lock(blocking_mutex_);
            blocking_stopping_ = true;
            blocking_ready_.notify_all();
            blocking_exit_.wait(lock, [&] { return blocking_threads_.empty(); });
            exited.swap(blocking_retired_);
        }
        for (auto& thread : exited) thread.join();

        // Tasks still queued can no longer run. Freeing one may wake or queue others (a guard
        // released by a destroyed frame), which schedule() drops, so repeat until nothing is left.
        for (;;) {
            std::deque<std::shared_ptr<TaskCore>> dropped;
            {
                std::lock_guard lock(run_mutex_);
                dropped.swap(run_queue_);
            }
            if (dropped.empty()) break;
        }
    }

    void schedule(std::shared_ptr<TaskCore> task) {
        {
            std::lock_guard lock(run_mutex_);
            if (!stopping_) {
                run_queue_.push_back(std::move(task));
                run_ready_.notify_one();
                return;
            }
        }
        // Shutting down: the task is released here, outside the lock.
    }

    void submit_blocking(std::move_only_function<void()> job) {
        std::list<std::thread> retired;
        {
            std::lock_guard lock(blocking_mutex_);
            if (blocking_stopping_) return; // the job is released outside the lock
            blocking_queue_.push_back(std::move(job));
            retired.swap(blocking_retired_);
            if (blocking_idle_ >= blocking_queue_.size()) {
                blocking_ready_.notify_one();
            } else if (blocking_threads_.size() < max_blocking_threads_) {
                auto self = blocking_threads_.emplace(blocking_threads_.end());
                try {
                    *self = std::thread([this, self] { serve_blocking(self); });
                } catch (...) {
                    blocking_threads_.erase(self); // the job waits for a busy thread instead
                }
            }
        }
        for (auto& thread : retired) thread.join();
    }

    std::size_t blocking_thread_count() const {
        std::lock_guard lock(blocking_mutex_);
        return blocking_threads_.size();
    }

    unsigned worker_count() const noexcept { return worker_count_; }

private:
    void work() {
        t_current_runtime = &owner_;
        for (;;) {
            std::shared_ptr<TaskCore> task;
            {
                std::unique_lock lock(run_mutex_);
                run_ready_.wait(lock, [&] { return stopping_ || !run_queue_.empty(); });
                if (stopping_) return;
                task = std::move(run_queue_.front());
                run_queue_.pop_front();
            }
            task->run();
        }
    }

    void serve_blocking(std::list<std::thread>::iterator self) {
        t_current_runtime = &owner_;
        std::unique_lock lock(blocking_mutex_);
        for (;;) {
            if (!blocking_queue_.empty()) {
                {
                    auto job = std::move(blocking_queue_.front());
                    blocking_queue_.pop_front();
                    lock.unlock();
                    try {
                        job();
                    } catch (...) {
                        // Jobs report their own failures; nothing may end this thread early.
                    }
                } // the job is destroyed before the lock is taken again
                lock.lock();
                continue;
            }
            if (blocking_stopping_) break;
            ++blocking_idle_;
            const bool has_work = blocking_ready_.wait_for(lock, blocking_keep_alive_, [&] {
                return blocking_stopping_ || !blocking_queue_.empty();
            });
            --blocking_idle_;
            if (!has_work) break; // idle long enough: retire
        }
        // Joined later by the next submission or by shutdown; this thread is only exiting now.
        blocking_retired_.splice(blocking_retired_.end(), blocking_threads_, self);
        blocking_exit_.notify_all();
    }

    Runtime& owner_;
    const unsigned worker_count_;
    const std::size_t max_blocking_threads_;
    const std::chrono::milliseconds blocking_keep_alive_;

    std::mutex run_mutex_;
    std::condition_variable run_ready_;
    std::deque<std::shared_ptr<TaskCore>> run_queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;

    mutable std::mutex blocking_mutex_;
    std::condition_variable blocking_ready_;
    std::condition_variable blocking_exit_;
    std::deque<std::move_only_function<void()>> blocking_queue_;
    std::list<std::thread> blocking_threads_;
    std::list<std::thread> blocking_retired_;
    std::size_t blocking_idle_ = 0;
    bool blocking_stopping_ = false;
};

// ---- TaskCore ----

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
    runtime_->schedule(shared_from_this());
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
        runtime_->schedule(shared_from_this());
    } else {
        state_ = State::Suspended;
    }
}

// ---- CompletionBase ----

bool CompletionBase::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool CompletionBase::add_joiner(std::shared_ptr<TaskCore> joiner) {
    std::lock_guard lock(mutex_);
    if (finished_) return false;
    joiner_ = std::move(joiner);
    return true;
}

void CompletionBase::wait() {
    std::unique_lock lock(mutex_);
    finished_cv_.wait(lock, [&] { return finished_; });
}

void CompletionBase::publish(std::unique_lock<std::mutex>& lock) {
    finished_ = true;
    auto joiner = std::move(joiner_);
    lock.unlock();
    finished_cv_.notify_all();
    if (joiner) joiner->wake();
}

} // namespace detail

// ---- Runtime ----

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_shared<detail::RuntimeImpl>(*this, options)) {
    impl_->start();
}

Runtime::~Runtime() { impl_->shutdown(); }

unsigned Runtime::worker_count() const noexcept { return impl_->worker_count(); }

std::size_t Runtime::blocking_thread_count() const { return impl_->blocking_thread_count(); }

Runtime& Runtime::current() { return t_current_runtime ? *t_current_runtime : runtime(); }

void Runtime::schedule(std::shared_ptr<detail::TaskCore> task) { impl_->schedule(std::move(task)); }

void Runtime::submit_blocking(std::move_only_function<void()> job) {
    impl_->submit_blocking(std::move(job));
}

Runtime& runtime() {
    // Deliberately never destroyed: at process exit its workers are parked on a condition
    // variable that stays valid, whereas joining them from a static destructor could wait
    // forever on a task that never ends.
    static Runtime* const instance = new Runtime();
    return *instance;
}

// ---- AsyncMutex ----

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
        lock.unlock();
        owner_.release();
    }
}

} // namespace shell
