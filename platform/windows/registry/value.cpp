/*
 * Converts text values between UTF-8 and their stored UTF-16LE form with its two-byte NUL, names
 * the two roots, and checks whether a value's data fits its type.
 */
#include "platform/windows/registry/value.hpp"

#include "platform/base/utf16.hpp"

#include <new>

namespace platform::registry {

std::vector<std::uint8_t> utf16_value(std::string_view utf8) {
    const std::u16string units = utf16_from_utf8(utf8);
    std::vector<std::uint8_t> out;
    // Two bytes per UTF-16 unit, plus two for the terminating NUL.
    out.reserve(units.size() * 2 + 2);
    for (const char16_t unit : units) {
        // Low byte first: 'A' (0x0041) is stored as 41 00.
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::expected<std::string, Status> utf8_from_value(std::span<const std::uint8_t> data) {
    try {
        if (data.empty()) return std::string();
        // An odd size cannot hold whole UTF-16 units.
        if (data.size() % 2 != 0) return std::unexpected(Status::InvalidData);
        std::u16string units;
        // The first zero unit ends the text and the rest is ignored: bytes 41 00 00 00 42 00 give
        // "A".
        for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
            const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
            if (unit == 0) {
                auto text = utf8_from_utf16(units);
                if (!text) return std::unexpected(Status::InvalidData);
                return std::move(*text);
            }
            units.push_back(unit);
        }
        return std::unexpected(Status::InvalidData); // no terminating NUL
    } catch (const std::bad_alloc&) {
        return std::unexpected(Status::OutOfMemory);
    }
}

std::string_view root_name(Root root) {
    switch (root) {
    case Root::CurrentUser: return "HKEY_CURRENT_USER";
    case Root::LocalMachine: return "HKEY_LOCAL_MACHINE";
    }
    // A value outside the two enumerators falls back to the per-user name.
    return "HKEY_CURRENT_USER";
}

bool valid_type_and_data(ValueType type, std::span<const std::uint8_t> data) {
    switch (type) {
    case ValueType::Sz:
    case ValueType::ExpandSz:
    case ValueType::Binary: return true;
    case ValueType::Dword: return data.size() == 4;
    }
    // A type number outside the enum is rejected.
    return false;
}

} // namespace platform::registry
