/*
 * Converts GUIDs between their text form and two 16-byte orders. One order is the in-memory form,
 * with little-endian Data1, Data2 and Data3. The other is the listed order, in which the bytes
 * appear in the text. parse_guid reads text into listed order and then builds the GUID from it.
 */
#include "platform/windows/com/com_base.hpp"

#include "platform/base/hex.hpp"

#include <cstdio>

namespace platform::com {

std::string guid_text(const GUID& guid) {
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.data1, guid.data2,
                  guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                  guid.data4[6], guid.data4[7]);
    return text;
}

std::optional<GUID> parse_guid(std::string_view text) {
    // The braces are removed only when both are present and the length is 38, so "{" followed by
    // 36 characters and "}" leaves the 36 characters inside.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> raw{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        // The dashes sit at fixed offsets 8, 13, 18 and 23. Every group has an even number of
        // digits, so text[i + 1] is always inside the string and the 32 digits fill exactly 16
        // bytes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = hex_digit_value(text[i]), low = hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        raw[byte++] = std::uint8_t(high * 16 + low);
        i += 2;
    }
    return guid_from_listed_bytes(raw.data());
}

GUID guid_from_listed_bytes(const std::uint8_t* b) {
    GUID guid;
    // Big-endian: listed bytes 01 02 03 04 give a Data1 of 0x01020304.
    guid.data1 = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    guid.data2 = std::uint16_t((b[4] << 8) | b[5]);
    guid.data3 = std::uint16_t((b[6] << 8) | b[7]);
    for (int i = 0; i < 8; ++i) guid.data4[i] = b[8 + i];
    return guid;
}

std::array<std::uint8_t, 16> guid_bytes(const GUID& guid) {
    std::array<std::uint8_t, 16> bytes{};
    // Little-endian: a Data1 of 0x01020304 gives the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes[i] = std::uint8_t(guid.data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes[4 + i] = std::uint8_t(guid.data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes[6 + i] = std::uint8_t(guid.data3 >> (8 * i));
    for (int i = 0; i < 8; ++i) bytes[8 + i] = guid.data4[i];
    return bytes;
}

GUID guid_from_bytes(const std::array<std::uint8_t, 16>& bytes) {
    GUID guid;
    // This undoes guid_bytes. It starts at bytes[3], so the last byte shifted in becomes the low
    // byte of Data1.
    for (int i = 3; i >= 0; --i) guid.data1 = (guid.data1 << 8) | bytes[i];
    guid.data2 = std::uint16_t(bytes[4] | (bytes[5] << 8));
    guid.data3 = std::uint16_t(bytes[6] | (bytes[7] << 8));
    for (int i = 0; i < 8; ++i) guid.data4[i] = bytes[8 + i];
    return guid;
}

} // namespace platform::com
