// Internals of the application and its windows, shared by the GTK backend's files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/glib_handles.hpp"
#include "shell/app.hpp"
#include "shell/gtk/signal_connection.hpp"
#include "shell/main_frame_navigation.hpp"
#include "shell/window.hpp"

namespace shell {

class Tray;

struct AppInner {
    StateRegistry state;
    std::optional<Context> context;
    std::vector<std::unique_ptr<Service>> services;
    InvokeHandler invoke_handler;
    SetupHook setup;
    std::weak_ptr<AppInner> self;

    std::thread::id main_thread;
    std::mutex loop_mutex;
    bool loop_ended = false; // guarded by loop_mutex
    // Signalled when work that a thread waits for has run, and when the loop ends.
    std::condition_variable loop_changed;
    GMainLoop* loop = nullptr;
    int exit_code = 0;
    int exit_signal = 0; // the termination signal that ended the loop, if one did

    // Random for each start (kInvokeKeyLength hexadecimal digits); only the shell's own page
    // scripts know it.
    std::string invoke_key;

    WebKitWebContext* web_context = nullptr; // main thread only
    std::vector<std::shared_ptr<WindowImpl>> windows; // main thread only
    std::shared_ptr<Tray> tray;                       // main thread only; made on first use

    App handle() { return App(self.lock()); }
    Service* service(std::string_view name) const;
};

struct WindowImpl {
    std::weak_ptr<AppInner> app;
    std::string label;
    // Main thread only; null once the window is destroyed.
    GtkWidget* window = nullptr;
    WebKitWebView* webview = nullptr;
    // A navigation of the main frame has started and its document is not committed yet: the
    // document at url() is not there yet, and a script would run in the one being left.
    bool navigating = false;

    std::function<void(const WindowEvent&)> event_hook;
    std::function<bool(const platform::Url&)> navigation_allows;
    std::function<void(const platform::Url&)> navigation_refused;
    // The handlers of the window's and the view's signals; disconnected with the window's state.
    std::vector<SignalConnection> signals;
    // Main thread only: navigations refused for the main frame whose frame is not known yet.
    main_frame::AddressList refused_navigations;
    std::function<NewWindowResponse(const platform::Url&, const NewWindowFeatures&)> new_window_hook;
    std::function<void(const Webview&, const PageLoadEvent&)> page_load_hook;
};

// Marks the event loop as ended: later hand-overs fail, and threads waiting for work that the loop
// will not run now are told so.
void end_event_loop(AppInner& inner);

// Runs `work` on the main thread for a window handle, failing when the window is gone.
template <class F>
auto on_window(const std::shared_ptr<WindowImpl>& impl, F work) -> Result<decltype(work(*impl))> {
    using R = decltype(work(*impl));
    auto app = impl->app.lock();
    if (!app) return fail("the application has ended");
    auto result = App(app).run_on_main_thread_sync([impl, work = std::move(work)]() -> Result<R> {
        if (impl->window == nullptr) return fail("window not found: it has been destroyed");
        if constexpr (std::is_void_v<R>) {
            work(*impl);
            return {};
        } else {
            return work(*impl);
        }
    });
    if (!result) return fail(result.error());
    return *result;
}

// Sends what is still queued for the session bus, when the tray has used it. Main thread.
void flush_session_bus();

// A new pixbuf holding `image`, or null when the image is not width x height RGBA pixels.
platform::GObjectPtr<GdkPixbuf> pixbuf_from_image(const Image& image);

// The command bridge: the page script of every web view and the handling of its messages.
std::string bridge_page_script(const AppInner& app);
inline constexpr const char* kBridgeHandlerName = "quorvelaneIpc";
// Main thread only. `request` is the message as the page posted it; `reply` answers it.
void handle_bridge_message(AppInner& app, const std::shared_ptr<WindowImpl>& impl, JSCValue* request,
                           WebKitScriptMessageReply* reply);

} // namespace shell
