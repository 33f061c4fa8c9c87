#include "platform/windows/registry/names.hpp"

#include <glib.h>

namespace platform::registry {

std::optional<std::size_t> name_length(std::string_view name) {
    if (name.empty()) return 0;
    // With an explicit length, GLib counts a NUL byte as invalid, which is what names need.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return std::nullopt;
    std::size_t units = 0;
    for (const char* p = name.data(); p < name.data() + name.size(); p = g_utf8_next_char(p))
        units += g_utf8_get_char(p) >= 0x10000 ? 2 : 1;
    return units;
}

// The comparison form of a valid name: simple (one character to one character) case folding, so
// "ß" and "SS" stay different while "Σ", "σ" and "ς" meet. Full folding would let two names of
// different lengths collide, which callers written for this registry do not expect.
std::string fold(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char* p = name.data(); p < name.data() + name.size(); p = g_utf8_next_char(p)) {
        const gunichar folded = g_unichar_tolower(g_unichar_toupper(g_utf8_get_char(p)));
        char buffer[6];
        out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(folded, buffer)));
    }
    return out;
}

bool valid_value_name(std::string_view name) {
    const auto length = name_length(name);
    return length && *length <= kLongestValueName;
}

std::expected<std::vector<std::string_view>, Status> split_path(std::string_view path) {
    std::vector<std::string_view> segments;
    if (path.empty()) return segments;
    for (;;) {
        const std::size_t cut = path.find('\\');
        const std::string_view segment = path.substr(0, cut);
        const auto length = name_length(segment);
        if (segment.empty() || !length || *length > kLongestKeyName) return std::unexpected(Status::InvalidParameter);
        segments.push_back(segment);
        if (segments.size() > kDeepestKey) return std::unexpected(Status::InvalidParameter);
        if (cut == std::string_view::npos) return segments;
        path.remove_prefix(cut + 1);
    }
}

std::string folded_name(std::string_view name) {
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return std::string(name);
    return fold(name);
}

} // namespace platform::registry
