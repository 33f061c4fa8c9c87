// The tray on GTK 3: the menu popped up at the pointer, the choice of its items, and the choice
// between the StatusNotifierItem and the XEmbed icon.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <atomic>
#include <exception>
#include <mutex>

#include "shell/diagnostics.hpp"
#include "shell/gtk/tray_inner.hpp"

namespace shell {

namespace {

class GtkTray final : public Tray {
public:
    explicit GtkTray(std::weak_ptr<AppInner> app) : app_(std::move(app)) {}

    Result<MenuEntry> menu_item(std::string id, std::string text) override {
        if (auto main = on_main_thread(); !main) return fail(main.error());
        if (auto valid = check_menu_item(id, text); !valid) return fail(valid.error());
        return MenuEntry{MenuEntry::Kind::Item, std::move(id), std::move(text), true};
    }

    Result<MenuEntry> separator() override {
        if (auto main = on_main_thread(); !main) return fail(main.error());
        return MenuEntry{MenuEntry::Kind::Separator, {}, {}, true};
    }

    Result<Menu> menu() override {
        if (auto main = on_main_thread(); !main) return fail(main.error());
        return Menu{};
    }

    Result<void> append(Menu& menu, MenuEntry entry) override {
        if (auto main = on_main_thread(); !main) return main;
        if (auto valid = check_append(menu, entry); !valid) return valid;
        menu.entries.push_back(std::move(entry));
        return {};
    }

    Result<TrayIcon> tray_icon(TrayIconOptions options) override;

    void on_menu_event(MenuEventHandler handler) override { menu_handler_ = std::move(handler); }

    bool icon_shown() const override { return icon_ && icon_->shown(); }

    void deliver_menu_event(const std::string& id) {
        auto app = app_.lock();
        if (!app || !menu_handler_) return;
        auto handler = menu_handler_; // the handler may replace itself
        run_guarded("메뉴 선택을 처리하지 못했다: ", [&] { handler(App(app), MenuEvent{id}); });
    }

private:
    Result<void> on_main_thread() const {
        auto app = app_.lock();
        if (!app) return fail("the application has ended");
        if (!App(app).on_main_thread()) return fail("menus and tray icons are made on the main thread");
        return {};
    }

    std::weak_ptr<AppInner> app_;
    MenuEventHandler menu_handler_;
    std::shared_ptr<TrayIconImpl> icon_; // the one icon, kept for the life of the application
};

// The session bus once the tray has made it, for the flush at exit.
std::atomic<GDBusConnection*> made_bus{nullptr};

bool is_x11() {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_X11_DISPLAY(display);
#else
    return false;
#endif
}

// Item ids travel with the menu items that carry them.
using ItemSlot = WeakSlot<TrayIconImpl, std::string>;

void on_item_activate(GtkMenuItem*, gpointer data) {
    if (auto icon = ItemSlot::lock(data)) icon->choose(ItemSlot::of(data).extra);
}

void build_menu(const std::shared_ptr<TrayIconImpl>& icon, const Menu& menu) {
    icon->menu = platform::GObjectPtr<GtkWidget>::ref_sink(gtk_menu_new());
    for (const MenuEntry& entry : menu.entries) {
        GtkWidget* child = nullptr;
        if (entry.kind == MenuEntry::Kind::Separator) {
            child = gtk_separator_menu_item_new();
        } else {
            child = gtk_menu_item_new_with_label(entry.text.c_str());
            gtk_widget_set_sensitive(child, entry.enabled);
            icon->menu_signals.push_back(connect_weak(child, "activate", on_item_activate, icon, entry.id));
        }
        gtk_widget_show(child);
        gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu.get()), child);
    }
}

} // namespace

void run_guarded(const char* what, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        report(what, error.what());
    } catch (...) {
        report(what, "unknown error");
    }
}

GDBusConnection* session_bus() {
    // The shared connection of the process, so that the item and its exported menu are one peer.
    static GDBusConnection* bus = [] {
        platform::GErrorPtr error;
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
        made_bus = connection;
        return connection;
    }();
    return bus;
}

