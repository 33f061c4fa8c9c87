// Windows and web views on GTK 3 and WebKitGTK.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>

#include "platform/desktop/foreground.hpp"
#include "shell/diagnostics.hpp"
#include "shell/gtk/app_inner.hpp"

namespace shell {

namespace {

std::optional<platform::Url> parse_uri(const char* uri) {
    if (uri == nullptr) return std::nullopt;
    auto url = platform::Url::parse(uri);
    if (!url) return std::nullopt;
    return *url;
}

// The window a signal handler belongs to; the handlers hold a weak reference so that a signal
// arriving during destruction finds nothing.
using WindowSlot = WeakSlot<WindowImpl>;

std::shared_ptr<WindowImpl> lock(gpointer data) { return WindowSlot::lock(data); }

template <class Handler>
void connect(gpointer instance, const char* signal, Handler handler, const std::shared_ptr<WindowImpl>& impl) {
    impl->signals.push_back(connect_weak(instance, signal, handler, impl));
}

// The time to present a window with. Focus is often asked for outside any event of this program
// (another process handed over its start), and window managers that prevent focus stealing keep a
// window without a real timestamp behind; on X11 the server's current time stands for "now".
guint32 user_action_time(GdkWindow* gdk) {
#ifdef GDK_WINDOWING_X11
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
        // The server time is read through a property change on the window, which must report it.
        gdk_window_set_events(gdk, GdkEventMask(gdk_window_get_events(gdk) | GDK_PROPERTY_CHANGE_MASK));
        return gdk_x11_get_server_time(gdk);
    }
#else
    (void)gdk;
#endif
    return GDK_CURRENT_TIME;
}

void deliver_event(WindowImpl& impl, const WindowEvent& event) {
    if (impl.event_hook) {
        auto hook = impl.event_hook; // the hook may replace itself
        hook(event);
    }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto impl = lock(data);
    if (!impl) return FALSE;
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    deliver_event(*impl, event);
    return event.close_prevented() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto impl = lock(data);
    if (!impl) return;
    impl->window = nullptr;
    impl->webview = nullptr;
    deliver_event(*impl, WindowEvent(WindowEvent::Kind::Destroyed));
    if (auto app = impl->app.lock()) std::erase(app->windows, impl);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    if (auto impl = lock(data)) deliver_event(*impl, WindowEvent(WindowEvent::Kind::Resized));
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto impl = lock(data)) {
        deliver_event(*impl, WindowEvent(WindowEvent::Kind::Focused, true));
    }
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto impl = lock(data)) deliver_event(*impl, WindowEvent(WindowEvent::Kind::Focused));
    return FALSE;
}

// Asks the new-window hook and never lets a window open.
void ask_new_window(WindowImpl& impl, const char* uri) {
    auto url = parse_uri(uri);
    if (url && impl.new_window_hook) impl.new_window_hook(*url, NewWindowFeatures{});
}

// Whether the main frame may go to an address; an address that does not parse it may not.
bool main_frame_allows(const WindowImpl& impl, const char* uri) {
    if (!impl.navigation_allows) return true;
    auto url = parse_uri(uri);
    return url && impl.navigation_allows(*url);
}

// A navigation of the main frame that has been cancelled, to its hook.
void hand_refused(WindowImpl& impl, std::string_view address) {
    auto url = platform::Url::parse(address);
    if (url && impl.navigation_refused) {
        auto hook = impl.navigation_refused; // the hook may replace itself
        hook(*url);
    }
}

// A navigation the main frame may not make, whose frame the engine does not say: it goes on, so
// that a frame inside the page loads it, and the web process is told to stop it should it turn
// out to be the main frame's (see shell/main_frame_navigation.hpp). The message goes out before
// the decision does, so the web process has it when the load starts.
void refuse_for_main_frame(WindowImpl& impl, const char* uri) {
    impl.refused_navigations.add(uri);
    webkit_web_view_send_message_to_page(
        impl.webview,
        webkit_user_message_new(std::string(main_frame::kRefusedMessage).c_str(), g_variant_new_string(uri)),
        nullptr, nullptr, nullptr);
}

// The answer for the main frame's document, the first point at which the engine says which frame
// a load is for: a refused address that got this far (the web process could not stop it) is not
// shown, and its navigation is handed to the hook.
gboolean decide_response(WindowImpl& impl, WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    if (uri == nullptr || main_frame_allows(impl, uri)) return FALSE;
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    auto refused = impl.refused_navigations.take(uri);
    hand_refused(impl, refused ? *refused : std::string(uri));
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto impl = lock(data);
    if (!impl) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return decide_response(*impl, WEBKIT_RESPONSE_POLICY_DECISION(decision));
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        ask_new_window(*impl, uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (uri == nullptr) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!main_frame_allows(*impl, uri)) refuse_for_main_frame(*impl, uri);
    return FALSE;
}

