// Hand-over of work to the main thread: waiting for a result, and what a waiting thread gets when
// the event loop ends.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "main_loop_thread.hpp"
#include "shell/gtk/app_inner.hpp"

namespace {

// An application without a toolkit: a main thread that runs only the event loop.
class MainThreadTest : public ::testing::Test {
protected:
    void SetUp() override { loop_.start(); }

    void stop_loop() { loop_.stop_loop(); }
    shell::App app() const { return loop_.app(); }

    test_support::MainLoopThread loop_;
    const std::shared_ptr<shell::AppInner>& inner_ = loop_.inner();
};

TEST_F(MainThreadTest, WorkRunsOnTheMainThreadAndGivesItsResult) {
    std::thread::id ran_on;
    auto result = app().run_on_main_thread_sync([&] {
        ran_on = std::this_thread::get_id();
        return 42;
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, 42);
    EXPECT_EQ(ran_on, inner_->main_thread);
}

TEST_F(MainThreadTest, AfterTheLoopEndedACallFailsAtOnce) {
    stop_loop();
    shell::end_event_loop(*inner_);
    bool ran = false;
    auto result = app().run_on_main_thread_sync([&] {
        ran = true;
        return 1;
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "the event loop has ended");
    EXPECT_FALSE(ran);
    EXPECT_FALSE(app().run_on_main_thread_and_wait([] {}).has_value());
}

TEST_F(MainThreadTest, WorkQueuedThatTheLoopNeverRunsFailsWhenTheLoopEnds) {
    stop_loop();
    std::promise<shell::Result<int>> answer;
    auto answered = answer.get_future();
    std::thread waiter([&] { answer.set_value(app().run_on_main_thread_sync([] { return 1; })); });
    // Once the work is queued, the waiter waits for it; nothing runs it any more.
    while (!g_main_context_pending(nullptr)) std::this_thread::yield();
    EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    shell::end_event_loop(*inner_);
    // A waiter that is never told would wait for ever: give up on it rather than hang the suite.
    if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        waiter.detach();
        FAIL() << "the waiting thread was not told that the loop ended";
    }
    auto result = answered.get();
    waiter.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "the event loop has ended");
}

} // namespace
