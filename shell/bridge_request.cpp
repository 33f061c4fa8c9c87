/*
 * Implements the checks the command bridge applies to a page's request before any handler sees it.
 * The invoke key is compared in full, without stopping at the first difference. The request head
 * is split into body kind, address and command name, and the command's JSON text first goes
 * through replace_lone_surrogate_escapes so it reads as the page reads it. Byte bodies are turned
 * back from one-character-per-byte strings into bytes.
 */
#include "shell/bridge_request.hpp"

#include <nlohmann/json.hpp>

#include "platform/base/hex.hpp"

namespace shell {

namespace {

int hex_value(char c) { return platform::hex_digit_value(c); }

// The code unit of a "\uXXXX" escape starting at `at`, if there is one.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_value(text[i]);
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + unsigned(digit);
    }
    return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

bool invoke_key_matches(std::string_view sent, std::string_view key) {
    // Only a difference in length returns early.
    if (sent.size() != key.size()) return false;
    unsigned char diff = 0;
    // The XORs are ORed together with no early exit, so every byte is always visited.
    for (std::size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(sent[i] ^ key[i]);
    return diff == 0;
}

std::string replace_lone_surrogate_escapes(std::string_view json_text) {
    if (json_text.find("\\u") == std::string_view::npos) return std::string(json_text);
    std::string out;
    out.reserve(json_text.size());
    std::size_t i = 0;
    while (i < json_text.size()) {
        // A backslash that ends the text is copied as it is.
        if (json_text[i] != '\\' || i + 1 >= json_text.size()) {
            out += json_text[i++];
            continue;
        }
        const auto unit = escaped_unit(json_text, i);
        if (!unit) { // another escape: copied with the character it escapes
            out.append(json_text.substr(i, 2));
            i += 2;
            continue;
        }
        if (is_high_surrogate(*unit)) {
            const auto next = escaped_unit(json_text, i + 6);
            if (next && is_low_surrogate(*next)) {
                out.append(json_text.substr(i, 12));
                i += 12;
                continue;
            }
        }
        if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
            out += "\\ufffd";
        } else {
            out.append(json_text.substr(i, 6));
        }
        i += 6;
    }
    return out;
}

std::optional<RequestHead> read_request_head(std::string_view head) {
    // The kind digit must be 0 to 3, one per BodyKind value, and the head must end in a line feed.
    if (head.empty() || head[0] < '0' || head[0] > '3' || !head.ends_with('\n')) return std::nullopt;
    const auto kind = static_cast<BodyKind>(head[0] - '0');
    head.remove_prefix(1);
    head.remove_suffix(1);
    const std::size_t line_end = head.find('\n');
    if (line_end == std::string_view::npos) return std::nullopt;
    // Parsing runs without exceptions; bad JSON yields a value that is not a string and so gives
    // none.
    auto command = nlohmann::json::parse(replace_lone_surrogate_escapes(head.substr(line_end + 1)), nullptr, false);
    if (!command.is_string()) return std::nullopt;
    return RequestHead{kind, std::string(head.substr(0, line_end)), command.get<std::string>()};
}

std::optional<std::vector<std::uint8_t>> bytes_from_byte_string(std::string_view utf8) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            bytes.push_back(lead);
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            // Leads 0xC2 and 0xC3 cover U+0080 to U+00FF; for example, C3 A9 gives (3 << 6) | 0x29
            // = 0xE9.
            bytes.push_back(static_cast<std::uint8_t>(((lead & 0x03) << 6) | (utf8[++i] & 0x3F)));
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

} // namespace shell
