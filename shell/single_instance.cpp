// The guard's names and its hand-over format: plain byte work, shared by both ends.
#include "shell/single_instance.hpp"

#include <algorithm>

namespace shell {

// Each name is the identifier with its own suffix, so "app" gives "app-sim", "app-sic" and
// "app-siw"; the same identifier always yields the same names, which is how a later start finds
// the running instance's objects.
GuardNames guard_names(std::string_view identifier) {
    std::string base(identifier);
    return GuardNames{base + "-sim", base + "-sic", base + "-siw"};
}

std::string lock_file_name(const GuardNames& names) { return names.mutex + ".lock"; }

// Joins the other two names, so "app" gives "app-sic.app-siw.sock".
std::string endpoint_file_name(const GuardNames& names) {
    return names.window_class + "." + names.window_title + ".sock";
}

// NUL is the separator, so no arguments gives just the converted working directory, and an empty
// argument still adds its NUL.
std::string encode_hand_over_text(std::string_view cwd, std::span<const std::string> args) {
    std::string text = utf8_lossy(cwd);
    for (const auto& arg : args) {
        text.push_back('\0');
        text += utf8_lossy(arg);
    }
    return text;
}

// Every NUL starts one more argument, so "d\0a\0\0" gives cwd "d" and the arguments "a", "" and
// "", which is exactly what encoding those values produces.
HandOver split_hand_over_text(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    HandOver hand_over;
    // `rest` views the local `valid`, which outlives the loop.
    std::string_view rest = valid;
    std::size_t nul = rest.find('\0');
    hand_over.cwd = std::string(rest.substr(0, nul));
    while (nul != std::string_view::npos) {
        rest.remove_prefix(nul + 1);
        nul = rest.find('\0');
        hand_over.args.emplace_back(rest.substr(0, nul));
    }
    return hand_over;
}

// A NUL ends an argument instead of starting one, so "a\0b\0" gives "a" and "b" with no empty
// argument after them, and empty input gives none.
std::vector<std::string> split_command_line(std::string_view raw) {
    std::vector<std::string> args;
    while (!raw.empty()) {
        const std::size_t nul = raw.find('\0');
        args.emplace_back(raw.substr(0, nul));
        if (nul == std::string_view::npos) break;
        raw.remove_prefix(nul + 1);
    }
    return args;
}

} // namespace shell
