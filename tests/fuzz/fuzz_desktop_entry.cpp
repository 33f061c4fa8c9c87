// libFuzzer target: the desktop entry reader with an autostart entry as a user, another program or
// a damaged disk may have left it, and the Exec value's splitting and quoting.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/desktop_entry.hpp"

namespace entry = platform::desktop_entry;

namespace {

bool has_control(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// Arguments that the program writes into an entry's Exec key split back into the same arguments.
void check_exec_round_trip(std::string_view input) {
    std::vector<std::string> arguments;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nul = input.find('\0', start);
        arguments.emplace_back(input.substr(start, nul - start));
        if (nul == std::string_view::npos) break;
        start = nul + 1;
    }
    if (arguments.front().empty()) return;
    for (const auto& argument : arguments)
        if (has_control(argument)) return;
    const std::string exec = entry::join_exec(arguments);
    auto split = entry::split_exec(exec, {"Name", std::nullopt, "/x.desktop"});
    if (!split || *split != arguments) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto file = entry::File::parse(input)) {
        // Every line is kept: the file written out reads again as the same text.
        const std::string text = file->text();
        auto again = entry::File::parse(text);
        if (!again || again->text() != text) __builtin_trap();
        (void)file->boolean("Hidden");
        (void)file->boolean("X-GNOME-Autostart-enabled");
        if (auto exec = file->string("Exec")) (void)entry::split_exec(*exec, {"Name", "icon", "/x.desktop"});
        // A key changed by the program leaves a file that reads again with the new value.
        const std::string value = has_control(input) ? "value" : std::string(input.substr(0, 64));
        file->set_string("Exec", value);
        auto changed = entry::File::parse(file->text());
        if (!changed || changed->string("Exec") != value) __builtin_trap();
        file->remove("Exec");
        if (!entry::File::parse(file->text())) __builtin_trap();
    }
    if (auto text = entry::unescape_string(input); text && !has_control(*text)) {
        if (entry::unescape_string(entry::escape_string(*text)) != text) __builtin_trap();
    }
    check_exec_round_trip(input);
    return 0;
}
