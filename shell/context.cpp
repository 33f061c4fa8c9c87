/*
 * Looks up embedded files and per-page hashes by name. The transparent comparator takes a
 * string_view without building a string, and an unknown name gives none or an empty span.
 */
#include "shell/context.hpp"

namespace shell {

std::optional<std::span<const std::uint8_t>> EmbeddedAssets::get(std::string_view path) const {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return std::span<const std::uint8_t>(it->second);
}

std::span<const std::string> EmbeddedAssets::page_csp_hashes(std::string_view page) const {
    auto it = page_hashes.find(page);
    if (it == page_hashes.end()) return {};
    return it->second;
}

} // namespace shell
