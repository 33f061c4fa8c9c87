/*
 * Talks to the session's notification service over D-Bus. The first show starts a detached thread
 * that opens a private bus connection, subscribes to the service's signals, asks whether it reads
 * body markup, and publishes the result in the shared Service. Callers wait on the condition
 * variable until that start ends, then send Notify on their own reference. The thread's loop
 * forwards clicks and closings to the handler, and clears the shared connection when the bus
 * closes, so the next show reconnects.
 */
#include "platform/desktop_notifications.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::desktop_notifications {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Each synchronous call gives up after five seconds, which then counts as no answer.
constexpr int kCallTimeoutMs = 5000;

// The session bus connection and the thread that receives its signals. The connection is our own
// (not the process's shared one), so losing the bus never ends the process.
struct Service {
    std::mutex mutex;
    std::condition_variable ready_changed;
    GDBusConnection* connection = nullptr; // guarded by mutex; null until connected or after closing
    // Whether the service listed the body-markup capability; guarded by mutex.
    bool body_markup = false;
    // True while a signal thread is connecting; guarded by mutex, so only one thread connects at a
    // time.
    bool starting = false;
    // Guarded by mutex; copied out before each call.
    std::function<void(Event, std::uint32_t)> handler;
};

Service& service() {
    // Never destroyed, so the detached signal thread cannot find it gone while the process exits.
    static Service* s = new Service(); // lives to the end of the process
    return *s;
}

// Empty when neither the variable nor a socket at $XDG_RUNTIME_DIR/bus exists; show then returns 0
// without connecting.
std::string session_bus_address() {
    if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && address[0] != '\0')
        return address;
    if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        const std::string path = std::string(runtime) + "/bus";
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return "unix:path=" + path;
    }
    return {};
}

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
               gpointer) {
    guint32 id = 0;
    Event event;
    // Signals with other names or parameter types are dropped.
    if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        // Only the default action, the one a click on the notification invokes, is reported.
        if (g_strcmp0(action, "default") != 0) return;
        event = Event::DefaultAction;
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        event = Event::Closed;
    } else {
        return;
    }
    // Copied under the lock and called outside it, so the handler may itself call on_event without
    // deadlock.
    std::function<void(Event, std::uint32_t)> handler;
    {
        std::lock_guard lock(service().mutex);
        handler = service().handler;
    }
    if (handler) handler(event, id);
}

bool reads_body_markup(GDBusConnection* connection) {
    GVariant* reply = g_dbus_connection_call_sync(connection, kName, kPath, kName, "GetCapabilities", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, nullptr);
    if (reply == nullptr) return false;
    bool markup = false;
    GVariantIter* capabilities = nullptr;
    const gchar* capability = nullptr;
    g_variant_get(reply, "(as)", &capabilities);
    while (g_variant_iter_loop(capabilities, "&s", &capability))
        if (g_strcmp0(capability, "body-markup") == 0) markup = true;
    g_variant_iter_free(capabilities);
    g_variant_unref(reply);
    return markup;
}

// The signal thread: connects, subscribes, reports, then dispatches the signals until the
// connection closes.
void run_signal_thread(std::string address) {
    // A context of its own, pushed as the thread default, so the connection's signals are
    // dispatched on this thread's loop and not on the process's main context.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    if (connection != nullptr) {
        // Losing the bus only ends this thread's loop, through the closed signal connected below.
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        g_dbus_connection_signal_subscribe(connection, nullptr, kName, nullptr, kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_signal, nullptr, nullptr);
        g_signal_connect_swapped(connection, "closed", G_CALLBACK(g_main_loop_quit), loop);
    }
    // Asked before the connection is published, so the first caller already knows whether to
    // escape the body.
    const bool markup = connection != nullptr && reads_body_markup(connection);
    {
        std::lock_guard lock(service().mutex);
        // The Service takes its own reference; the thread keeps the one from creation until its
        // loop ends.
        service().connection = connection != nullptr ? G_DBUS_CONNECTION(g_object_ref(connection)) : nullptr;
        service().body_markup = markup;
        service().starting = false;
    }
    // Wakes every waiting caller, also when connecting failed and the connection stays null.
    service().ready_changed.notify_all();
    if (connection != nullptr) {
        g_main_loop_run(loop);
        {
            std::lock_guard lock(service().mutex);
            // Cleared only if it still holds this connection, dropping the Service's reference so
            // that the next caller starts a new thread.
            if (service().connection == connection) {
                g_object_unref(service().connection);
                service().connection = nullptr;
            }
        }
        g_object_unref(connection);
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

// The live connection, connecting first when there is none. A new reference, or null.
GDBusConnection* connection(bool* body_markup) {
    Service& s = service();
    std::unique_lock lock(s.mutex);
    // No connection and no thread starting one: this caller starts it.
    if (s.connection == nullptr && !s.starting) {
        std::string address = session_bus_address();
        if (address.empty()) return nullptr;
        s.starting = true;
        try {
            std::thread(run_signal_thread, std::move(address)).detach();
        } catch (const std::system_error&) {
            s.starting = false;
            // With no thread, nothing else would clear starting, so it is reset here.
            return nullptr;
        }
    }
    // Waits out a start begun by this caller or by another.
    s.ready_changed.wait(lock, [&] { return !s.starting; });
    // A closed connection that the signal thread has not yet cleared counts as none.
    if (s.connection == nullptr || g_dbus_connection_is_closed(s.connection)) return nullptr;
    *body_markup = s.body_markup;
    return G_DBUS_CONNECTION(g_object_ref(s.connection));
}

} // namespace

std::string escape_body_markup(std::string_view text) {
    gchar* escaped = g_markup_escape_text(text.data(), gssize(text.size()));
    std::string result = escaped;
    g_free(escaped);
    return result;
}

std::uint32_t show(const Notice& notice) {
    bool body_markup = false;
    GDBusConnection* bus = connection(&body_markup);
    if (bus == nullptr) return 0;
    // Texts must be valid UTF-8 for the bus; the toast stand-in only passes valid text.
    auto valid = [](const std::string& text) {
        gchar* copy = g_utf8_make_valid(text.data(), gssize(text.size()));
        std::string result = copy;
        g_free(copy);
        return result;
    };
    // Made valid UTF-8 before escaping, so the escaping works on the text the service will
    // actually receive.
    const std::string body = body_markup ? escape_body_markup(valid(notice.body)) : valid(notice.body);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The action key "default" with the label "Open"; on_signal reports only this key.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(valid(notice.desktop_entry).c_str()));
    // Notify takes, in order: the app name, the id to replace (0 for a new one), the icon (the
    // desktop entry's name when no file is given), summary, body, actions, hints, and -1 for the
    // service's default expiry.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kName, kPath, kName, "Notify",
        g_variant_new("(susssasa{sv}i)", valid(notice.app_name).c_str(), notice.replaces_id,
                      valid(notice.icon.empty() ? notice.desktop_entry : notice.icon).c_str(), valid(notice.summary).c_str(), body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    // No reply means no service, a refusal or a timeout; each gives 0.
    if (reply == nullptr) return 0;
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    return id;
}

// Replaces any earlier handler; an empty one stops the reports.
void on_event(std::function<void(Event event, std::uint32_t id)> handler) {
    std::lock_guard lock(service().mutex);
    service().handler = std::move(handler);
}

} // namespace platform::desktop_notifications
