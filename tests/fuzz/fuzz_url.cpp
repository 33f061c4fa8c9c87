// libFuzzer target: the URL parser with whatever a page, a link or the configuration may hold.
// The input is one URL, or a base and a URL relative to it on two lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/url.hpp"

namespace {

// A URL written out by the serializer reads back as the same URL.
void check_reparses(const platform::Url& url) {
    const std::string href = url.serialize();
    auto again = platform::Url::parse(href);
    if (!again || again->serialize() != href) __builtin_trap();
    (void)url.origin().ascii_serialization();
    (void)url.serialize(true);
    (void)url.port_or_default();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    if (newline == std::string_view::npos) {
        if (auto url = platform::Url::parse(input)) check_reparses(*url);
        if (auto origin = platform::parse_http_origin(input)) {
            // A configured origin reads again as itself.
            auto again = platform::parse_http_origin(origin->ascii_serialization());
            if (!again || !again->same_origin_with(*origin)) __builtin_trap();
        }
        return 0;
    }
    auto base = platform::Url::parse(input.substr(0, newline));
    if (!base) return 0;
    if (auto url = platform::Url::parse(input.substr(newline + 1), &*base)) check_reparses(*url);
    return 0;
}
