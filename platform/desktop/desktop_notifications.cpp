#include "platform/desktop/desktop_notifications.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "platform/base/glib_handles.hpp"

namespace platform::desktop_notifications {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// A call to the service waits for its answer as long as the service takes: the answer comes, or
// an error when the service leaves the bus or the connection closes. Only this module's thread
// waits for it, and without blocking.
constexpr int kNoTimeout = G_MAXINT;
// Notices waiting for the bus or for the service's capabilities; beyond this the oldest go (the
// toast stand-in keeps its own record of every toast).
constexpr std::size_t kMaxWaiting = 1000;
// Notify calls a service has not answered yet; the next ones wait for answers.
constexpr std::size_t kMaxInFlight = 1000;
constexpr std::size_t kMaxTokenLength = 4096;

struct Waiting {
    Notice notice;
    int attempts = 0; // sends that failed because the service instance had gone
};

// What one service instance (one unique bus name) gave this process.
struct Instance {
    struct Entry {
        std::string key;
        std::function<void(const std::string&)> clicked;
    };
    std::string owner;
    bool body_markup = false;
    std::map<std::uint32_t, Entry> notices;
    std::deque<std::uint32_t> order; // ids, the oldest first
    std::map<std::string, std::uint32_t> by_key;
    std::map<std::uint32_t, std::string> tokens; // activation tokens until their click

    void remember(std::uint32_t id, const Notice& notice) {
        if (notices.contains(id)) {
            order.erase(std::find(order.begin(), order.end(), id));
        } else if (notices.size() >= kRememberedNotices) {
            forget(order.front());
            order.pop_front();
        }
        notices[id] = Entry{notice.replace_key, notice.clicked};
        order.push_back(id);
        if (!notice.replace_key.empty()) by_key[notice.replace_key] = id;
    }

    void forget(std::uint32_t id) {
        auto it = notices.find(id);
        if (it == notices.end()) return;
        if (auto key = by_key.find(it->second.key); key != by_key.end() && key->second == id) by_key.erase(key);
        tokens.erase(id);
        notices.erase(it);
    }
};

// An exit's wait for the closing of this process's notices.
struct CloseWait {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t remaining = 0; // guarded by mutex
    bool done = false;         // guarded by mutex

    void finish() {
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    }
};

// Shared between the callers and the module's thread.
struct Shared {
    std::mutex mutex;
    std::deque<Waiting> inbox;
    GMainContextPtr context; // the thread's, while it runs
    bool running = false;
    bool closing = false; // the process is exiting: nothing more is shown
};

Shared& shared() {
    static Shared* s = new Shared(); // lives to the end of the process
    return *s;
}

// The module's thread's own state; nothing else touches it.
struct Worker {
    enum class Capabilities { Unknown, Asking, Known };
    GDBusConnection* connection = nullptr;
    std::optional<Instance> instance;
    Capabilities capabilities = Capabilities::Unknown;
    std::uint64_t question = 0;         // numbers the capability questions; only the last one counts
    std::deque<Waiting> queue;          // waiting for the capabilities
    std::set<std::string> keys_in_flight;
    std::map<std::string, Waiting> held; // per key, the newest notice waiting for the one in flight
    std::size_t in_flight = 0;           // Notify calls not answered yet
    std::shared_ptr<CloseWait> closing;
};

Worker& worker() {
    static Worker* w = new Worker(); // lives to the end of the process
    return *w;
}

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

// Texts must be valid UTF-8 for the bus.
std::string valid(const std::string& text) {
    const auto copy = GCharPtr::adopt(g_utf8_make_valid(text.data(), gssize(text.size())));
    return std::string(copy.get());
}

void pump();

void count_down(Worker& w) {
    if (!w.closing) return;
    bool finished = false;
    {
        std::lock_guard lock(w.closing->mutex);
        if (w.closing->remaining > 0) --w.closing->remaining;
        finished = w.closing->remaining == 0;
    }
    if (finished) w.closing->finish();
}

void on_closed_notification(GObject* source, GAsyncResult* result, gpointer) {
    GVariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)).reset();
    count_down(worker());
}

