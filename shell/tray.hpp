// The tray: an icon in the desktop's notification area with a menu, the events of the icon, and
// the application's handler of menu choices.
//
// Menus are plain values: entries made by the tray and appended in order. The tray shows them once
// a tray icon is built with one; from then on the tray keeps the icon, its menu and the handlers
// for the life of the application. Events reach the handlers on the main thread, one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/result.hpp"

namespace shell {

// One entry of a menu: an item the user can choose, or a separator, which cannot be chosen.
struct MenuEntry {
    enum class Kind : std::uint8_t { Item, Separator };

    Kind kind = Kind::Item;
    std::string id;   // an item's id, which its menu events carry; empty for a separator
    std::string text; // empty for a separator
    bool enabled = true;

    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

struct Menu {
    std::vector<MenuEntry> entries;

    friend bool operator==(const Menu&, const Menu&) = default;
};

// The choice of a menu item.
struct MenuEvent {
    std::string id;
};

// A mouse event on a tray icon. A press and the following release of a button are two clicks.
struct TrayIconEvent {
    enum class Kind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
    enum class Button : std::uint8_t { Left, Right, Middle };
    enum class ButtonState : std::uint8_t { Down, Up };
    struct Position {
        double x = 0;
        double y = 0;
    };
    struct Rect {
        Position position;
        double width = 0;
        double height = 0;
    };

    Kind kind = Kind::Click;
    Button button = Button::Left;               // clicks and double clicks
    ButtonState button_state = ButtonState::Up; // clicks
    std::string id;                             // the icon's id
    Position position;                          // the pointer, in screen coordinates
    Rect rect;                                  // the icon, in screen coordinates (empty when unknown)
};

// A tray icon the tray keeps. Dropping the handle does not remove the icon.
class TrayIcon {
public:
    TrayIcon(std::string id, App app) : id_(std::move(id)), app_(std::move(app)) {}

    const std::string& id() const { return id_; }
    const App& app() const { return app_; }

private:
    std::string id_;
    App app_;
};

using TrayIconHandler = std::function<void(const TrayIcon& icon, const TrayIconEvent& event)>;
using MenuEventHandler = std::function<void(const App& app, const MenuEvent& event)>;

struct TrayIconOptions {
    std::string id;
    Image image; // RGBA, alpha not premultiplied, rows from the top
    std::string tooltip;
    Menu menu;
    // Releasing the right button always opens the menu at the pointer; the left button only
    // with this set.
    bool menu_on_left_click = true;
    TrayIconHandler on_event;
};

// The shell's tray. Every method runs on the main thread only.
class Tray {
public:
    virtual ~Tray() = default;

    virtual Result<MenuEntry> menu_item(std::string id, std::string text) = 0;
    virtual Result<MenuEntry> separator() = 0;
    virtual Result<Menu> menu() = 0;
    virtual Result<void> append(Menu& menu, MenuEntry entry) = 0;
    // Shows the icon. A desktop without a notification area is no failure: the icon then appears
    // as soon as the desktop offers one.
    virtual Result<TrayIcon> tray_icon(TrayIconOptions options) = 0;
    // Installs the application's menu-event handler, which receives the choices of every menu;
    // choices made before there is one are dropped.
    virtual void on_menu_event(MenuEventHandler handler) = 0;
    // Whether a host of the desktop shows the icon now: a panel has embedded it, or a
    // StatusNotifier watcher has taken it while it reports a host. False before there is an icon.
    virtual bool icon_shown() const = 0;
};

// The tray of the running application, made on first use. Main thread only.
Tray& tray(const App& app);

// Checks shared by every tray: whether `entry` may be made, or appended to `menu`.
Result<void> check_menu_item(std::string_view id, std::string_view text);
Result<void> check_append(const Menu& menu, const MenuEntry& entry);
Result<void> check_tray_icon(const TrayIconOptions& options);

// The pixels of an RGBA image as 32-bit ARGB in network byte order (alpha, red, green, blue per
// pixel), the form of the desktop's tray protocol. Alpha stays as it is.
std::vector<std::uint8_t> argb32_network_order(std::span<const std::uint8_t> rgba);

} // namespace shell