// A load of the main frame that failed. A refused navigation of the main frame fails at the
// stopped address, or, where the web process could not stop it, at its own address; either way
// it is handed to the hook, and no error page replaces the page that stays.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError* error, gpointer data) {
    auto impl = lock(data);
    if (!impl || failing_uri == nullptr) return FALSE;
    if (auto stopped = main_frame::refused_address_of(failing_uri)) {
        if (auto refused = impl->refused_navigations.take(*stopped)) hand_refused(*impl, *refused);
        return TRUE;
    }
    if (main_frame_allows(*impl, failing_uri)) return FALSE;
    const bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    if (auto refused = impl->refused_navigations.take(failing_uri); refused && !cancelled)
        hand_refused(*impl, *refused);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    if (auto impl = lock(data))
        ask_new_window(*impl, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
    auto impl = lock(data);
    if (!impl) return;
    if (load_event == WEBKIT_LOAD_STARTED) impl->navigating = true;
    // A load that failed before its document was committed finishes too, leaving the old one.
    if (load_event == WEBKIT_LOAD_COMMITTED || load_event == WEBKIT_LOAD_FINISHED) impl->navigating = false;
    if (!impl->page_load_hook) return;
    if (load_event != WEBKIT_LOAD_STARTED && load_event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    std::expected<platform::Url, platform::UrlError> url = std::unexpected(platform::UrlError{"the web view has no address"});
    if (uri != nullptr) url = platform::Url::parse(uri);
    if (!url) {
        // A load that fails before it commits (an unreachable home) leaves the view with an empty
        // address; the line says what was read and why it was not taken.
        const std::string reason = uri == nullptr ? url.error().message
                                                  : "\"" + std::string(uri) + "\" is not a URL: " + url.error().message;
        report("페이지 주소를 읽지 못해 불러오기 알림을 건너뛰었다: ", reason);
        return;
    }
    auto state = load_event == WEBKIT_LOAD_STARTED ? PageLoadState::Started : PageLoadState::Finished;
    auto hook = impl->page_load_hook;
    hook(Webview(impl), PageLoadEvent{std::move(*url), state});
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* request, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto impl = lock(data);
    if (!impl) return TRUE;
    auto app = impl->app.lock();
    if (!app) return TRUE;
    handle_bridge_message(*app, impl, request, reply);
    return TRUE;
}

void add_script(WebKitUserContentManager* manager, const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// The address a window definition's start page stands for.
Result<std::string> start_address(const App& app, const WebviewUrl& url) {
    if (const auto* external = std::get_if<platform::Url>(&url.target)) return external->serialize();
    const auto& page = std::get<std::string>(url.target);
    const auto& dist = app.config().build.frontend_dist;
    if (dist) {
        if (const auto* base = std::get_if<platform::Url>(&dist->value)) {
            if (page == "index.html" || page.empty()) return base->serialize();
            auto joined = platform::Url::parse(page, base);
            if (!joined) return fail("invalid start page " + page + ": " + joined.error().message);
            return joined->serialize();
        }
    }
    return fail("the page " + page + " is not embedded in the application");
}

} // namespace

std::string Window::label() const { return impl_->label; }

Result<void> Window::show() const {
    return on_window(impl_, [](WindowImpl& w) { gtk_widget_show_all(w.window); });
}

Result<void> Window::hide() const {
    return on_window(impl_, [](WindowImpl& w) { gtk_widget_hide(w.window); });
}

Result<void> Window::unminimize() const {
    return on_window(impl_, [](WindowImpl& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}

Result<void> Window::set_focus() const {
    return on_window(impl_, [](WindowImpl& w) {
        GtkWindow* window = GTK_WINDOW(w.window);
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        const guint32 time = user_action_time(gdk);
        // The desktop's leave to come forward, handed over with a click on a notification: on
        // Wayland an activation token, on X11 a startup id (whose time, when it has one, counts).
        if (auto token = platform::foreground::take()) gtk_window_set_startup_id(window, token->c_str());
        gtk_window_present_with_time(window, time);
        if (gdk != nullptr) gdk_window_focus(gdk, time);
    });
}

Result<bool> Window::is_visible() const {
    return on_window(impl_, [](WindowImpl& w) { return bool(gtk_widget_get_visible(w.window)); });
}

Result<bool> Window::is_minimized() const {
    return on_window(impl_, [](WindowImpl& w) {
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
}

void Window::on_window_event(std::function<void(const WindowEvent&)> hook) const {
    (void)on_window(impl_, [hook = std::move(hook)](WindowImpl& w) { w.event_hook = hook; });
}

std::vector<Webview> Window::webviews() const {
    auto found = on_window(impl_, [impl = impl_](WindowImpl& w) {
        std::vector<Webview> views;
        if (w.webview != nullptr) views.emplace_back(impl);
        return views;
    });
    return found ? *found : std::vector<Webview>{};
}

std::string Webview::label() const { return impl_->label; }
Window Webview::window() const { return Window(impl_); }

App Window::app() const { return App(impl_->app.lock()); }

App Webview::app() const { return Window(impl_).app(); }

Webview Invoke::webview() const { return Webview(webview_impl); }

Result<bool> Webview::is_navigating() const {
    return on_window(impl_, [](WindowImpl& w) { return w.navigating; });
}

Result<platform::Url> Webview::url() const {
    auto uri = on_window(impl_, [](WindowImpl& w) -> std::optional<std::string> {
        if (const char* text = webkit_web_view_get_uri(w.webview)) return std::string(text);
        return std::nullopt;
    });
    if (!uri) return fail(uri.error());
    if (!*uri) return fail("the web view has no address");
    auto url = platform::Url::parse(**uri);
    if (!url) return fail(url.error().message);
    return *url;
}

Result<void> Webview::navigate(const platform::Url& url) const {
    return on_window(impl_, [address = url.serialize()](WindowImpl& w) {
        webkit_web_view_load_uri(w.webview, address.c_str());
    });
}

Result<void> Webview::eval(std::string script) const {
    return on_window(impl_, [script = std::move(script)](WindowImpl& w) {
        webkit_web_view_evaluate_javascript(w.webview, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
}

Result<WebviewWindowBuilder> WebviewWindowBuilder::from_config(const App& app, const WindowConfig& config) {
    if (config.label.empty()) return fail("a window needs a label");
    if (app.window(config.label)) return fail("a window labelled " + config.label + " already exists");
    return WebviewWindowBuilder(app, config);
}

WebviewWindowBuilder& WebviewWindowBuilder::initialization_script_for_main_only(std::string script) {
    scripts_.push_back(std::move(script));
    return *this;
}

WebviewWindowBuilder& WebviewWindowBuilder::on_navigation(std::function<bool(const platform::Url&)> allows,
                                                          std::function<void(const platform::Url&)> refused) {
    navigation_allows_ = std::move(allows);
    navigation_refused_ = std::move(refused);
    return *this;
}

WebviewWindowBuilder& WebviewWindowBuilder::on_new_window(
    std::function<NewWindowResponse(const platform::Url&, const NewWindowFeatures&)> hook) {
    new_window_ = std::move(hook);
    return *this;
}

WebviewWindowBuilder& WebviewWindowBuilder::on_page_load(
    std::function<void(const Webview&, const PageLoadEvent&)> hook) {
    page_load_ = std::move(hook);
    return *this;
}

Result<Window> WebviewWindowBuilder::build() {
    AppInner& app = app_.inner();
    if (!app_.on_main_thread()) return fail("windows are built on the main thread");
    auto address = start_address(app_, config_.url);
    if (!address) return fail(address.error());

    auto impl = std::make_shared<WindowImpl>();
    impl->app = app.self;
    impl->label = config_.label;
    impl->navigation_allows = std::move(navigation_allows_);
    impl->navigation_refused = std::move(navigation_refused_);
    impl->new_window_hook = std::move(new_window_);
    impl->page_load_hook = std::move(page_load_);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gwindow = GTK_WINDOW(window);
    gtk_window_set_title(gwindow, config_.title.c_str());
    gtk_window_set_default_size(gwindow, int(config_.width), int(config_.height));
    if (config_.min_width || config_.min_height) {
        GdkGeometry hints{};
        hints.min_width = int(config_.min_width.value_or(0));
        hints.min_height = int(config_.min_height.value_or(0));
        gtk_window_set_geometry_hints(gwindow, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config_.center) gtk_window_set_position(gwindow, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(gwindow, config_.resizable);
    gtk_window_set_decorated(gwindow, config_.decorations);
    gtk_window_set_deletable(gwindow, config_.closable);
    gtk_window_set_accept_focus(gwindow, config_.focus);

    // The shell's scripts come first, so that the program's own script sees the bridge.
    auto content_owner = platform::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    WebKitUserContentManager* content = content_owner.get();
    add_script(content, bridge_page_script(app));
    for (const auto& service : app.services)
        if (auto script = service->page_script(app_); !script.empty()) add_script(content, script);
    for (const auto& script : scripts_) add_script(content, script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);
    connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
            on_script_message, impl);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context,
                                              "user-content-manager", content, nullptr));
    content_owner.reset();
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_developer_extras(settings, config_.devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

    impl->window = window;
    impl->webview = WEBKIT_WEB_VIEW(view);
    connect(window, "delete-event", on_delete, impl);
    connect(window, "destroy", on_destroy, impl);
    connect(window, "configure-event", on_configure, impl);
    connect(window, "focus-in-event", on_focus_in, impl);
    connect(window, "focus-out-event", on_focus_out, impl);
    connect(view, "decide-policy", on_decide_policy, impl);
    connect(view, "create", on_create, impl);
    connect(view, "load-changed", on_load_changed, impl);
    connect(view, "load-failed", on_load_failed, impl);

    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    app.windows.push_back(impl);
    // Navigating from here on: the engine reports the start only later.
    impl->navigating = true;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address->c_str());
    if (config_.visible) gtk_widget_show_all(window);
    return Window(impl);
}

} // namespace shell
