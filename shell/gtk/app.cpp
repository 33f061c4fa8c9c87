// The application on GTK 3: the GLib main loop as the event loop, the web context that keeps the
// web views' data, and the builder.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>
#include <signal.h>
#include <sys/random.h>

#include <chrono>
#include <cstdio>
#include <utility>
#include <filesystem>

#include "platform/desktop/desktop_notifications.hpp"
#include "platform/windows/known_folders.hpp"
#include "shell/bridge_request.hpp"
#include "shell/diagnostics.hpp"
#include "shell/fatal.hpp"
#include "shell/gtk/app_inner.hpp"

namespace shell {

Result<void> Service::initialize(App&) { return {}; }
std::string Service::page_script(const App&) const { return {}; }
bool Service::handle(std::string_view, Invoke&) { return false; }

Service* AppInner::service(std::string_view name) const {
    for (const auto& service : services)
        if (service->name() == name) return service.get();
    return nullptr;
}

namespace {

std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    std::size_t filled = 0;
    while (filled < bytes) {
        ssize_t n = getrandom(raw.data() + filled, bytes - filled, 0);
        if (n <= 0) fatal("unable to read random bytes for the invoke key");
        filled += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : raw) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The folder of the shell's web process extension: where it is installed (beside the
// executable's bin folder, or an absolute folder), or in the build tree the executable was built
// in. None when it is in neither.
std::optional<std::filesystem::path> web_extension_dir() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path installed(QD_WEB_EXTENSION_DIR);
    const std::filesystem::path built(QD_WEB_EXTENSION_BUILD_DIR);
    std::vector<std::filesystem::path> candidates;
    if (installed.is_absolute()) candidates.push_back(installed);
    if (!error) {
        const auto folder = executable.parent_path();
        if (!installed.is_absolute()) candidates.push_back(folder.parent_path() / installed);
        candidates.push_back(folder / built);
        candidates.push_back(folder.parent_path() / built);
    }
    for (const auto& candidate : candidates)
        if (std::filesystem::is_regular_file(candidate / main_frame::kWebExtensionFile, error)) return candidate;
    return std::nullopt;
}

struct QueuedWork {
    std::function<void()> work;
};

gboolean run_queued(gpointer data) {
    auto* queued = static_cast<QueuedWork*>(data);
    queued->work();
    return G_SOURCE_REMOVE;
}

void free_queued(gpointer data) { delete static_cast<QueuedWork*>(data); }

// How long an exit waits for the desktop to take the closing of the program's notifications.
constexpr std::chrono::milliseconds kNotificationCloseLimit{3000};

// Destroys the windows (which ends their web processes) before the process exits, and takes the
// program's notifications off the desktop: a click on one of them would reach nobody once the
// process has gone.
void clean_up(AppInner& inner) {
    auto windows = inner.windows;
    for (auto& window : windows)
        if (window->window != nullptr) gtk_widget_destroy(window->window);
    // A desktop's last call (the choice of a quit item) still gets its answer.
    flush_session_bus();
    platform::desktop_notifications::close_all(kNotificationCloseLimit);
}

// A session that ends asks its programs to terminate: the loop ends as the quit item ends it.
gboolean on_termination_signal(gpointer data) {
    const auto& [inner, signal_number] = *static_cast<std::pair<AppInner*, int>*>(data);
    inner->exit_signal = signal_number;
    g_main_loop_quit(inner->loop);
    return G_SOURCE_CONTINUE;
}

// Ends the process with the signal that asked it to terminate, as it would have ended without a
// handler, so that whoever sent it sees the same.
[[noreturn]] void exit_by_signal(int signal_number) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal_number);
    exit_process(128 + signal_number);
}

} // namespace

platform::GObjectPtr<GdkPixbuf> pixbuf_from_image(const Image& image) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != std::size_t(image.width) * image.height * 4)
        return nullptr;
    const auto bytes = platform::GBytesPtr::adopt(g_bytes_new(image.rgba.data(), image.rgba.size()));
    return platform::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(image.width), int(image.height), int(image.width) * 4));
}

Builder::Builder() : inner_(std::make_shared<AppInner>()) { inner_->self = inner_; }
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

StateRegistry& Builder::state() { return inner_->state; }

Builder& Builder::service(std::unique_ptr<Service> service) {
    inner_->services.push_back(std::move(service));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    inner_->invoke_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    inner_->setup = std::move(hook);
    return *this;
}

