// The program's default window icon: its own icon resource, at the system's icon size, as RGBA.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/icon_resource.hpp"
#include "shell/context.hpp"

namespace quorvelane_desktop::config {

// The executable's icon group that windows show by default.
inline constexpr std::uint16_t kDefaultIconResource = 32512;

// Why the icon could not be had: a result code (the 32 bits of an HRESULT: 0x8007xxxx wraps
// system error number xxxx) and what failed.
struct IconError {
    std::uint32_t code;
    std::string message;
};

// The pixels of `bitmap` as a width x height device-independent bitmap of 32 bits per pixel,
// rows from the top, each pixel as the bitmap keeps it (blue, green, red, alpha). Fails unless
// every row is copied, with the system's last error as the code (E_FAIL, 0x80004005, when there
// is none).
std::expected<std::vector<std::uint8_t>, IconError> read_bitmap_pixels(platform::HBITMAP bitmap, int width,
                                                                        int height);

// The default icon at the system's icon size, or why it cannot be had. Icons whose colour
// carries no alpha at all take it from their mask.
std::expected<shell::Image, IconError> load_window_icon_image();

// The same, for the window: without an icon the program still runs (the desktop shows its own),
// so a failure gives none and reports nothing.
std::optional<shell::Image> load_default_window_icon();

} // namespace quorvelane_desktop::config
