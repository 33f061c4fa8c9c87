// The tray icon's image: the program's own artwork, carried in the executable (its pixels are
// assets/icons/tray-32.rgba, made by assets/icons/make_icons.py).
#pragma once

#include <cstdint>

#include "shell/context.hpp"

namespace quorvelane_desktop::main {

inline constexpr std::uint32_t kTrayImageSide = 32;

// 32 x 32 pixels, red, green, blue and alpha (not premultiplied), rows from the top: a rounded
// square with soft, partly transparent edges.
shell::Image tray_image();

} // namespace quorvelane_desktop::main
