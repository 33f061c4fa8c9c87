/*
 * Classifies the start from argv, skipping argument 0. "-Embedding" returns at once, while
 * "--autostart" only sets the result, so "-Embedding" wins in either order.
 */
#include "src/main/launch_mode.hpp"

#include <vector>

namespace quorvelane_desktop::main {

LaunchMode launch_mode(std::span<const std::string_view> args) {
    LaunchMode mode = LaunchMode::Normal;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == kEmbeddingArg) return LaunchMode::Embedding;
        if (args[i] == kAutostartArg) mode = LaunchMode::Autostart;
    }
    return mode;
}

// A null argv gives an empty list, and so Normal.
LaunchMode launch_mode(int argc, const char* const* argv) {
    std::vector<std::string_view> args;
    // A missing argument keeps its position and equals no switch.
    for (int i = 0; argv != nullptr && i < argc; ++i)
        args.emplace_back(argv[i] != nullptr ? std::string_view(argv[i]) : std::string_view());
    return launch_mode(args);
}

} // namespace quorvelane_desktop::main
