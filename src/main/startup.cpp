/*
 * Assembles and runs the application. run reads the launch mode from argv, then registers
 * services, managed state, the invoke handler and the setup hook on a builder. It builds the
 * generated context on a dedicated thread, hands that context to the builder and enters the event
 * loop. The context thread is joined before its result is used, so the job struct on the caller's
 * stack outlives the thread.
 */
#include "src/main/startup.hpp"

#include <pthread.h>

#include <cstring>
#include <optional>

#include "shell/app.hpp"
#include "shell/dialog.hpp"
#include "shell/fatal.hpp"
#include "shell/single_instance.hpp"
#include "shell/updater/updater.hpp"
#include "src/main/dispatcher.hpp"
#include "src/main/launch_mode.hpp"
#include "src/main/second_instance.hpp"
#include "src/main/setup.hpp"
#include "src/notifications/notification_state.hpp"
#include "src/update/update_state.hpp"

namespace quorvelane_desktop::main {

namespace {

struct ContextJob {
    std::function<shell::Result<shell::Context>()> build;
    std::optional<shell::Result<shell::Context>> result;
};

void* build_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    pthread_setname_np(pthread_self(), "context-build");
    // The result is stored in the job rather than returned, so the joining thread reads it after
    // pthread_join.
    job->result = job->build();
    return nullptr;
}

} // namespace

shell::Context build_context_on_thread(std::function<shell::Result<shell::Context>()> build) {
    ContextJob job{std::move(build), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    int error = pthread_create(&thread, &attr, build_context, &job);
    pthread_attr_destroy(&attr);
    if (error != 0)
        shell::fatal("unable to create thread with 8MiB stack: " + std::string(std::strerror(error)) +
                     " (os error " + std::to_string(error) + ")");
    pthread_join(thread, nullptr);
    // A missing result and a failed result both stop the program; only a successful context is
    // moved out.
    if (!job.result || !*job.result)
        shell::fatal("the generated application context panicked during its creation: " +
                     (job.result ? job.result->error() : std::string("no result")));
    return std::move(**job.result);
}

[[noreturn]] void run(int argc, char** argv, const app::BuildValues& values, ContextBuilder build) {
    const LaunchMode mode = launch_mode(argc, argv);

    shell::Builder builder;
    // Services start in this order: the single-instance guard, dialogs, updates.
    builder.service(std::make_unique<shell::SingleInstance>(on_second_instance));
    builder.service(std::make_unique<shell::DialogService>());
    builder.service(std::make_unique<shell::UpdaterService>(app::updater_options(values)));
    builder.manage(values);
    builder.manage(update::UpdateState{});
    builder.manage(notifications::NotificationState{});
    builder.invoke_handler(handle_invoke);
    // The mode is captured by value, so setup sees the same launch mode that run computed from
    // argv.
    builder.setup([mode](shell::App& app) { return setup_app(mode, app); });

    shell::Context context = build_context_on_thread(
        [&values, build] { return build(values, std::make_unique<shell::EmbeddedAssets>()); });

    auto app = std::move(builder).build(std::move(context));
    if (!app) shell::fatal("Quorvelane를 시작하지 못했다: " + app.error());
    app->run();
}

} // namespace quorvelane_desktop::main