void flush_session_bus() {
    if (GDBusConnection* bus = made_bus.load()) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

TrayIconImpl::TrayIconImpl() = default;

TrayIconImpl::~TrayIconImpl() {
    item.reset();
    xembed.reset();
    if (menu) gtk_widget_destroy(menu.get());
}

void TrayIconImpl::deliver(TrayIconEvent event) {
    auto inner = app.lock();
    if (!inner || !options.on_event) return;
    event.id = options.id;
    auto handler = options.on_event;
    run_guarded("트레이 아이콘 이벤트를 처리하지 못했다: ", [&] { handler(TrayIcon(options.id, App(inner)), event); });
}

void TrayIconImpl::deliver_click(TrayIconEvent::Button button, TrayIconEvent::Position position) {
    for (auto state : {TrayIconEvent::ButtonState::Down, TrayIconEvent::ButtonState::Up}) {
        TrayIconEvent event;
        event.kind = TrayIconEvent::Kind::Click;
        event.button = button;
        event.button_state = state;
        event.position = position;
        event.rect.position = position;
        deliver(std::move(event));
    }
}

void TrayIconImpl::choose(const std::string& id) {
    auto inner = app.lock();
    if (!inner || !inner->tray) return;
    static_cast<GtkTray&>(*inner->tray).deliver_menu_event(id);
}

void TrayIconImpl::popup_menu(const GdkEvent* trigger) {
    if (!menu) return;
    if (trigger != nullptr) {
        gtk_menu_popup_at_pointer(GTK_MENU(menu.get()), trigger);
        return;
    }
    // A host asked over the bus: no event of this process started it. The menu takes the pointer
    // from a press of the seat's pointer where it now is; only X11 lets a menu open without a
    // parent surface.
    if (!is_x11()) return;
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    GdkScreen* screen = nullptr;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    GdkWindow* root = gdk_screen_get_root_window(screen != nullptr ? screen : gdk_screen_get_default());
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(root));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.button = GDK_BUTTON_SECONDARY;
    event->button.x = event->button.x_root = x;
    event->button.y = event->button.y_root = y;
    gdk_event_set_device(event, pointer);
    gtk_menu_popup_at_pointer(GTK_MENU(menu.get()), event);
    gdk_event_free(event);
}

void TrayIconImpl::set_item_shown(bool shown) {
    item_shown = shown;
    if (shown) {
        xembed.reset();
    } else if (!xembed && is_x11()) {
        xembed = std::make_unique<XEmbedIcon>(shared_from_this());
    }
}

bool TrayIconImpl::shown() const { return item_shown || (xembed && xembed->embedded()); }

Result<TrayIcon> GtkTray::tray_icon(TrayIconOptions options) {
    if (auto main = on_main_thread(); !main) return fail(main.error());
    if (auto valid = check_tray_icon(options); !valid) return fail(valid.error());
    if (icon_) return fail("the tray already shows icon " + icon_->options.id + "; it holds one icon");
    auto inner = app_.lock();

    auto icon = std::make_shared<TrayIconImpl>();
    icon->app = inner;
    icon->options = std::move(options);
    icon->name = inner->context->config.identifier;
    build_menu(icon, icon->options.menu);

    if (GDBusConnection* bus = session_bus()) {
        auto item = StatusNotifierItem::create(bus, icon);
        if (!item) return fail(item.error());
        icon->item = std::move(*item);
    }
    // With an item, the XEmbed icon waits for the watcher's answers: it shows only where no
    // watcher takes the item or the watcher has no host to show it.
    if (!icon->item) icon->set_item_shown(false);

    icon_ = icon;
    return TrayIcon(icon->options.id, App(inner));
}

Tray& tray(const App& app) {
    AppInner& inner = app.inner();
    static std::mutex making;
    std::lock_guard lock(making);
    if (!inner.tray) inner.tray = std::make_shared<GtkTray>(inner.self);
    return *inner.tray;
}

} // namespace shell
