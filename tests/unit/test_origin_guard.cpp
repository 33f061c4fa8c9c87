// The home-origin guard of the program's commands when the calling window's address cannot be read
// (the window has closed before the guard ran): the call is refused and nothing is changed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "shell/gtk/app_inner.hpp"
#include "src/main/dispatcher.hpp"
#include "src/web/home.hpp"
#include "main_loop_thread.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;

struct Answer {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::pair<bool, std::string>> value;

    std::pair<bool, std::string> wait() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return value.has_value(); });
        return value.value_or(std::pair{false, std::string("<no answer>")});
    }
};

// An application without a toolkit whose main thread runs only the event loop, with the home that
// start-up records, and a window of it that has been destroyed.
class OriginGuard : public ::testing::Test {
protected:
    void SetUp() override {
        home_.data_home("data");
        home_.config_home("data/config");

        auto home = platform::Url::parse("http://127.0.0.1:47613/");
        ASSERT_TRUE(home);
        inner_->state.manage(quorvelane_desktop::web::Home{*home});
        loop_.start();

        closed_ = std::make_shared<shell::WindowImpl>();
        closed_->app = inner_;
        closed_->label = "main"; // no toolkit window: as after it was destroyed
    }

    std::pair<bool, std::string> call(const std::string& command, shell::ArgsJson body) {
        auto answer = std::make_shared<Answer>();
        shell::Invoke invoke;
        invoke.command = command;
        invoke.body = std::move(body);
        invoke.webview_impl = closed_;
        invoke.responder = std::make_shared<shell::Responder>([answer](bool ok, std::string json) {
            std::lock_guard lock(answer->mutex);
            answer->value = {ok, std::move(json)};
            answer->changed.notify_all();
        });
        if (!quorvelane_desktop::main::handle_invoke(invoke)) return {false, "<not handled>"};
        return answer->wait();
    }

    test_support::TempHome home_{"qd-origin-guard"};
    const fs::path data_ = home_ / "data";
    // Declared before the loop, so that the loop has stopped before the window goes.
    std::shared_ptr<shell::WindowImpl> closed_;
    test_support::MainLoopThread loop_;
    const std::shared_ptr<shell::AppInner>& inner_ = loop_.inner();
};

TEST_F(OriginGuard, AWindowWhoseAddressCannotBeReadIsRefused) {
    ASSERT_FALSE(shell::Webview(closed_).url());
    const std::string refused = "\"" + std::string(quorvelane_desktop::web::kNotAppOrigin) + "\"";
    for (const char* name : {"desktop_set_autostart", "desktop_autostart", "desktop_update_status",
                             "desktop_update_check", "desktop_update_install", "desktop_notification_permission",
                             "desktop_request_notification_permission"}) {
        EXPECT_EQ(call(name, nlohmann::json{{"enabled", true}}), (std::pair<bool, std::string>{false, refused}))
            << name;
    }
    EXPECT_FALSE(fs::exists(data_));
}

} // namespace