void send_close(Worker& w, const std::string& owner, std::uint32_t id) {
    if (w.connection == nullptr) return;
    {
        std::lock_guard lock(w.closing->mutex);
        ++w.closing->remaining;
    }
    g_dbus_connection_call(w.connection, owner.c_str(), kPath, kName, "CloseNotification", g_variant_new("(u)", id),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kNoTimeout, nullptr, on_closed_notification, nullptr);
}

// The call of one notice, for its answer.
struct NotifyCall {
    std::string owner;
    Waiting waiting;
};

bool instance_gone(const GError* error) {
    return error != nullptr &&
           (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY));
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    Worker& w = worker();
    --w.in_flight;
    GErrorPtr error;
    const auto reply = GVariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    const std::string key = call->waiting.notice.replace_key;
    if (!key.empty()) w.keys_in_flight.erase(key);
    std::optional<Waiting> next;
    if (!key.empty()) {
        if (auto held = w.held.find(key); held != w.held.end()) {
            next = std::move(held->second);
            w.held.erase(held);
        }
    }
    if (reply) {
        guint32 id = 0;
        g_variant_get(reply.get(), "(u)", &id);
        if (w.instance && w.instance->owner == call->owner) w.instance->remember(id, call->waiting.notice);
        if (call->waiting.notice.shown) call->waiting.notice.shown(id);
        if (w.closing) send_close(w, call->owner, id);
    } else if (instance_gone(error.get()) && !w.closing) {
        // The instance that was asked has gone: ask whoever has the name now, once.
        if (w.instance && w.instance->owner == call->owner) {
            w.instance.reset();
            w.capabilities = Worker::Capabilities::Unknown;
        }
        if (!next && call->waiting.attempts == 0) {
            ++call->waiting.attempts;
            next = std::move(call->waiting);
        }
    }
    if (next && !w.closing) w.queue.push_front(std::move(*next));
    count_down(w);
    pump();
}

void send(Worker& w, Waiting waiting) {
    const std::string& key = waiting.notice.replace_key;
    if (!key.empty() && w.keys_in_flight.contains(key)) {
        // Its id is needed to replace it; a notice held earlier would be replaced at once anyway.
        w.held.insert_or_assign(key, std::move(waiting));
        return;
    }
    Instance& instance = *w.instance;
    std::uint32_t replaces = 0;
    if (!key.empty()) {
        w.keys_in_flight.insert(key);
        if (auto known = instance.by_key.find(key); known != instance.by_key.end()) replaces = known->second;
    }
    const Notice& notice = waiting.notice;
    const std::string body = instance.body_markup ? escape_body_markup(valid(notice.body)) : valid(notice.body);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(valid(notice.desktop_entry).c_str()));
    GVariant* parameters =
        g_variant_new("(susssasa{sv}i)", valid(notice.app_name).c_str(), replaces,
                      valid(notice.icon.empty() ? notice.desktop_entry : notice.icon).c_str(),
                      valid(notice.summary).c_str(), body.c_str(), &actions, &hints, -1);
    // To the instance whose capabilities shaped the body and that gave the replaced id, not to
    // whoever has the name by the time the call arrives.
    auto* call = new NotifyCall{instance.owner, std::move(waiting)};
    ++w.in_flight;
    g_dbus_connection_call(w.connection, call->owner.c_str(), kPath, kName, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kNoTimeout, nullptr, on_notified, call);
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    const auto question = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
    const auto reply = GObjectPtr<GDBusMessage>::adopt(
        g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, nullptr));
    Worker& w = worker();
    if (question != w.question) return; // asked again meanwhile
    GVariant* body = reply ? g_dbus_message_get_body(reply.get()) : nullptr;
    const char* sender = reply ? g_dbus_message_get_sender(reply.get()) : nullptr;
    if (reply && g_dbus_message_get_message_type(reply.get()) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN &&
        sender != nullptr && body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(as)"))) {
        Instance instance;
        instance.owner = sender;
        GVariantIterPtr capabilities;
        const gchar* capability = nullptr;
        g_variant_get(body, "(as)", capabilities.out());
        while (g_variant_iter_loop(capabilities.get(), "&s", &capability))
            if (g_strcmp0(capability, "body-markup") == 0) instance.body_markup = true;
        w.instance = std::move(instance);
        w.capabilities = Worker::Capabilities::Known;
    } else {
        // No service could answer: what waits is given one more question, then dropped.
        w.capabilities = Worker::Capabilities::Unknown;
        std::erase_if(w.queue, [](Waiting& waiting) { return waiting.attempts++ > 0; });
    }
    pump();
}

