// URL parsing and origins after the WHATWG URL Standard, as far as this program meets URLs:
// special and non-special schemes, the three host kinds, ports, paths with dot segments,
// query, fragment, origins and their ASCII serialization.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// A host as the parser gives it. Domains are lower-cased ASCII (after IDNA); opaque hosts are
// the percent-encoded host text of a non-special URL; empty is the empty host ("file:///x").
struct Host {
    enum class Kind : std::uint8_t { Domain, IPv4, IPv6, Opaque, Empty };

    Kind kind = Kind::Empty;
    std::string text;                    // Domain / Opaque
    std::uint32_t ipv4 = 0;              // IPv4
    std::array<std::uint16_t, 8> ipv6{}; // IPv6, pieces in network order

    // Host serializer: IPv6 in brackets with the canonical compression.
    std::string serialize() const;

    // Equal only when of the same kind and equal as text (domains, opaque) or as numbers.
    friend bool operator==(const Host&, const Host&);
};

// An origin: a tuple (scheme, host, port) or opaque. An opaque origin has a fresh identity each
// time it is computed, so it equals nothing, not even itself computed again.
struct Origin {
    bool opaque = true;
    std::string scheme;
    Host host;
    std::optional<std::uint16_t> port; // absent when the URL had none (default port)

    // Scheme "://" host [":" port]; "null" for an opaque origin.
    std::string ascii_serialization() const;

    // Same origin in the URL Standard's sense: false when either side is opaque; otherwise
    // schemes equal byte for byte, hosts equal (Host::operator==), ports equal.
    bool same_origin_with(const Origin& other) const;
};

struct UrlError {
    std::string message; // e.g. "invalid URL: missing scheme"
};

// Reads an http(s) origin written as text, as configuration gives one: "scheme://host[:port]",
// a final "/" allowed. Case, international hosts and a written default port are normalised as
// the URL parser does, so "HTTPS://App.Example:443/" is the origin "https://app.example". Anything
// more (user info, a path, a query or a fragment) or another scheme is refused.
std::expected<Origin, UrlError> parse_http_origin(std::string_view text);

class Url {
public:
    // Basic URL parser with an optional base. Leading/trailing C0 controls and spaces are
    // stripped, tabs and newlines removed, as the standard says. Never throws.
    static std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

    std::string_view scheme() const { return scheme_; } // lower case, without ':'
    std::string_view username() const { return username_; }
    std::string_view password() const { return password_; }
    const std::optional<Host>& host() const { return host_; }
    std::optional<std::uint16_t> port() const { return port_; } // absent when default or none
    std::optional<std::uint16_t> port_or_default() const;
    std::string path() const;                                      // serialized path
    const std::optional<std::string>& query() const { return query_; }       // without '?'
    const std::optional<std::string>& fragment() const { return fragment_; } // without '#'
    bool is_special() const;
    bool has_opaque_path() const { return opaque_path_.has_value(); }

    // The URL serializer (href), fragment included unless exclude_fragment.
    std::string serialize(bool exclude_fragment = false) const;

    // Origin as the standard defines it: a tuple for http(s), ws(s) and ftp; "blob" takes the
    // origin of the URL written in its path when that parses (the same rule applied again),
    // otherwise opaque; every other scheme is opaque.
    Origin origin() const;

    friend bool operator==(const Url& a, const Url& b) { return a.serialize() == b.serialize(); }

    // Default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21), if any.
    static std::optional<std::uint16_t> default_port(std::string_view scheme);

private:
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<Host> host_;
    std::optional<std::uint16_t> port_;
    std::optional<std::string> opaque_path_;   // set for URLs with an opaque path ("mailto:x")
    std::vector<std::string> path_segments_;   // otherwise
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;

    friend class UrlParser;
};

} // namespace platform
