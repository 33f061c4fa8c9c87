// The StatusNotifierItem: the tray icon as the session bus's desktops show it. The item lives on a
// well-known name of its own and registers with the org.kde.StatusNotifierWatcher whenever one is
// on the bus, also one that appears later or restarts; its menu is exported as com.canonical.dbusmenu
// for the host to show. A watcher only keeps the list of items: the item counts as shown while the
// watcher reports a host, which it announces by signals as hosts come and go. Host calls arrive on
// the main thread through the main loop, and GDBus answers calls whose arguments do not match the
// interface with an error before they reach us.
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "shell/diagnostics.hpp"
#include "shell/gtk/tray_inner.hpp"

namespace shell {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";
constexpr int kRegisterTimeoutMs = 10'000;

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return node != nullptr ? g_dbus_node_info_lookup_interface(node, kItemInterface) : nullptr;
}

// Each process has one item: the protocol's name for it carries the process id.
std::string item_bus_name() { return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"; }

// Menu labels mark access keys with "_"; a literal one is written twice.
std::string menu_label(const std::string& text) {
    std::string label;
    for (char c : text) {
        label += c;
        if (c == '_') label += '_';
    }
    return label;
}

} // namespace

struct StatusNotifierItem::State : std::enable_shared_from_this<StatusNotifierItem::State> {
    enum class Name : std::uint8_t { Pending, Owned, Lost };

    platform::GObjectPtr<GDBusConnection> bus;
    std::weak_ptr<TrayIconImpl> owner;
    std::string bus_name;
    std::string id;
    std::string title;
    std::vector<std::uint8_t> pixmap; // ARGB32, network byte order
    std::int32_t width = 0;
    std::int32_t height = 0;

    guint object_id = 0;
    guint name_id = 0;
    guint watch_id = 0;
    guint host_signals_id = 0;
    platform::GObjectPtr<DbusmenuServer> menu_server;
    platform::GObjectPtr<DbusmenuMenuitem> menu_root;
    std::vector<SignalConnection> menu_signals;
    platform::GObjectPtr<GCancellable> cancellable;

    Name name = Name::Pending;
    bool watcher = false;
    // Counts registration attempts: only the answer to the latest one counts.
    unsigned attempt = 0;
    // The watcher's answers while it is on the bus; empty until they come.
    std::optional<bool> registered;
    std::optional<bool> host;
    // Counts questions for a host, as `attempt` does.
    unsigned host_question = 0;

    ~State();
    GVariant* property(const char* name) const;
    GVariant* pixmaps() const;
    void register_with_watcher();
    void ask_for_host();
    // Tells the icon whether a host shows the item, once the watcher's answers say so.
    void update_shown();
};

namespace {

using StateSlot = WeakSlot<StatusNotifierItem::State>;

std::shared_ptr<StatusNotifierItem::State> lock(gpointer data) { return StateSlot::lock(data); }

// A call to the watcher: the answer counts only while its number is the latest.
using Attempt = WeakSlot<StatusNotifierItem::State, unsigned>;

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto state = lock(data);
    auto owner = state ? state->owner.lock() : nullptr;
    const std::string_view name(method);
    const bool at_point = name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu";
    if (at_point && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)"))) {
        gint32 x = 0;
        gint32 y = 0;
        g_variant_get(parameters, "(ii)", &x, &y);
        // Answered first: the host need not wait for what the event starts.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (!owner) return;
        const TrayIconEvent::Position position{double(x), double(y)};
        if (name == "Activate") {
            owner->deliver_click(TrayIconEvent::Button::Left, position);
            if (owner->options.menu_on_left_click) owner->popup_menu(nullptr);
        } else if (name == "SecondaryActivate") {
            owner->deliver_click(TrayIconEvent::Button::Middle, position);
        } else {
            owner->deliver_click(TrayIconEvent::Button::Right, position);
            owner->popup_menu(nullptr);
        }
        return;
    }
    if (name == "Scroll" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(is)"))) {
        g_dbus_method_invocation_return_value(invocation, nullptr); // the icon has no use for it
        return;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no method %s with arguments %s", method,
                                          g_variant_get_type_string(parameters));
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                          GError** error, gpointer data) {
    auto state = lock(data);
    GVariant* value = state ? state->property(name) : nullptr;
    if (value == nullptr)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
}

