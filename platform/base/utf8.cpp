/*
 * Decodes and encodes single UTF-8 sequences and builds a lossy cleanup from them. decode_utf8
 * checks the lead byte and narrows the allowed range of the second byte to reject overlong forms,
 * surrogates and values past U+10FFFF. On failure it reports the length of the maximal invalid
 * subpart. utf8_lossy walks the input with it, copying valid sequences and emitting one U+FFFD for
 * each invalid step.
 */
#include "platform/base/utf8.hpp"

namespace platform {

Utf8Step decode_utf8(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {true, lead, 1};
    std::size_t need;
    char32_t point;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    // C0 and C1 are left out because they could only encode ASCII in overlong form; continuation
    // bytes and F5 to FF fall to the invalid case.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;       // overlong forms
        else if (lead == 0xED) high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;       // overlong forms
        else if (lead == 0xF4) high = 0x8F; // past U+10FFFF
    } else {
        return {false, 0, 1};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        // A truncated sequence counts the bytes it has: E2 82 at the end of the input gives length
        // 2.
        if (i >= bytes.size()) return {false, 0, i};
        const unsigned char b = byte(i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        // A bad byte ends the subpart before it: E0 80 fails at the second byte with length 1, so
        // 80 then becomes a U+FFFD of its own.
        if (b < lo || b > hi) return {false, 0, i};
        // E2 82 AC builds 0x2, then 0x82, then 0x20AC.
        point = (point << 6) | (b & 0x3F);
    }
    return {true, point, need + 1};
}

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

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Step step = decode_utf8(bytes);
        // Valid sequences are copied as they are, not encoded again.
        if (step.valid) out.append(bytes.substr(0, step.length));
        else append_utf8(out, kReplacementCharacter);
        bytes.remove_prefix(step.length);
    }
    return out;
}

} // namespace platform
