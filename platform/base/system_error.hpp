// The system's error numbers as text: the message of a code, the error number of a failed system
// call, and the failure value (HRESULT) that wraps an error number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The message of a system error number, one sentence with its final full stop. A failure value
// of the form 0x8007xxxx has the message of xxxx. A code without a message gives "Unknown error.".
std::string system_message(std::int32_t code);

// The message of a system error number when this system knows one (no "Unknown error." fallback).
std::optional<std::string> known_system_message(std::int32_t code);

// The failure value that wraps a system error number: 0 stays 0, a positive code c becomes
// 0x80070000 | (c & 0xFFFF) read as a signed 32-bit number, and a negative code (already a failure
// value) is returned as it is.
constexpr std::int32_t hresult_from_win32(std::int32_t code) {
    if (code <= 0) return code;
    return static_cast<std::int32_t>(0x80070000u | (static_cast<std::uint32_t>(code) & 0xFFFFu));
}

// The message followed by the code: "<message> (os error <code in signed decimal>)".
std::string os_error_text(std::int32_t code);

// The system error number that stands for an errno value from a failed library call (ENOENT is 2,
// EACCES 5, ...). An errno without a closer match gives 31, a general failure.
std::int32_t system_code_from_errno(int error_number);

} // namespace platform