const GDBusInterfaceVTable kItemVTable = {on_method_call, on_get_property, nullptr, {}};

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    if (auto state = lock(data)) {
        state->name = StatusNotifierItem::State::Name::Owned;
        state->register_with_watcher();
    }
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    // Without the well-known name the item is still reachable on the connection's own name.
    if (auto state = lock(data)) {
        state->name = StatusNotifierItem::State::Name::Lost;
        state->register_with_watcher();
    }
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    if (auto state = lock(data)) {
        state->watcher = true;
        state->registered.reset();
        state->host.reset();
        state->register_with_watcher();
        state->ask_for_host();
    }
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    if (auto state = lock(data)) {
        state->watcher = false;
        ++state->attempt; // answers still on their way no longer count
        ++state->host_question;
        state->registered.reset();
        state->host.reset();
        state->update_shown();
    }
}

void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                    gpointer data) {
    auto state = lock(data);
    const std::string_view name(signal);
    if (!state || !state->watcher) return;
    if (name == "StatusNotifierHostRegistered") {
        ++state->host_question; // the signal is newer than any answer on its way
        state->host = true;
        state->update_shown();
    } else if (name == "StatusNotifierHostUnregistered") {
        // Another host may still be there: the watcher knows.
        state->ask_for_host();
    }
}

void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Attempt> question(static_cast<Attempt*>(data));
    platform::GErrorPtr error;
    const auto answer =
        platform::GVariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    auto state = question->owner.lock();
    if (state && question->extra == state->host_question) {
        bool host = false;
        if (answer) {
            platform::GVariantPtr value;
            g_variant_get(answer.get(), "(v)", value.out());
            host = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
        } else {
            // A watcher that cannot say whether anything shows the item: the XEmbed icon stands in.
            g_dbus_error_strip_remote_error(error.get());
            report("트레이 호스트를 확인하지 못했다: ", error->message);
        }
        state->host = host;
        state->update_shown();
    }
}

void on_register_answer(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
    platform::GErrorPtr error;
    const auto answer =
        platform::GVariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    auto state = attempt->owner.lock();
    const bool current = state && attempt->extra == state->attempt;
    if (current && error) {
        // The watcher refused or did not answer: the XEmbed icon stands in.
        g_dbus_error_strip_remote_error(error.get());
        report("트레이 아이콘을 등록하지 못했다: ", error->message);
    }
    if (current) {
        state->registered = !error;
        state->update_shown();
    }
}

using ChosenItem = WeakSlot<TrayIconImpl, std::string>;

void on_menu_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
    if (auto owner = ChosenItem::lock(data)) owner->choose(ChosenItem::of(data).extra);
}

// The menu as the host reads it. Separators get no handler: they cannot be chosen.
platform::GObjectPtr<DbusmenuMenuitem> export_menu(const std::shared_ptr<TrayIconImpl>& owner,
                                                   std::vector<SignalConnection>& signals) {
    auto root = platform::GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    dbusmenu_menuitem_property_set(root.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    for (const MenuEntry& entry : owner->options.menu.entries) {
        const auto child = platform::GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
        if (entry.kind == MenuEntry::Kind::Separator) {
            dbusmenu_menuitem_property_set(child.get(), DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
        } else {
            dbusmenu_menuitem_property_set(child.get(), DBUSMENU_MENUITEM_PROP_LABEL, menu_label(entry.text).c_str());
            dbusmenu_menuitem_property_set_bool(child.get(), DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
            signals.push_back(connect_weak(child.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, on_menu_item_activated,
                                           owner, entry.id));
        }
        dbusmenu_menuitem_child_append(root.get(), child.get());
    }
    return root;
}

} // namespace

StatusNotifierItem::State::~State() {
    if (cancellable) g_cancellable_cancel(cancellable.get());
    cancellable.reset();
    if (watch_id != 0) g_bus_unwatch_name(watch_id);
    if (host_signals_id != 0) g_dbus_connection_signal_unsubscribe(bus.get(), host_signals_id);
    if (name_id != 0) g_bus_unown_name(name_id);
    if (object_id != 0) g_dbus_connection_unregister_object(bus.get(), object_id);
    // In this order: the server lets go of the menu, the menu of its handlers, and then the bus.
    menu_server.reset();
    menu_signals.clear();
    menu_root.reset();
    bus.reset();
}

GVariant* StatusNotifierItem::State::pixmaps() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add_value(
        &builder, g_variant_new("(ii@ay)", width, height,
                                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.data(), pixmap.size(), 1)));
    return g_variant_builder_end(&builder);
}

