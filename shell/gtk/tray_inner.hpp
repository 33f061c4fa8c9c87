// Internals of the tray on GTK 3, shared by its files.
//
// One tray icon has two ways onto the desktop: a StatusNotifierItem on the session bus, which
// today's desktops show, and an XEmbed icon, which older X11 panels embed. The item is used while
// a StatusNotifierWatcher has taken it and reports a host that shows items; otherwise the XEmbed
// icon stands in, so that exactly one of them is shown on a desktop that has both. A watcher
// without a host shows nothing by itself.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/app_inner.hpp"
#include "shell/tray.hpp"

namespace shell {

class XEmbedIcon;
class StatusNotifierItem;

struct TrayIconImpl : std::enable_shared_from_this<TrayIconImpl> {
    std::weak_ptr<AppInner> app;
    TrayIconOptions options;
    std::string name;          // what the desktop knows the item by: the application's identifier
    platform::GObjectPtr<GtkWidget> menu; // the menu popped up at the pointer
    std::vector<SignalConnection> menu_signals;
    std::unique_ptr<XEmbedIcon> xembed;
    std::unique_ptr<StatusNotifierItem> item;

    TrayIconImpl();
    ~TrayIconImpl();

    // Hands an event to the icon's handler. Main thread.
    void deliver(TrayIconEvent event);
    // A press and a release of `button` at `position`, as a host's activation stands for.
    void deliver_click(TrayIconEvent::Button button, TrayIconEvent::Position position);
    // Hands a chosen item to the application's menu-event handler. Main thread.
    void choose(const std::string& id);
    // Opens the menu at the pointer; `trigger` is the event that asked for it, when there is one.
    void popup_menu(const GdkEvent* trigger);
    // Whether a host shows the StatusNotifierItem; the XEmbed icon stands in otherwise. Main thread.
    void set_item_shown(bool shown);
    // Whether a host shows the item or a panel has embedded the XEmbed icon. Main thread.
    bool shown() const;

    bool item_shown = false;
};

// The XEmbed icon: GTK's notification-area icon, embedded by a tray manager of the X display when
// there is one, and as soon as one appears. Shown while it exists.
class XEmbedIcon {
public:
    explicit XEmbedIcon(const std::shared_ptr<TrayIconImpl>& owner);
    ~XEmbedIcon();
    XEmbedIcon(const XEmbedIcon&) = delete;
    XEmbedIcon& operator=(const XEmbedIcon&) = delete;

    GObject* status_icon() const { return icon_.get(); }
    // Whether a panel has embedded the icon.
    bool embedded() const;

private:
    platform::GObjectPtr<GObject> icon_; // the GtkStatusIcon
    std::vector<SignalConnection> signals_;
};

// The StatusNotifierItem on the session bus, with its menu exported for the host.
class StatusNotifierItem {
public:
    // Exports the item and its menu and follows the watcher. Fails when the objects cannot be
    // exported.
    static Result<std::unique_ptr<StatusNotifierItem>> create(GDBusConnection* bus,
                                                              const std::shared_ptr<TrayIconImpl>& owner);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    struct State;

private:
    explicit StatusNotifierItem(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// The session bus, or null when there is none.
GDBusConnection* session_bus();

// Runs a handler of the program's inside a toolkit callback: nothing may unwind through it.
void run_guarded(const char* what, const std::function<void()>& handler);

} // namespace shell
