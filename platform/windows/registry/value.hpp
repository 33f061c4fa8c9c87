// The registry's vocabulary, shared by its stores: the status codes (the system's error numbers),
// the two roots, the value types and their stored form, and the conversions of text values.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

// System error numbers the registry answers with.
enum class Status : std::int32_t {
    FileNotFound = 2,    // a missing key or value
    AccessDenied = 5,
    InvalidHandle = 6,
    InvalidData = 13,
    OutOfMemory = 14,
    InvalidParameter = 87,
    MoreData = 234,
    BadDatabase = 1009,  // a root file that is damaged or of another format
    CannotRead = 1012,   // the root file cannot be read
    CannotWrite = 1013,  // the root file cannot be written
};

enum class Root : std::uint8_t { CurrentUser, LocalMachine };

// The root's conventional name: "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE".
std::string_view root_name(Root root);

enum class ValueType : std::uint32_t { Sz = 1, ExpandSz = 2, Binary = 3, Dword = 4 };

struct Value {
    ValueType type;
    std::vector<std::uint8_t> data; // as stored: REG_SZ and REG_EXPAND_SZ are UTF-16LE with their NUL
};

// Helpers for text values: UTF-8 to UTF-16LE bytes with a terminating NUL (invalid UTF-8
// sequences become U+FFFD), and back (invalid UTF-16, or a value without its NUL where one is
// expected, gives InvalidData). The text ends at the first NUL; empty data is the empty text.
std::vector<std::uint8_t> utf16_value(std::string_view utf8);
std::expected<std::string, Status> utf8_from_value(std::span<const std::uint8_t> data);

// Whether data of this size fits the type (a DWORD is four bytes; the other types take any).
bool valid_type_and_data(ValueType type, std::span<const std::uint8_t> data);

} // namespace platform::registry
