/*
 * Validation shared by every tray, run before menus and icons are built, and the pixel conversion
 * for the desktop's tray protocol. An item needs a non-empty id and, like a tooltip, UTF-8 text
 * without NUL bytes; a menu holds each item id once; an icon image must hold exactly width ×
 * height RGBA pixels.
 */
#include "shell/tray.hpp"

#include <glib.h>

#include <algorithm>

namespace shell {

namespace {

// Menu texts travel as UTF-8 strings to the toolkit and over the session bus, which refuse
// anything else.
bool is_text(std::string_view text) {
    // The explicit length means the view need not end in NUL; empty text passes both tests.
    return g_utf8_validate(text.data(), gssize(text.size()), nullptr) &&
           text.find('\0') == std::string_view::npos;
}

} // namespace

Result<void> check_menu_item(std::string_view id, std::string_view text) {
    // Tested first because is_text accepts the empty string.
    if (id.empty()) return fail("a menu item needs an id");
    if (!is_text(id)) return fail("the id of a menu item must be UTF-8 text");
    if (!is_text(text)) return fail("the text of menu item " + std::string(id) + " must be UTF-8 text");
    return {};
}

// Separators pass unchecked and are never compared, so any number of them may share the empty id;
// an item is rejected when an item with its id is already in the menu.
Result<void> check_append(const Menu& menu, const MenuEntry& entry) {
    if (entry.kind != MenuEntry::Kind::Item) return {};
    if (auto valid = check_menu_item(entry.id, entry.text); !valid) return valid;
    const bool taken = std::ranges::any_of(menu.entries, [&](const MenuEntry& other) {
        return other.kind == MenuEntry::Kind::Item && other.id == entry.id;
    });
    if (taken) return fail("the menu already has an item " + entry.id);
    return {};
}

Result<void> check_tray_icon(const TrayIconOptions& options) {
    if (options.id.empty()) return fail("a tray icon needs an id");
    if (!is_text(options.id)) return fail("the id of a tray icon must be UTF-8 text");
    if (!is_text(options.tooltip)) return fail("the tooltip of tray icon " + options.id + " must be UTF-8 text");
    const Image& image = options.image;
    // Zero width or height is refused, and the size is computed in std::size_t, so a 16 × 16 image
    // needs exactly 1024 bytes.
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
        return fail("the image of tray icon " + options.id + " is not " + std::to_string(image.width) + " x " +
                    std::to_string(image.height) + " RGBA pixels");
    // Only each item's id and text are checked here; separators are skipped.
    for (const MenuEntry& entry : options.menu.entries)
        if (entry.kind == MenuEntry::Kind::Item)
            if (auto valid = check_menu_item(entry.id, entry.text); !valid) return valid;
    return {};
}

// Bytes beyond the last whole pixel are dropped (10 bytes give 8), and the loop condition keeps
// every read in range. A pixel 10, 20, 30, 40 becomes 40, 10, 20, 30.
std::vector<std::uint8_t> argb32_network_order(std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> argb(rgba.size() / 4 * 4);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        argb[i] = rgba[i + 3];
        argb[i + 1] = rgba[i];
        argb[i + 2] = rgba[i + 1];
        argb[i + 3] = rgba[i + 2];
    }
    return argb;
}

} // namespace shell
