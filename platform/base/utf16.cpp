/*
 * Converts text between UTF-8 and UTF-16 using decode_utf8 and append_utf8. The UTF-8 direction
 * decodes one step at a time, turns each invalid step into U+FFFD and splits code points above
 * U+FFFF into surrogate pairs. Both UTF-16 directions share one loop that joins valid pairs and
 * hands each unpaired surrogate to a callback, which either stops the conversion or appends
 * U+FFFD.
 */
#include "platform/base/utf16.hpp"

#include "platform/base/utf8.hpp"

namespace platform {

namespace {

// Converts UTF-16 to UTF-8; `on_unpaired` decides what an unpaired surrogate does.
template <class OnUnpaired>
bool convert(std::u16string_view utf16, std::string& out, OnUnpaired on_unpaired) {
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char32_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // A high and a low unit combine: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (char32_t(utf16[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            if (!on_unpaired(out)) return false;
        } else {
            append_utf8(out, unit);
        }
    }
    return true;
}

} // namespace

std::u16string utf16_from_utf8(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const Utf8Step step = decode_utf8(utf8);
        const char32_t point = step.valid ? step.point : kReplacementCharacter;
        if (point >= 0x10000) {
            // The reverse split: U+1F600 minus 0x10000 is 0xF600, whose top ten bits 0x3D give
            // D83D and low ten bits 0x200 give DE00.
            out.push_back(char16_t(0xD800 + ((point - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(point));
        }
        utf8.remove_prefix(step.length);
    }
    return out;
}

std::optional<std::string> utf8_from_utf16(std::u16string_view utf16) {
    std::string out;
    if (!convert(utf16, out, [](std::string&) { return false; })) return std::nullopt;
    return out;
}

std::string utf8_from_utf16_lossy(std::u16string_view utf16) {
    std::string out;
    convert(utf16, out, [](std::string& text) {
        append_utf8(text, kReplacementCharacter);
        return true;
    });
    return out;
}

std::string_view first_code_points(std::string_view utf8, std::size_t count) {
    std::size_t at = 0;
    // Advancing by whole decode steps never cuts a sequence, and each invalid subpart counts as
    // one.
    for (std::size_t taken = 0; taken < count && at < utf8.size(); ++taken) at += decode_utf8(utf8.substr(at)).length;
    return utf8.substr(0, at);
}

} // namespace platform