void ask_capabilities(Worker& w) {
    w.capabilities = Worker::Capabilities::Asking;
    ++w.question;
    // To the well-known name, which starts the service where the bus can; the answer's sender is
    // the instance these capabilities belong to.
    const auto message =
        GObjectPtr<GDBusMessage>::adopt(g_dbus_message_new_method_call(kName, kPath, kName, "GetCapabilities"));
    g_dbus_connection_send_message_with_reply(w.connection, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, kNoTimeout,
                                              nullptr, nullptr, on_capabilities,
                                              reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(w.question)));
}

// Takes what callers handed over and sends what can be sent. The module's thread only.
void pump() {
    Worker& w = worker();
    {
        std::lock_guard lock(shared().mutex);
        for (auto& waiting : shared().inbox) w.queue.push_back(std::move(waiting));
        shared().inbox.clear();
    }
    if (w.closing || w.connection == nullptr) {
        w.queue.clear();
        return;
    }
    while (w.queue.size() > kMaxWaiting) w.queue.pop_front();
    if (w.queue.empty()) return;
    if (w.capabilities == Worker::Capabilities::Unknown) ask_capabilities(w);
    if (w.capabilities != Worker::Capabilities::Known) return;
    while (!w.queue.empty() && w.in_flight < kMaxInFlight) {
        Waiting waiting = std::move(w.queue.front());
        w.queue.pop_front();
        send(w, std::move(waiting));
    }
}

void on_service_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                       GVariant* parameters, gpointer) {
    Worker& w = worker();
    // Only the instance that showed our notices speaks for them.
    if (!w.instance || g_strcmp0(sender, w.instance->owner.c_str()) != 0) return;
    Instance& instance = *w.instance;
    guint32 id = 0;
    if (g_strcmp0(signal, "ActivationToken") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        const gchar* token = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &token);
        const std::size_t length = std::strlen(token);
        const bool printable =
            std::all_of(token, token + length, [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f; });
        if (instance.notices.contains(id) && length > 0 && length <= kMaxTokenLength && printable)
            instance.tokens[id] = token;
    } else if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        std::string token;
        if (auto it = instance.tokens.find(id); it != instance.tokens.end()) {
            token = std::move(it->second);
            instance.tokens.erase(it);
        }
        if (g_strcmp0(action, "default") != 0) return;
        auto entry = instance.notices.find(id);
        if (entry == instance.notices.end() || !entry->second.clicked) return;
        auto clicked = entry->second.clicked; // the handler may outlive the entry
        clicked(token);
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        // Kept for its clicks: the service may bring it back from its history.
        g_variant_get(parameters, "(uu)", &id, nullptr);
        instance.tokens.erase(id);
    }
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const gchar* name = nullptr;
    const gchar* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &new_owner);
    Worker& w = worker();
    if (g_strcmp0(name, kName) != 0 || !w.instance || w.instance->owner == new_owner) return;
    // Another instance, or none: its ids and capabilities are unknown.
    w.instance.reset();
    if (w.capabilities == Worker::Capabilities::Known) w.capabilities = Worker::Capabilities::Unknown;
    pump();
}

gboolean pump_source(gpointer) {
    pump();
    return G_SOURCE_REMOVE;
}

void post(GMainContext* context, GSourceFunc function, gpointer data, GDestroyNotify destroy) {
    const auto source = GSourcePtr::adopt(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), function, data, destroy);
    g_source_attach(source.get(), context);
}

