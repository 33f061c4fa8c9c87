#include "shell/runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace shell {
namespace {

std::atomic<std::uint64_t> g_next_task_id{1};

// Set on every worker and blocking thread, so work spawned from there stays on its runtime.
thread_local Runtime* t_current_runtime = nullptr;

} // namespace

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

void schedule(RuntimeImpl& runtime, std::shared_ptr<TaskCore> task) {
    runtime.schedule(std::move(task));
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

} // namespace shell
