#include "platform/base/utf16.hpp"

#include "platform/base/utf8.hpp"

namespace platform {

namespace {

void append_utf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out.push_back(char(point));
    } else if (point < 0x800) {
        out.push_back(char(0xC0 | (point >> 6)));
        out.push_back(char(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out.push_back(char(0xE0 | (point >> 12)));
        out.push_back(char(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(char(0x80 | (point & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (point >> 18)));
        out.push_back(char(0x80 | ((point >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(char(0x80 | (point & 0x3F)));
    }
}

// Length of the UTF-8 sequence a lead byte announces (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Converts UTF-16 to UTF-8; `replace` decides what an unpaired surrogate does.
template <class OnUnpaired>
bool convert(std::u16string_view utf16, std::string& out, OnUnpaired on_unpaired) {
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char32_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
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
    const std::string valid = utf8_lossy(utf8);
    std::u16string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto lead = static_cast<unsigned char>(valid[i]);
        const std::size_t length = sequence_length(lead);
        char32_t point = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        i += length;
        if (point >= 0x10000) {
            out.push_back(char16_t(0xD800 + ((point - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(point));
        }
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
        text.append("\xEF\xBF\xBD");
        return true;
    });
    return out;
}

std::string_view first_code_points(std::string_view utf8, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < count && at < utf8.size(); ++taken) {
        std::size_t length = sequence_length(static_cast<unsigned char>(utf8[at]));
        // A sequence cut short or broken counts its lead byte alone.
        for (std::size_t k = 1; k < length; ++k) {
            if (at + k >= utf8.size() || (static_cast<unsigned char>(utf8[at + k]) & 0xC0) != 0x80) {
                length = 1;
                break;
            }
        }
        at += length;
    }
    return utf8.substr(0, at);
}

} // namespace platform
