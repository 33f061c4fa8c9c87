// Serves the program's commands (its grants, dispatcher, home-origin guard and notification
// commands, with the toast activation registered as at start) to one address loaded in a main
// window that has no link routing, so that a test can see what a document of another origin gets.
// In the program itself, routing never lets such a document into the main window. Runs until
// killed.
//
//   foreign_page_host <page-address>
#include <cstdio>
#include <memory>

#include "config/context.hpp"
#include "shell/app.hpp"
#include "shell/diagnostics.hpp"
#include "shell/window.hpp"
#include "src/main/dispatcher.hpp"
#include "src/main/startup.hpp"
#include "src/notifications/notification_state.hpp"
#include "src/notifications/registration.hpp"
#include "src/update/update_state.hpp"
#include "src/web/home.hpp"

namespace main_ = quorvelane_desktop::main;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: foreign_page_host <page-address>\n");
        return 2;
    }
    auto page = platform::Url::parse(argv[1]);
    if (!page) return 2;

    shell::Builder builder;
    builder.manage(quorvelane_desktop::update::UpdateState{});
    builder.manage(quorvelane_desktop::notifications::NotificationState{});
    builder.invoke_handler(main_::handle_invoke);
    builder.setup([page = *page](shell::App& app) -> shell::Result<void> {
        const auto& config = app.config();
        const auto* home = std::get_if<platform::Url>(&config.build.frontend_dist->value);
        auto window = shell::WebviewWindowBuilder::from_config(app, config.app.windows.front());
        if (home == nullptr || !window) return shell::fail("the test configuration has no home or window");
        auto built = window->build();
        if (!built) return shell::fail(built.error());
        app.manage(quorvelane_desktop::web::Home{*home});
        if (auto registered = quorvelane_desktop::notifications::register_notification_activation(app); !registered)
            shell::report("알림을 준비하지 못했다: ", registered.error());
        return built->webviews().front().navigate(page);
    });
    shell::Context context = main_::build_context_on_thread(
        [] { return quorvelane_desktop::config::build_application_context(std::make_unique<shell::EmbeddedAssets>()); });
    auto app = std::move(builder).build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "foreign_page_host: %s\n", app.error().c_str());
        return 1;
    }
    app->run();
}
