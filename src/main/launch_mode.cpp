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

LaunchMode launch_mode(int argc, const char* const* argv) {
    std::vector<std::string_view> args;
    for (int i = 0; i < argc; ++i)
        if (argv[i] != nullptr) args.emplace_back(argv[i]);
    return launch_mode(args);
}

} // namespace quorvelane_desktop::main
