// URL patterns in the syntax of the URL Pattern standard, as the access grants use them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/url.hpp"
#include "shell/result.hpp"

namespace shell {

// A URL pattern in the syntax of the URL Pattern standard, built from a constructor string such
// as "https://app.example/*". Each of the eight components is a pattern of literal text, "*"
// (any sequence, empty included) and ":name" (one or more characters up to the component's
// delimiter: "." in the hostname, "/" in a hierarchical pathname). "\" escapes the next character.
// Regular-expression groups "(...)", "{...}" groups and modifiers are refused at parse time, so a
// pattern never silently means less than it says.
//
// Components that the constructor string leaves out are "*", except that a string naming a host
// gets the empty port, which matches only the scheme's default port (the URL drops it).
// Literal text is canonicalised as the URL parser would write it: protocol and hostname lower
// case, a literal default port dropped, path, query and fragment percent-encoded.
class UrlPattern {
public:
    enum class Component : std::uint8_t {
        Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash
    };
    static constexpr std::size_t kComponentCount = 8;

    static Result<UrlPattern> parse(std::string_view constructor_string);

    bool matches(const platform::Url& url) const;

    // The constructor string as given.
    const std::string& source() const { return source_; }
    // A component's pattern text after defaults were filled in ("*" for left-out components,
    // "" for the default port), before literal text is canonicalised.
    const std::string& component(Component c) const {
        return components_[static_cast<std::size_t>(c)].text;
    }

    struct Part {
        enum class Kind : std::uint8_t { Literal, Segment, Wildcard };
        Kind kind = Kind::Literal;
        std::string text; // canonical literal text, or the segment's name
    };
    struct CompiledComponent {
        std::string text;
        std::vector<Part> parts;
        std::optional<char> delimiter; // what a ":name" segment may not contain
        bool matches(std::string_view value) const;
    };

private:
    std::string source_;
    std::array<CompiledComponent, kComponentCount> components_;
};

} // namespace shell
