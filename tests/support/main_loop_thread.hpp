// An application without a toolkit for unit tests: a thread of the test stands as the application's
// main thread and runs only its event loop.
#pragma once

#include <future>
#include <memory>
#include <thread>

#include "shell/gtk/app_inner.hpp"

namespace test_support {

class MainLoopThread {
public:
    MainLoopThread() {
        inner_->self = inner_;
        inner_->loop = g_main_loop_new(nullptr, FALSE);
    }
    MainLoopThread(const MainLoopThread&) = delete;
    MainLoopThread& operator=(const MainLoopThread&) = delete;

    ~MainLoopThread() {
        if (main_.joinable()) {
            stop_loop();
            finish_.set_value();
            main_.join();
        }
        shell::end_event_loop(*inner_);
        g_main_loop_unref(inner_->loop);
    }

    // Starts the main thread and returns once its loop runs. What the application holds before
    // it starts (its state, its windows) is set up on `inner()` first.
    void start() {
        std::promise<void> started;
        auto running = started.get_future();
        main_ = std::thread([this, &started] {
            inner_->main_thread = std::this_thread::get_id();
            // The loop is running once this first source runs.
            g_idle_add(
                [](gpointer data) -> gboolean {
                    static_cast<std::promise<void>*>(data)->set_value();
                    return G_SOURCE_REMOVE;
                },
                &started);
            g_main_loop_run(inner_->loop);
            loop_returned_.set_value();
            // The main thread stays (its id must not be reused) until the fixture goes.
            finish_.get_future().wait();
        });
        running.wait();
    }

    // Stops the loop and waits until it has returned, without marking it ended: as when the loop
    // has returned and the shell has not yet taken note.
    void stop_loop() {
        if (stopped_) return;
        stopped_ = true;
        g_main_loop_quit(inner_->loop);
        loop_returned_.get_future().wait();
    }

    const std::shared_ptr<shell::AppInner>& inner() const { return inner_; }
    shell::App app() const { return shell::App(inner_); }

private:
    std::shared_ptr<shell::AppInner> inner_ = std::make_shared<shell::AppInner>();
    std::thread main_;
    std::promise<void> loop_returned_;
    std::promise<void> finish_;
    bool stopped_ = false;
};

} // namespace test_support
