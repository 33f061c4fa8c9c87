// What the command bridge reads from a page's request before any handler sees it: the invoke key,
// the bound on the size of the arguments, and the arguments' JSON text and byte bodies as the
// page's own script writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The invoke key is 32 random bytes written as 64 lower-case hexadecimal digits.
inline constexpr std::size_t kInvokeKeyLength = 64;

// Whether `sent` is exactly `key`, in time independent of where they differ.
bool invoke_key_matches(std::string_view sent, std::string_view key);

// The most the arguments of one call may hold: 16 MiB of bytes, or 16 Mi characters of JSON text
// as the page counts them. The page's script bounds them; a larger call is answered with
// `kArgumentsTooLarge` once the access check has passed it.
inline constexpr std::size_t kMaxArgumentBytes = std::size_t{16} << 20;
// The answer to a call whose arguments are larger.
inline constexpr std::string_view kArgumentsTooLarge = "invalid args: the arguments are larger than 16 MiB";

// JSON text as a page's JSON reader takes it: an escaped lone UTF-16 surrogate ("\ud800"), which
// JSON.stringify writes for a string the page holds, stands for U+FFFD, as it does when the page
// reads it back. Text without one is returned as it is.
std::string replace_lone_surrogate_escapes(std::string_view json_text);

// What a request says after the key: the kind of its body, the address of the document that made
// the call, and the command name.
enum class BodyKind : std::uint8_t { Json = 0, Bytes = 1, TooLarge = 2, Unwritable = 3 };
struct RequestHead {
    BodyKind kind;
    std::string href;
    std::string command;
};

// Reads a request's head as the page script writes it: the body kind as one digit, the document's
// address, a line feed, the command name as a JSON string (lone surrogates read as the page reads
// them), a line feed. None when it is anything else.
std::optional<RequestHead> read_request_head(std::string_view head);

// A byte body as the page script sends it: a string with one character (U+0000 to U+00FF) per
// byte, here in UTF-8. None when the text holds anything else.
std::optional<std::vector<std::uint8_t>> bytes_from_byte_string(std::string_view utf8);

} // namespace shell
