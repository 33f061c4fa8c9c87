// How this process was started, read from its command line.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvelane_desktop::main {

enum class LaunchMode : std::uint8_t {
    Normal = 0,    // any start without either switch
    Autostart = 1, // "--autostart": started at sign-in, starts hidden
    Embedding = 2, // "-Embedding": started as the toast activator, starts hidden
};

inline constexpr std::string_view kAutostartArg = "--autostart";
inline constexpr std::string_view kEmbeddingArg = "-Embedding";

// Scans the arguments after the program path. "-Embedding" wins and ends the scan; only whole
// arguments equal byte for byte count, so bytes that are not text can equal neither switch.
LaunchMode launch_mode(std::span<const std::string_view> args);
LaunchMode launch_mode(int argc, const char* const* argv);

} // namespace quorvelane_desktop::main
