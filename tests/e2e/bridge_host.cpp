// The program's main window on any address: its command bridge, access check, command table and
// origin guard, its page script, its new-window hook and its toast activation registration, as the
// program has them, but without the
// navigation hook that keeps the program's own window on its home origin. So a test can see what a
// page on another origin (the development server's, a third one) gets when it calls the commands.
// Runs until killed.
//
//   bridge_host <page-address>
#include <cstdio>

#include "config/context.hpp"
#include "shell/app.hpp"
#include "shell/diagnostics.hpp"
#include "shell/window.hpp"
#include "src/main/dispatcher.hpp"
#include "src/main/setup.hpp"
#include "src/notifications/notification_state.hpp"
#include "src/notifications/registration.hpp"
#include "src/update/update_state.hpp"
#include "src/web/home.hpp"
#include "src/web/routing.hpp"

namespace qd = quorvelane_desktop;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bridge_host <page-address>\n");
        return 2;
    }
    auto page = platform::Url::parse(argv[1]);
    if (!page) {
        std::fprintf(stderr, "bridge_host: %s\n", page.error().message.c_str());
        return 2;
    }
    shell::Builder builder;
    builder.manage(qd::update::UpdateState{});
    builder.manage(qd::notifications::NotificationState{});
    builder.invoke_handler(qd::main::handle_invoke);
    builder.setup([page = *page](shell::App& app) -> shell::Result<void> {
        const auto& dist = app.config().build.frontend_dist;
        const platform::Url* home = dist ? std::get_if<platform::Url>(&dist->value) : nullptr;
        if (home == nullptr || app.config().app.windows.empty()) return shell::fail("the test configuration is incomplete");
        shell::WindowConfig window = app.config().app.windows.front();
        window.url.target = page;
        window.visible = true;
        auto built = shell::WebviewWindowBuilder::from_config(app, window);
        if (!built) return shell::fail(built.error());
        built->initialization_script_for_main_only(qd::main::initialization_script(*home));
        built->on_new_window([app, home = *home](const platform::Url& address, const shell::NewWindowFeatures& f) {
            return qd::web::route_new_window(app, home, address, f);
        });
        if (auto made = built->build(); !made) return shell::fail(made.error());
        app.manage(qd::web::Home{*home});
        if (auto registered = qd::notifications::register_notification_activation(app); !registered)
            shell::report("알림을 준비하지 못했다: ", registered.error());
        return {};
    });
    auto context = qd::config::build_application_context(qd::config::build_values(), std::make_unique<shell::EmbeddedAssets>());
    if (!context) {
        std::fprintf(stderr, "bridge_host: %s\n", context.error().c_str());
        return 1;
    }
    auto app = std::move(builder).build(std::move(*context));
    if (!app) {
        std::fprintf(stderr, "bridge_host: %s\n", app.error().c_str());
        return 1;
    }
    app->run();
}
