// libFuzzer target: what the command bridge reads from a page's request before any handler sees
// it: the head, a byte body, the JSON text's escapes and the invoke key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/bridge_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto head = shell::read_request_head(input)) {
        // The address ends at the first line feed (the command's JSON text may write one as "\n").
        if (head->href.find('\n') != std::string::npos || head->href.size() + 1 >= input.size()) __builtin_trap();
    }
    if (auto bytes = shell::bytes_from_byte_string(input)) {
        // Each byte came as one character of one or two UTF-8 bytes.
        if (bytes->size() > input.size() || bytes->size() * 2 < input.size()) __builtin_trap();
    }
    (void)shell::replace_lone_surrogate_escapes(input);
    const std::string_view key = input.substr(0, shell::kInvokeKeyLength);
    if (!shell::invoke_key_matches(key, key)) __builtin_trap();
    (void)shell::invoke_key_matches(input, key);
    return 0;
}
