// The XEmbed icon: GtkStatusIcon, GTK 3's own notification-area icon for X11 panels. Its raw
// button presses and releases become the icon's click events; the right button's release, and the
// left button's when the icon asks for it, opens the menu at the pointer.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <optional>

#include "shell/gtk/tray_inner.hpp"

// GtkStatusIcon is deprecated in GTK 3 but remains the toolkit's only XEmbed tray icon.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace shell {

namespace {

using OwnerSlot = WeakSlot<TrayIconImpl>;

std::optional<TrayIconEvent::Button> button_of(guint button) {
    switch (button) {
    case GDK_BUTTON_PRIMARY: return TrayIconEvent::Button::Left;
    case GDK_BUTTON_MIDDLE: return TrayIconEvent::Button::Middle;
    case GDK_BUTTON_SECONDARY: return TrayIconEvent::Button::Right;
    default: return std::nullopt; // further buttons are no clicks of the icon
    }
}

// An event at the pointer's place, with the icon's place on the screen.
TrayIconEvent event_at(GObject* status_icon, double x_root, double y_root) {
    TrayIconEvent event;
    event.position = {x_root, y_root};
    GdkRectangle area{};
    if (gtk_status_icon_get_geometry(GTK_STATUS_ICON(status_icon), nullptr, &area, nullptr))
        event.rect = {{double(area.x), double(area.y)}, double(area.width), double(area.height)};
    return event;
}

gboolean on_button(GtkStatusIcon* status_icon, GdkEventButton* raw, gpointer data) {
    auto owner = OwnerSlot::lock(data);
    auto button = button_of(raw->button);
    if (!owner || !button) return FALSE;
    TrayIconEvent event = event_at(G_OBJECT(status_icon), raw->x_root, raw->y_root);
    event.button = *button;
    switch (raw->type) {
    case GDK_BUTTON_PRESS:
        event.kind = TrayIconEvent::Kind::Click;
        event.button_state = TrayIconEvent::ButtonState::Down;
        break;
    case GDK_2BUTTON_PRESS: event.kind = TrayIconEvent::Kind::DoubleClick; break;
    case GDK_BUTTON_RELEASE:
        event.kind = TrayIconEvent::Kind::Click;
        event.button_state = TrayIconEvent::ButtonState::Up;
        break;
    default: return TRUE; // a triple press adds nothing to its presses
    }
    owner->deliver(event);
    const bool opens_menu = *button == TrayIconEvent::Button::Right ||
                            (*button == TrayIconEvent::Button::Left && owner->options.menu_on_left_click);
    if (raw->type == GDK_BUTTON_RELEASE && opens_menu) owner->popup_menu(reinterpret_cast<GdkEvent*>(raw));
    return TRUE;
}

gboolean on_crossing(GtkWidget*, GdkEventCrossing* raw, gpointer data) {
    auto owner = OwnerSlot::lock(data);
    if (!owner || !owner->xembed) return FALSE;
    // Crossings into and out of the icon's own child windows are no entering or leaving.
    if (raw->detail == GDK_NOTIFY_INFERIOR) return FALSE;
    TrayIconEvent event = event_at(owner->xembed->status_icon(), raw->x_root, raw->y_root);
    event.kind = raw->type == GDK_ENTER_NOTIFY ? TrayIconEvent::Kind::Enter : TrayIconEvent::Kind::Leave;
    owner->deliver(event);
    return FALSE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* raw, gpointer data) {
    auto owner = OwnerSlot::lock(data);
    if (!owner || !owner->xembed) return FALSE;
    TrayIconEvent event = event_at(owner->xembed->status_icon(), raw->x_root, raw->y_root);
    event.kind = TrayIconEvent::Kind::Move;
    owner->deliver(event);
    return FALSE;
}

// The status icon keeps its embedded window to itself; crossings and motion are read from that
// window's widget, found through the window id the icon gives out.
void follow_pointer(GtkStatusIcon* status_icon, const std::shared_ptr<TrayIconImpl>& owner,
                    std::vector<SignalConnection>& signals) {
#ifdef GDK_WINDOWING_X11
    const guint32 xid = gtk_status_icon_get_x11_window_id(status_icon);
    if (xid == 0) return;
    GdkWindow* window = gdk_x11_window_lookup_for_display(gdk_display_get_default(), xid);
    gpointer widget = nullptr;
    if (window != nullptr) gdk_window_get_user_data(window, &widget);
    if (widget == nullptr || !GTK_IS_WIDGET(widget)) return;
    gtk_widget_add_events(GTK_WIDGET(widget), GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
    signals.push_back(connect_weak(widget, "enter-notify-event", on_crossing, owner));
    signals.push_back(connect_weak(widget, "leave-notify-event", on_crossing, owner));
    signals.push_back(connect_weak(widget, "motion-notify-event", on_motion, owner));
#else
    (void)status_icon;
    (void)owner;
    (void)signals;
#endif
}

} // namespace

XEmbedIcon::XEmbedIcon(const std::shared_ptr<TrayIconImpl>& owner) {
    // Made visible from the start and dropped when no longer wanted: hiding and showing an icon,
    // or renaming its window once made, unmaps it under the embedder and upsets the toolkit.
    const auto pixbuf = pixbuf_from_image(owner->options.image);
    GtkStatusIcon* status_icon = gtk_status_icon_new_from_pixbuf(pixbuf.get());
    icon_ = platform::GObjectPtr<GObject>::adopt(G_OBJECT(status_icon));
    if (!owner->options.tooltip.empty()) gtk_status_icon_set_tooltip_text(status_icon, owner->options.tooltip.c_str());
    signals_.push_back(connect_weak(status_icon, "button-press-event", on_button, owner));
    signals_.push_back(connect_weak(status_icon, "button-release-event", on_button, owner));
    follow_pointer(status_icon, owner, signals_);
}

bool XEmbedIcon::embedded() const { return icon_ && gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon_.get())); }

XEmbedIcon::~XEmbedIcon() = default;

} // namespace shell

G_GNUC_END_IGNORE_DEPRECATIONS
