// The conversation identifier of a toast: 1 to 64 bytes, each an ASCII letter, an ASCII digit,
// "_" or "-". It can therefore stand unescaped in the toast XML and in the open-chat script.
#pragma once

#include <string_view>

namespace quorvelane_desktop::notifications {

inline constexpr std::size_t kLongestConversationId = 64;

constexpr bool is_conversation_id(std::string_view id) {
    if (id.empty() || id.size() > kLongestConversationId) return false;
    for (char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

} // namespace quorvelane_desktop::notifications