Result<App> Builder::build(Context context) && {
    AppInner& inner = *inner_;
    inner.main_thread = std::this_thread::get_id();
    inner.context = std::move(context);
    inner.invoke_key = random_hex(kInvokeKeyLength / 2);
    inner.loop = g_main_loop_new(nullptr, FALSE);
    // The desktop groups the windows, notifications and tray under the installed entry named after
    // the identifier: on X11 by the window class, on Wayland by the application id, both of which
    // GTK takes from the program name.
    const std::string& identifier = inner.context->config.identifier;
    g_set_prgname(identifier.c_str());

    App app(inner_);
    // The services come before the toolkit and the web context: the single-instance guard ends a
    // later start here, before it opens a display or touches the web engine's data. A service's
    // initialisation therefore has the GLib main context but no toolkit yet.
    for (auto& service : inner.services) {
        auto initialized = service->initialize(app);
        if (!initialized) return fail(initialized.error());
    }

    if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: cannot open display");
    // GTK would capitalise the class; the entry's StartupWMClass is the identifier as it is.
    gdk_set_program_class(identifier.c_str());
    auto data_dir = app.local_data_dir();
    if (!data_dir) return fail(data_dir.error());
    std::string cache_dir;
    if (auto cache = platform::known_folder(platform::KnownFolder::Cache))
        cache_dir = (std::filesystem::path(*cache) / inner.context->config.identifier).string();
    const auto data = platform::GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir->c_str(), "base-cache-directory",
        cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr));
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 (*data_dir + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    inner.web_context = webkit_web_context_new_with_website_data_manager(data.get());
    // Without it the main frame's refused navigations are still stopped, at their answer.
    if (auto extensions = web_extension_dir()) {
        webkit_web_context_set_web_extensions_directory(inner.web_context, extensions->c_str());
    } else {
        report("웹 프로세스 확장을 찾지 못했다: ", std::string(main_frame::kWebExtensionFile));
    }

    // Now that the display is open, its scale and resolution give the icon's size.
    if (const auto& render = inner.context->render_default_window_icon)
        if (auto rendered = render()) inner.context->default_window_icon = std::move(rendered);
    if (const auto& icon = inner.context->default_window_icon) {
        if (const auto pixbuf = pixbuf_from_image(*icon)) gtk_window_set_default_icon(pixbuf.get());
    }
    return app;
}

const AppConfig& App::config() const { return inner_->context->config; }
const PackageInfo& App::package_info() const { return inner_->context->package_info; }
const PermissionData& App::permissions() const { return inner_->context->permissions; }
const AssetProvider& App::assets() const { return *inner_->context->assets; }
StateRegistry& App::registry() const { return inner_->state; }

bool App::on_main_thread() const { return std::this_thread::get_id() == inner_->main_thread; }

Result<void> App::run_on_main_thread(std::function<void()> work) const {
    std::lock_guard lock(inner_->loop_mutex);
    if (inner_->loop_ended) return fail("the event loop has ended");
    const auto source = platform::GSourcePtr::adopt(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), run_queued, new QueuedWork{std::move(work)}, free_queued);
    g_source_attach(source.get(), nullptr);
    return {};
}

Result<void> App::run_on_main_thread_and_wait(std::function<void()> work) const {
    if (on_main_thread()) {
        work();
        return {};
    }
    struct Waiter {
        bool done = false; // guarded by the loop mutex
    };
    auto waiter = std::make_shared<Waiter>();
    auto inner = inner_;
    auto posted = run_on_main_thread([inner, waiter, work = std::move(work)] {
        work();
        std::lock_guard lock(inner->loop_mutex);
        waiter->done = true;
        inner->loop_changed.notify_all();
    });
    if (!posted) return fail(posted.error());
    std::unique_lock lock(inner_->loop_mutex);
    inner_->loop_changed.wait(lock, [&] { return waiter->done || inner_->loop_ended; });
    if (!waiter->done) return fail("the event loop has ended");
    return {};
}

void end_event_loop(AppInner& inner) {
    std::lock_guard lock(inner.loop_mutex);
    inner.loop_ended = true;
    inner.loop_changed.notify_all();
}

void App::exit(int code) const {
    auto inner = inner_;
    auto queued = run_on_main_thread([inner, code] {
        inner->exit_code = code;
        g_main_loop_quit(inner->loop);
    });
    if (!queued) {
        if (on_main_thread()) clean_up(*inner_);
        exit_process(code);
    }
}

void App::clean_up_before_exit() const {
    auto inner = inner_;
    (void)run_on_main_thread_sync([inner] { clean_up(*inner); });
}

[[noreturn]] void App::run() {
    auto inner = inner_;
    auto ready = run_on_main_thread([inner] {
        App app(inner);
        for (const auto& config : inner->context->config.app.windows) {
            if (!config.create) continue;
            auto builder = WebviewWindowBuilder::from_config(app, config);
            if (!builder) fatal("failed to create window " + config.label + ": " + builder.error());
            if (auto built = builder->build(); !built)
                fatal("failed to create window " + config.label + ": " + built.error());
        }
        if (inner->setup) {
            auto setup = inner->setup(app);
            if (!setup)
                fatal("Failed to setup app: error encountered during setup hook: " + setup.error());
        }
    });
    if (!ready) fatal(ready.error());
    // Lives with the process, which ends at the end of this function.
    for (int signal_number : {SIGTERM, SIGINT})
        g_unix_signal_add(signal_number, on_termination_signal, new std::pair<AppInner*, int>(inner.get(), signal_number));
    g_main_loop_run(inner->loop);
    end_event_loop(*inner);
    clean_up(*inner);
    if (inner->exit_signal != 0) exit_by_signal(inner->exit_signal);
    exit_process(inner->exit_code);
}

std::optional<Webview> App::webview(std::string_view label) const {
    for (const auto& window : inner_->windows)
        if (window->label == label && window->webview != nullptr) return Webview(window);
    return std::nullopt;
}

std::optional<Window> App::window(std::string_view label) const {
    for (const auto& window : inner_->windows)
        if (window->label == label && window->window != nullptr) return Window(window);
    return std::nullopt;
}

Result<std::string> App::local_data_dir() const {
    auto base = platform::known_folder(platform::KnownFolder::LocalAppData);
    if (!base) return fail(base.error());
    return (std::filesystem::path(*base) / config().identifier).string();
}

Result<std::string> App::roaming_data_dir() const {
    auto base = platform::known_folder(platform::KnownFolder::RoamingAppData);
    if (!base) return fail(base.error());
    return (std::filesystem::path(*base) / config().identifier).string();
}

} // namespace shell