GVariant* StatusNotifierItem::State::property(const char* name) const {
    const std::string_view property(name);
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string(id.c_str());
    if (property == "Title") return g_variant_new_string(title.c_str());
    if (property == "Status") return g_variant_new_string("Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    if (property == "IconPixmap") return pixmaps();
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap")
        return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (property == "IconThemePath" || property == "IconName" || property == "OverlayIconName" ||
        property == "AttentionIconName" || property == "AttentionMovieName")
        return g_variant_new_string("");
    if (property == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             title.c_str(), "");
    if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (property == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
}

void StatusNotifierItem::State::register_with_watcher() {
    if (!watcher || name == Name::Pending) return;
    const std::string service = name == Name::Owned ? bus_name : g_dbus_connection_get_unique_name(bus.get());
    g_dbus_connection_call(bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kRegisterTimeoutMs, cancellable.get(), on_register_answer,
                           Attempt::make(weak_from_this(), ++attempt));
}

void StatusNotifierItem::State::ask_for_host() {
    g_dbus_connection_call(bus.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, kHostProperty), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kRegisterTimeoutMs, cancellable.get(), on_host_answer,
                           Attempt::make(weak_from_this(), ++host_question));
}

void StatusNotifierItem::State::update_shown() {
    auto icon = owner.lock();
    if (!icon) return;
    if (!watcher || registered == false) {
        icon->set_item_shown(false);
    } else if (registered && host) {
        icon->set_item_shown(*host);
    }
    // Otherwise an answer is still on its way: the icons stay as they are until it comes.
}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(GDBusConnection* bus,
                                                                        const std::shared_ptr<TrayIconImpl>& owner) {
    GDBusInterfaceInfo* interface = item_interface();
    if (interface == nullptr) return fail("the tray item's interface description does not parse");
    auto state = std::make_shared<State>();
    state->bus = platform::GObjectPtr<GDBusConnection>::ref(bus);
    state->owner = owner;
    state->bus_name = item_bus_name();
    state->id = owner->name;
    state->title = owner->options.tooltip;
    state->pixmap = argb32_network_order(owner->options.image.rgba);
    state->width = std::int32_t(owner->options.image.width);
    state->height = std::int32_t(owner->options.image.height);
    state->cancellable = platform::GObjectPtr<GCancellable>::adopt(g_cancellable_new());

    platform::GErrorPtr error;
    state->object_id = g_dbus_connection_register_object(bus, kItemPath, interface, &kItemVTable, StateSlot::make(state),
                                                         StateSlot::destroy, error.out());
    if (state->object_id == 0) {
        std::string message = error ? error->message : "unknown error";
        return fail("the tray item cannot be put on the session bus: " + message);
    }
    state->menu_root = export_menu(owner, state->menu_signals);
    state->menu_server = platform::GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new(kMenuPath));
    dbusmenu_server_set_root(state->menu_server.get(), state->menu_root.get());

    state->name_id = g_bus_own_name_on_connection(bus, state->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                  on_name_acquired, on_name_lost, StateSlot::make(state), StateSlot::destroy);
    // Subscribed before the watcher is asked, so that no change between the answer and the
    // subscription is missed. Both host signals of the watcher's interface come here.
    state->host_signals_id = g_dbus_connection_signal_subscribe(
        bus, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal,
        StateSlot::make(state), StateSlot::destroy);
    state->watch_id = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     on_watcher_appeared, on_watcher_vanished, StateSlot::make(state), StateSlot::destroy);
    return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(state)));
}

StatusNotifierItem::~StatusNotifierItem() = default;

} // namespace shell