void run_thread(GMainContextPtr owned_context, std::string address) {
    GMainContext* context = owned_context.get();
    g_main_context_push_thread_default(context);
    Worker& w = worker();
    w = Worker();
    // A connection of our own (not the process's shared one), so losing the bus never ends the
    // process.
    if (const auto owned_connection = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr))) {
        GDBusConnection* connection = owned_connection.get();
        const auto owned_loop = GMainLoopPtr::adopt(g_main_loop_new(context, FALSE));
        GMainLoop* loop = owned_loop.get();
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        g_signal_connect_swapped(connection, "closed", G_CALLBACK(g_main_loop_quit), loop);
        g_dbus_connection_signal_subscribe(connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                           "/org/freedesktop/DBus", kName, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed,
                                           nullptr, nullptr);
        g_dbus_connection_signal_subscribe(connection, nullptr, kName, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           on_service_signal, nullptr, nullptr);
        w.connection = connection;
        pump();
        if (!g_dbus_connection_is_closed(connection)) g_main_loop_run(loop);
        // The calls still open end with errors; nothing is sent any more.
        w.connection = nullptr;
        while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
    }
    std::shared_ptr<CloseWait> closing = std::move(w.closing);
    w = Worker();
    {
        std::lock_guard lock(shared().mutex);
        shared().running = false;
        shared().inbox.clear();
        shared().context.reset();
    }
    if (closing) closing->finish();
    while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
    g_main_context_pop_thread_default(context);
}

// Starts closing on the module's thread; `data` is a new reference to the exit's wait.
gboolean start_closing(gpointer data) {
    std::shared_ptr<CloseWait> wait(*static_cast<std::shared_ptr<CloseWait>*>(data));
    Worker& w = worker();
    w.closing = wait;
    w.queue.clear();
    w.held.clear();
    {
        std::lock_guard lock(wait->mutex);
        wait->remaining = w.in_flight; // their ids are closed as they come
    }
    if (w.instance) {
        const std::string owner = w.instance->owner;
        for (const auto& [id, entry] : w.instance->notices) send_close(w, owner, id);
    }
    bool finished = false;
    {
        std::lock_guard lock(wait->mutex);
        finished = wait->remaining == 0;
    }
    if (finished) wait->finish();
    return G_SOURCE_REMOVE;
}

} // namespace

std::string escape_body_markup(std::string_view text) {
    const auto escaped = GCharPtr::adopt(g_markup_escape_text(text.data(), gssize(text.size())));
    return std::string(escaped.get());
}

void show(Notice notice) {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    if (s.closing) return;
    s.inbox.push_back(Waiting{std::move(notice)});
    while (s.inbox.size() > kMaxWaiting) s.inbox.pop_front();
    if (s.running) {
        post(s.context.get(), pump_source, nullptr, nullptr);
        return;
    }
    std::string address = session_bus_address();
    if (address.empty()) {
        s.inbox.clear();
        return;
    }
    auto context = GMainContextPtr::adopt(g_main_context_new());
    try {
        // The thread's own reference goes with the thread, or with the arguments if none starts.
        std::thread(run_thread, GMainContextPtr::adopt(g_main_context_ref(context.get())), std::move(address)).detach();
    } catch (const std::system_error&) {
        s.inbox.clear();
        return;
    }
    s.context = std::move(context);
    s.running = true;
}

void close_all(std::chrono::milliseconds limit) {
    Shared& s = shared();
    auto wait = std::make_shared<CloseWait>();
    {
        std::lock_guard lock(s.mutex);
        s.closing = true;
        s.inbox.clear();
        if (!s.running) return;
        post(s.context.get(), start_closing, new std::shared_ptr<CloseWait>(wait),
             [](gpointer data) { delete static_cast<std::shared_ptr<CloseWait>*>(data); });
    }
    std::unique_lock lock(wait->mutex);
    wait->changed.wait_for(lock, limit, [&] { return wait->done; });
}

} // namespace platform::desktop_notifications
