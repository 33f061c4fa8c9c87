// The application: its builder, its handle, the event loop and the hand-over of work to the main
// thread. The main thread owns windows and web views; other threads reach them through
// `App::run_on_main_thread` (or the window handles, which do that themselves).
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/context.hpp"
#include "shell/invoke.hpp"
#include "shell/result.hpp"
#include "shell/state.hpp"

namespace shell {

class App;
class Window;
class Webview;
struct AppInner;

// A service of the shell (dialogs, the single-instance guard, updates). Registered on the builder
// in order; initialised in that order while the application is built.
class Service {
public:
    virtual ~Service() = default;
    // The name under which the page reaches it: "plugin:<name>|<command>".
    virtual std::string_view name() const = 0;
    // Called on the main thread while the application is built; an error fails the build.
    virtual Result<void> initialize(App& app);
    // A script placed in every top-level document of every web view, before the page's scripts.
    virtual std::string page_script(const App& app) const;
    // Handles one of its commands, on the main thread. Returns false for a command it does not
    // have; it then must not have answered.
    virtual bool handle(std::string_view command, Invoke& call);
};

using SetupHook = std::function<Result<void>(App&)>;
using InvokeHandler = std::function<bool(Invoke&)>;

class Builder {
public:
    Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;
    ~Builder();

    Builder& service(std::unique_ptr<Service> service);
    // Registers application-wide state; a second registration of the same type keeps the first.
    template <class T>
    Builder& manage(T value) {
        state().manage(std::move(value));
        return *this;
    }
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);

    // Builds the application on the calling thread, which becomes the main thread: initialises
    // the toolkit and the registered services in order.
    Result<App> build(Context context) &&;

private:
    StateRegistry& state();
    std::shared_ptr<AppInner> inner_;
};

// A cheap, copyable handle to the running application. Safe to use from any thread unless a
// method says otherwise.
class App {
public:
    explicit App(std::shared_ptr<AppInner> inner) : inner_(std::move(inner)) {}

    // False for the handle of an application that has ended.
    explicit operator bool() const { return inner_ != nullptr; }

    const AppConfig& config() const;
    const PackageInfo& package_info() const;
    const PermissionData& permissions() const;
    const AssetProvider& assets() const;

    template <class T>
    T& state() const { return registry().get<T>(); }
    template <class T>
    T* try_state() const { return registry().try_get<T>(); }
    template <class T>
    bool manage(T value) const { return registry().manage(std::move(value)); }

    // Queues `work` on the main thread. Fails once the event loop has ended.
    Result<void> run_on_main_thread(std::function<void()> work) const;

    // Runs `work` on the main thread and waits until it has run: directly when called there. Fails
    // at once when the event loop has ended, and, for work queued before the loop ended that the
    // loop did not run, when it ends.
    Result<void> run_on_main_thread_and_wait(std::function<void()> work) const;

    // Runs `work` on the main thread and gives its result, as run_on_main_thread_and_wait does.
    template <class F>
    auto run_on_main_thread_sync(F work) const -> Result<decltype(work())> {
        using R = decltype(work());
        if constexpr (std::is_void_v<R>) {
            return run_on_main_thread_and_wait(std::move(work));
        } else {
            if (on_main_thread()) return work();
            // Shared with the work, which may outlive this call when the loop never runs it.
            auto result = std::make_shared<std::optional<R>>();
            auto ran = run_on_main_thread_and_wait([result, work = std::move(work)]() mutable { result->emplace(work()); });
            if (!ran) return fail(ran.error());
            return std::move(**result);
        }
    }

    bool on_main_thread() const;

    // Asks the event loop to end; the process then exits with `code`. When the request cannot
    // reach the loop, cleans up and exits at once.
    void exit(int code) const;

    // The clean-up before the process exits, as on a normal exit: destroys the windows, which ends
    // their web processes. Any thread; waits until the main thread has done it. Nothing happens
    // once the event loop has ended.
    void clean_up_before_exit() const;

    // Runs the event loop on the main thread: creates the windows the configuration marks for
    // creation, calls the setup hook once, then handles events until `exit`. Never returns.
    [[noreturn]] void run();

    // Web views and windows by label. Main thread only.
    std::optional<Webview> webview(std::string_view label) const;
    std::optional<Window> window(std::string_view label) const;

    // The per-user folders named after the identifier.
    Result<std::string> local_data_dir() const;
    Result<std::string> roaming_data_dir() const;

    AppInner& inner() const { return *inner_; }

private:
    StateRegistry& registry() const;
    std::shared_ptr<AppInner> inner_;
};

} // namespace shell
