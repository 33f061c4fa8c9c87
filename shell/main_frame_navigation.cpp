/*
 * Records refused main-frame addresses and carries a refused address inside a stopped address.
 * AddressList is a bounded deque: add drops the oldest entry once 64 are held, while take and
 * contains compare addresses without their fragments. stopped_address writes the prefix, then
 * percent-encodes every byte outside the unreserved set; refused_address_of reverses that, giving
 * nothing for another prefix or a broken escape.
 */
#include "shell/main_frame_navigation.hpp"

#include <algorithm>

namespace shell::main_frame {

namespace {

// A scheme that no one serves: a request for it fails without leaving the machine.
constexpr std::string_view kStoppedPrefix = "quorvelane-stopped:";

bool is_unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

std::string_view without_fragment(std::string_view address) {
    // With no '#', find gives npos and min clamps it to the size, so the whole address comes back;
    // "a#b" gives "a".
    return address.substr(0, std::min(address.find('#'), address.size()));
}

void AddressList::add(std::string address) {
    // At kCapacity the oldest entry goes first, so the list never holds more than 64.
    if (entries_.size() == kCapacity) entries_.pop_front();
    entries_.push_back(std::move(address));
}

std::optional<std::string> AddressList::take(std::string_view address) {
    const std::string_view key = without_fragment(address);
    // Searching from the back finds the newest match; std::next(it).base() is the forward iterator
    // to the element `it` refers to, which erase needs.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (without_fragment(*it) != key) continue;
        std::string found = std::move(*it);
        entries_.erase(std::next(it).base());
        return found;
    }
    return std::nullopt;
}

bool AddressList::contains(std::string_view address) const {
    const std::string_view key = without_fragment(address);
    return std::any_of(entries_.begin(), entries_.end(), [&](const std::string& e) { return without_fragment(e) == key; });
}

bool is_main_frame_document_request(std::string_view request_address, std::optional<std::string_view> redirected_from,
                                    std::string_view page_address, std::optional<std::string_view> fetch_destination) {
    // A request carrying any destination other than "document" is never the main frame's; without
    // one, only the addresses decide.
    if (fetch_destination && *fetch_destination != "document") return false;
    // For a redirect the main frame's load is known by the address it was redirected from, not the
    // new one.
    const std::string_view loading = redirected_from ? *redirected_from : request_address;
    return without_fragment(loading) == without_fragment(page_address);
}

std::string stopped_address(std::string_view refused) {
    // Written whole, so that none of its "?" or "#" is read as the stopped address's own.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(kStoppedPrefix);
    for (unsigned char c : refused) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble, then low nibble: '#' (0x23) becomes "%23" and '/' (0x2F) becomes "%2F".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> refused_address_of(std::string_view address) {
    if (!address.starts_with(kStoppedPrefix)) return std::nullopt;
    address.remove_prefix(kStoppedPrefix.size());
    std::string out;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (address[i] != '%') {
            out += address[i];
            continue;
        }
        // A '%' needs two hex digits after it; a truncated or non-hex escape rejects the whole
        // address instead of giving partial text.
        if (i + 2 >= address.size() || hex_value(address[i + 1]) < 0 || hex_value(address[i + 2]) < 0)
            return std::nullopt;
        // hex_value accepts both letter cases, so "%2f" and "%2F" both give '/', and unescaped
        // bytes are copied as is.
        out += static_cast<char>(hex_value(address[i + 1]) * 16 + hex_value(address[i + 2]));
        i += 2;
    }
    return out;
}

} // namespace shell::main_frame
