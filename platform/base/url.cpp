/*
 * Parses URLs into their parts and writes them back as text. Url::parse trims the input and drops
 * tabs and newlines. UrlParser::run then walks it one byte at a time through a state machine,
 * gathering text in buffer_ and storing scheme, credentials, host, port, path, query and fragment
 * in url_; for relative input it copies parts from an optional base Url. Host text goes through
 * parse_host, which picks an IPv6, opaque, IPv4 or domain host, the last after ASCII lower-casing
 * or ICU's UTS #46 mapping. Serialization, path and origin read the stored fields back.
 */
#include "platform/base/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/base/hex.hpp"

namespace platform {
namespace {

// The parser works on bytes. Every byte of a multi-byte UTF-8 sequence is >= 0x80, so it never
// matches an ASCII delimiter, and percent-encoding byte by byte gives the same text as encoding
// the code point. Bytes that are not valid UTF-8 are kept as their own %XX.
constexpr int kEof = -1;

// Upper-case digits for %XX escapes and lower-case ones for IPv6 pieces, so "%7B" but "fe80::1".
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }

// Only A to Z change, so UTF-8 bytes, all of them 0x80 or above, pass through untouched.
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Callers treat a negative result as not a hex digit.
int hex_value(int c) { return hex_digit_value(c); }

// Case-insensitive in ASCII only: "%2E" equals "%2e", but no non-ASCII letters are folded.
bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    }
    return true;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

// Every message carries the same prefix: error("empty host") reads "invalid URL: empty host".
UrlError error(std::string what) { return UrlError{"invalid URL: " + std::move(what)}; }

// The percent-encode sets, each a superset of the one before it in this list (query and
// fragment branch off the C0 control set).
enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Bytes below 0x20 and above 0x7E are escaped in every set, and a space in every set but
// C0Control. For example '{' is escaped in Path and Userinfo but kept in Query, and '\'' is
// escaped only in SpecialQuery.
bool in_encode_set(unsigned char b, EncodeSet set) {
    if (b < 0x20 || b > 0x7E) return true;
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::Query:
        return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::SpecialQuery:
        return in_encode_set(b, EncodeSet::Query) || b == '\'';
    case EncodeSet::Path:
        return in_encode_set(b, EncodeSet::Query) || b == '?' || b == '^' || b == '`' || b == '{' ||
               b == '}';
    case EncodeSet::Userinfo:
        return in_encode_set(b, EncodeSet::Path) || b == '/' || b == ':' || b == ';' || b == '=' ||
               b == '@' || (b >= '[' && b <= ']') || b == '|';
    }
    return true;
}

// One byte in, one or three bytes out: '{' in the Path set becomes "%7B" and byte 0xC3 becomes
// "%C3".
void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
    if (in_encode_set(b, set)) {
        out += '%';
        out += kUpperHex[b >> 4];
        out += kUpperHex[b & 0x0F];
    } else {
        out += static_cast<char>(b);
    }
}

// A '%' decodes only before two hex digits: "%41b" gives "Ab", while "%zz" and a final "%4" stay
// as written. The output never grows, which is why the input size is reserved.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
            hex_value(in[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// Checks both structure and value. The lead byte fixes the sequence length, each continuation byte
// must be 10xxxxxx, and the decoded value must not be overlong, above U+10FFFF or a surrogate. C0
// 80 (an overlong zero) and ED A0 80 (U+D800) both fail, and so does a sequence cut short by the
// end.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        std::uint32_t min = 0;
        if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// URLs with these schemes get domain parsing of their hosts and treat a backslash as a path
// separator.
bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Bytes that may never appear in a host; any one of them fails host parsing. '%' is absent, so
// opaque hosts may keep their escapes.
bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// Domains also refuse C0 controls, DEL and '%', which can only remain after percent-decoding has
// already run.
bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Both "c:" and "c|" count; the normalized form below accepts only ':'.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// Two drive characters followed by the end or by a path, query or fragment delimiter: "C:/x" and
// "C:" qualify, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Escaped dots count as dots in either case: "%2E" is a single-dot segment and ".%2E" is a
// double-dot one.
bool is_single_dot_segment(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") ||
           iequals_ascii(s, "%2e%2e");
}

// Always returns at least one part and keeps empty parts: "a..b" gives a, "", b, and "a." gives a,
// "". Callers rely on this when they use back() without a check.
std::vector<std::string_view> split_on_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// ---- IPv4 ----------------------------------------------------------------------------------

// Values above 2^32 only need to be recognised as too large, so they saturate instead of wrapping.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 40;

// Reads one IPv4 part in the radix its prefix picks: "0x1F" is 31, "017" is 15 and "17" is 17.
// "0x" alone is 0, "08" fails because 8 is not an octal digit, and empty input is not a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    if (s.empty()) return 0;
    std::uint64_t value = 0;
    for (const char ch : s) {
        const int d = hex_value(ch);
        if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
        // The running value never exceeds 2^40, so multiplying it by 16 stays well inside 64 bits;
        // a capped value is refused later as out of range.
        value = std::min(value * radix + static_cast<unsigned>(d), kIpv4NumberCap);
    }
    return value;
}

// Decides whether a host is read as IPv4. The last label, ignoring one trailing empty label, must
// be all digits or a valid prefixed number. "a.b.1." and "x.0x1f" qualify and "example.com" does
// not; an empty domain or a lone "." never does.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split_on_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input) {
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected(error("IPv4 address has too many parts"));
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto n = parse_ipv4_number(part);
        if (!n) return std::unexpected(error("invalid number in IPv4 address"));
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::unexpected(error("IPv4 address part out of range"));
    }
    // The last part gets the bytes the other parts left: with three parts the limit is 1 << 16,
    // with one part it is 1 << 32.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::unexpected(error("IPv4 address out of range"));
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

// ---- IPv6 ----------------------------------------------------------------------------------

std::expected<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::string_view input) {
    const auto fail = [] { return std::unexpected(error("invalid IPv6 address")); };
    std::array<std::uint16_t, 8> address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
    };

    // A leading "::" must be two colons. It leaves piece 0 zero and marks the gap after it, so
    // "::1" ends as seven zeros and a 1.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail();
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(p) != kEof) {
        if (piece_index == 8) return fail();
        // A ':' at the start of a piece means the previous ':' began a "::"; a second "::" fails.
        if (at(p) == ':') {
            if (compress) return fail();
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // A piece holds at most four hex digits; a fifth digit is left unread and then fails as an
        // unexpected character.
        while (length < 4 && is_hex_digit(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return fail();
            // A '.' after the digits means an embedded IPv4 address, so the parser rewinds and
            // reads those digits again as decimal. The address takes two pieces, so it may start
            // no later than piece 6.
            p -= length;
            if (piece_index > 6) return fail();
            int numbers_seen = 0;
            while (at(p) != kEof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail();
                    }
                }
                if (!is_digit(at(p))) return fail();
                while (is_digit(at(p))) {
                    const auto number = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return fail();
                    } else {
                        *ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return fail();
                    ++p;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return fail();
            break;
        }
        if (at(p) == ':') {
            // A single ':' must be followed by another piece, so "1:" fails.
            ++p;
            if (at(p) == kEof) return fail();
        } else if (at(p) != kEof) {
            return fail();
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // Moves the pieces read after the gap to the end, working back to front. For "1::2" the loop
    // ends with 1 and 2 at indexes 0 and 1, compress at 1 and piece_index at 2; one swap moves the
    // 2 to index 7, which gives 1:0:0:0:0:0:0:2.
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return fail();
    }
    return address;
}

// Emits lower-case hex without leading zeros and drops the first longest run of at least two zero
// pieces: 1,0,0,2,0,0,0,3 becomes "1:0:0:2::3", and a lone zero piece stays "0".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // Compress the first longest run of two or more zero pieces.
    std::optional<std::size_t> compress;
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_length = j - i;
            compress = i;
        }
        i = j;
    }
    std::string out;
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            // Each earlier piece has already written its ':', so only a run at the start needs
            // both colons; an all-zero address prints "::".
            out += (i == 0) ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        const std::uint16_t piece = address[i];
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (piece >> shift) & 0x0F;
            // Skips high zero nibbles but always prints the last one, so 0x00ab gives "ab" and 0
            // gives "0".
            if (leading && nibble == 0 && shift != 0) continue;
            leading = false;
            out += kLowerHex[nibble];
        }
        if (i != 7) out += ':';
    }
    return out;
}

// ---- Domains -------------------------------------------------------------------------------

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_lower(c);
    return out;
}

// UTS #46 processing with the URL Standard's settings: non-transitional, CheckBidi and
// CheckJoiners on, no STD3 rules. ICU is the implementation the web engine uses too, so both read
// every host the same way. The object is immutable and safe to share between threads.
const UIDNA* uts46() {
    // Opened once, on first use. If ICU fails to open it, every later call sees nullptr and
    // non-ASCII domains are refused.
    static UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                        &status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    return idna;
}

// What the URL Standard does not check: hyphens anywhere (CheckHyphens off) and DNS lengths,
// empty labels included (VerifyDnsLength off).
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// UTS #46 ToASCII of a whole domain; nullopt when processing fails.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    // The size limit keeps domain.size() * 2 + 64 and the int32_t casts below within range.
    if (idna == nullptr || domain.size() > std::size_t(INT32_MAX / 4)) return std::nullopt;
    std::string out(domain.size() * 2 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                      out.data(), static_cast<int32_t>(out.size()), &info, &status);
        // On overflow ICU returns the length it needs, and the one retry uses a buffer one byte
        // longer than that; a second overflow is caught as a failure by the check below.
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        // Errors outside the ignored set, such as a bidi or joiner violation, reject the domain
        // even when ICU reports success.
        if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

// Returns the lower-case ASCII form or an error: "EXAMPLE.com" gives "example.com", and non-ASCII
// text or "xn--" labels go through ICU.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
    // UTS #46 keeps these ASCII characters as they are, so they fail in any case.
    for (const char c : domain) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return std::unexpected(error("forbidden code point in host"));
        }
    }
    std::string result;
    const auto labels = split_on_dots(domain);
    // An ASCII "xn--" label holds Punycode that ICU must decode and check, so it forces the ICU
    // path as well.
    const bool plain_ascii = is_ascii(domain) && std::none_of(labels.begin(), labels.end(), [](auto l) {
                                 return starts_with_ci(l, "xn--");
                             });
    if (plain_ascii) {
        // For such a domain the processing is exactly ASCII lower-casing.
        result = ascii_lower(domain);
    } else {
        auto converted = uts46_to_ascii(domain);
        if (!converted) return std::unexpected(error("invalid international domain name"));
        result = std::move(*converted);
    }
    // Empty input gives empty output on the lower-casing path, and that is refused here even
    // though empty labels are not.
    if (result.empty()) return std::unexpected(error("empty host"));
    // Checked again after mapping, because UTS #46 can turn non-ASCII input into ASCII bytes that
    // were not there before.
    for (const char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return std::unexpected(error("forbidden code point in host"));
        }
    }
    return result;
}

// ---- Hosts ---------------------------------------------------------------------------------

std::expected<Host, UrlError> parse_opaque_host(std::string_view input) {
    // Opaque hosts are not percent-decoded: existing escapes are kept and each byte of 0x80 or
    // above becomes %XX, so a UTF-8 "é" turns into "%C3%A9".
    if (!is_valid_utf8(input)) return std::unexpected(error("host is not valid UTF-8"));
    Host host;
    for (const char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
            return std::unexpected(error("forbidden code point in host"));
        }
        append_encoded(host.text, static_cast<unsigned char>(c), EncodeSet::C0Control);
    }
    // An empty input gives an Empty host rather than an empty opaque one.
    host.kind = host.text.empty() ? Host::Kind::Empty : Host::Kind::Opaque;
    return host;
}

std::expected<Host, UrlError> parse_host(std::string_view input, bool not_special) {
    if (!input.empty() && input.front() == '[') {
        // A lone "[" or a missing "]" fails before any IPv6 parsing.
        if (input.size() < 2 || input.back() != ']') {
            return std::unexpected(error("unclosed IPv6 address"));
        }
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::unexpected(address.error());
        Host host;
        host.kind = Host::Kind::IPv6;
        host.ipv6 = *address;
        return host;
    }
    if (not_special) return parse_opaque_host(input);

    const std::string domain = percent_decode(input);
    // Decoding may produce bytes that are not UTF-8, such as "%FF"; these are refused here.
    if (!is_valid_utf8(domain)) return std::unexpected(error("host is not valid UTF-8"));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::unexpected(ascii.error());
    Host host;
    if (ends_in_a_number(*ascii)) {
        const auto ipv4 = parse_ipv4(*ascii);
        if (!ipv4) return std::unexpected(ipv4.error());
        host.kind = Host::Kind::IPv4;
        host.ipv4 = *ipv4;
        return host;
    }
    host.kind = Host::Kind::Domain;
    host.text = std::move(*ascii);
    return host;
}

} // namespace

// ---- The parser ----------------------------------------------------------------------------

class UrlParser {
public:
    // Copies the preprocessed input into input_; base may be null for an absolute parse.
    UrlParser(std::string_view input, const Url* base) : base_(base) { preprocess(input); }

    std::expected<Url, UrlError> run();

private:
    enum class State : std::uint8_t {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    void preprocess(std::string_view input) {
        const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
        while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
        while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
        input_.reserve(input.size());
        for (const char c : input) {
            if (c != '\t' && c != '\n' && c != '\r') input_ += c;
        }
    }

    // Any position outside the input reads as kEof, including -1 after a full rewind and size() at
    // the end.
    int at(std::ptrdiff_t i) const {
        return (i >= 0 && i < size()) ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
                                      : kEof;
    }
    std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
    // The input after the current code point.
    std::string_view remaining() const {
        const auto from = static_cast<std::size_t>(std::min(p_ + 1, size()));
        return std::string_view(input_).substr(from);
    }
    // The input from the current code point on.
    std::string_view from_pointer() const {
        // Clamped because p_ can be -1 or size() here.
        const auto from = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(p_, 0, size()));
        return std::string_view(input_).substr(from);
    }
    bool special() const { return is_special_scheme(url_.scheme_); }

    void shorten_path() {
        auto& path = url_.path_segments_;
        if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
            return;
        }
        if (!path.empty()) path.pop_back();
    }

    // The query becomes present but empty, so a bare "?" still serializes as "?"; start_fragment
    // works the same way.
    void start_query() {
        url_.query_ = std::string();
        state_ = State::Query;
    }
    void start_fragment() {
        url_.fragment_ = std::string();
        state_ = State::Fragment;
    }

    std::string input_;
    const Url* base_;
    Url url_;
    State state_ = State::SchemeStart;
    // Text gathered by the current state: the scheme, userinfo, host, port digits or a path
    // segment. Each state that stores it clears it.
    std::string buffer_;
    // Set at the first '@'; a later '@' means the text before it belonged to the userinfo too.
    bool at_sign_seen_ = false;
    // A ':' between '[' and ']' is part of an IPv6 address, not the start of a port.
    bool inside_brackets_ = false;
    // Once the first userinfo ':' has been seen, all further text goes to the password.
    bool password_token_seen_ = false;
    // Signed because states rewind it to -1 to restart, or back by a whole buffer's length.
    std::ptrdiff_t p_ = 0;
};

// Each pass handles the byte at p_ in the current state, then p_ advances. A state that hands the
// same byte to its successor steps p_ back one first. The end is offered as kEof at position
// size(), and after that pass the loop stops unless a state stepped back.
std::expected<Url, UrlError> UrlParser::run() {
    for (;; ++p_) {
        const int c = at(p_);
        switch (state_) {
        case State::SchemeStart:
            // A scheme must start with a letter; otherwise the same byte is read again as the
            // start of schemeless input.
            if (is_alpha(c)) {
                buffer_ += to_lower(static_cast<char>(c));
                state_ = State::Scheme;
            } else {
                state_ = State::NoScheme;
                --p_;
            }
            break;

        case State::Scheme:
            if (is_alnum(c) || c == '+' || c == '-' || c == '.') {
                buffer_ += to_lower(static_cast<char>(c));
            } else if (c == ':') {
                url_.scheme_ = std::move(buffer_);
                buffer_.clear();
                // The scheme decides the next state. file has its own states, and a special scheme
                // equal to the base's may be relative ("http:x" against an http base). Other
                // special schemes need an authority, and a non-special scheme is hierarchical only
                // when a '/' follows; otherwise it has an opaque path, as in "mailto:x".
                if (url_.scheme_ == "file") {
                    state_ = State::File;
                } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
                    state_ = State::SpecialRelativeOrAuthority;
                } else if (special()) {
                    state_ = State::SpecialAuthoritySlashes;
                } else if (remaining().starts_with('/')) {
                    state_ = State::PathOrAuthority;
                    // Skips the '/' just checked, so PathOrAuthority looks at the byte after it.
                    ++p_;
                } else {
                    url_.opaque_path_ = std::string();
                    state_ = State::OpaquePath;
                }
            } else {
                // Not a scheme after all: read the whole input again as relative.
                buffer_.clear();
                state_ = State::NoScheme;
                p_ = -1;
            }
            break;

        case State::NoScheme:
            // Schemeless input needs a base, and against a base with an opaque path only a
            // fragment works: "#x" against "mailto:a" gives "mailto:a#x".
            if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) {
                return std::unexpected(error("missing scheme"));
            }
            if (base_->has_opaque_path() && c == '#') {
                url_.scheme_ = base_->scheme_;
                url_.opaque_path_ = base_->opaque_path_;
                url_.query_ = base_->query_;
                start_fragment();
            } else if (base_->scheme_ != "file") {
                state_ = State::Relative;
                --p_;
            } else {
                state_ = State::File;
                --p_;
            }
            break;

        case State::SpecialRelativeOrAuthority:
            if (c == '/' && remaining().starts_with('/')) {
                state_ = State::SpecialAuthorityIgnoreSlashes;
                ++p_;
            } else {
                state_ = State::Relative;
                --p_;
            }
            break;

        case State::PathOrAuthority:
            if (c == '/') {
                state_ = State::Authority;
            } else {
                state_ = State::Path;
                --p_;
            }
            break;

        case State::Relative:
            url_.scheme_ = base_->scheme_;
            // A leading slash keeps only the scheme for now; RelativeSlash decides whether the
            // authority is inherited.
            if (c == '/' || (special() && c == '\\')) {
                state_ = State::RelativeSlash;
            } else {
                url_.username_ = base_->username_;
                url_.password_ = base_->password_;
                url_.host_ = base_->host_;
                url_.port_ = base_->port_;
                url_.path_segments_ = base_->path_segments_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    start_query();
                } else if (c == '#') {
                    start_fragment();
                } else if (c != kEof) {
                    url_.query_.reset();
                    shorten_path();
                    state_ = State::Path;
                    --p_;
                }
            }
            break;

        case State::RelativeSlash:
            if (special() && (c == '/' || c == '\\')) {
                state_ = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state_ = State::Authority;
            } else {
                url_.username_ = base_->username_;
                url_.password_ = base_->password_;
                url_.host_ = base_->host_;
                url_.port_ = base_->port_;
                state_ = State::Path;
                --p_;
            }
            break;

        case State::SpecialAuthoritySlashes:
            state_ = State::SpecialAuthorityIgnoreSlashes;
            // Consumes "//" when present; otherwise the byte is handed on, and
            // SpecialAuthorityIgnoreSlashes skips any run of slashes and backslashes before the
            // authority.
            if (c == '/' && remaining().starts_with('/')) {
                ++p_;
            } else {
                --p_;
            }
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state_ = State::Authority;
                --p_;
            }
            break;

        case State::Authority:
            if (c == '@') {
                // A second '@' makes the earlier one part of the userinfo: "a@b@c" gives username
                // "a%40b" and host c.
                if (at_sign_seen_) buffer_.insert(0, "%40");
                at_sign_seen_ = true;
                // Bytes go to the username until the first ':', and after it every byte goes to
                // the password, later colons included: "u:p:q@h" gives password "p%3Aq".
                for (const char b : buffer_) {
                    if (b == ':' && !password_token_seen_) {
                        password_token_seen_ = true;
                        continue;
                    }
                    auto& target = password_token_seen_ ? url_.password_ : url_.username_;
                    append_encoded(target, static_cast<unsigned char>(b), EncodeSet::Userinfo);
                }
                buffer_.clear();
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (at_sign_seen_ && buffer_.empty()) {
                    return std::unexpected(error("missing host after credentials"));
                }
                // Steps back over the buffered text and the delimiter so that Host rereads from
                // the authority's first byte. With "host" buffered at '/', p_ drops by 5 and the
                // next pass reads 'h'.
                p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                buffer_.clear();
                state_ = State::Host;
            } else {
                buffer_ += static_cast<char>(c);
            }
            break;

        case State::Host:
            // Outside brackets a ':' ends the host and starts the port; inside, as in "[::1]:80",
            // it belongs to the address.
            if (c == ':' && !inside_brackets_) {
                if (buffer_.empty()) return std::unexpected(error("missing host"));
                auto host = parse_host(buffer_, !special());
                if (!host) return std::unexpected(host.error());
                url_.host_ = std::move(*host);
                buffer_.clear();
                state_ = State::Port;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                --p_;
                if (special() && buffer_.empty()) return std::unexpected(error("missing host"));
                auto host = parse_host(buffer_, !special());
                if (!host) return std::unexpected(host.error());
                url_.host_ = std::move(*host);
                buffer_.clear();
                state_ = State::PathStart;
            } else {
                if (c == '[') inside_brackets_ = true;
                if (c == ']') inside_brackets_ = false;
                buffer_ += static_cast<char>(c);
            }
            break;

        case State::Port:
            if (is_digit(c)) {
                buffer_ += static_cast<char>(c);
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (!buffer_.empty()) {
                    // Digits are added one at a time and checked at each step, so a long run of
                    // digits fails as soon as it passes 65535 and cannot overflow.
                    std::uint32_t port = 0;
                    for (const char d : buffer_) {
                        port = port * 10 + static_cast<std::uint32_t>(d - '0');
                        if (port > 65535) return std::unexpected(error("port out of range"));
                    }
                    const auto value = static_cast<std::uint16_t>(port);
                    if (Url::default_port(url_.scheme_) == value) {
                        url_.port_.reset();
                    } else {
                        url_.port_ = value;
                    }
                    buffer_.clear();
                }
                state_ = State::PathStart;
                --p_;
            } else {
                return std::unexpected(error("invalid port"));
            }
            break;

        case State::File:
            url_.scheme_ = "file";
            // file URLs always get a host, which stays Empty until one is read or inherited.
            url_.host_ = platform::Host{};
            if (c == '/' || c == '\\') {
                state_ = State::FileSlash;
            } else if (base_ != nullptr && base_->scheme_ == "file") {
                url_.host_ = base_->host_;
                url_.path_segments_ = base_->path_segments_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    start_query();
                } else if (c == '#') {
                    start_fragment();
                } else if (c != kEof) {
                    url_.query_.reset();
                    // A drive letter at the start of the relative input replaces the base path
                    // instead of being added to it.
                    if (!starts_with_windows_drive_letter(from_pointer())) {
                        shorten_path();
                    } else {
                        url_.path_segments_.clear();
                    }
                    state_ = State::Path;
                    --p_;
                }
            } else {
                state_ = State::Path;
                --p_;
            }
            break;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state_ = State::FileHost;
            } else {
                if (base_ != nullptr && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    if (!starts_with_windows_drive_letter(from_pointer()) &&
                        !base_->path_segments_.empty() &&
                        is_normalized_windows_drive_letter(base_->path_segments_[0])) {
                        url_.path_segments_.push_back(base_->path_segments_[0]);
                    }
                }
                state_ = State::Path;
                --p_;
            }
            break;

        case State::FileHost:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p_;
                if (is_windows_drive_letter(buffer_)) {
                    // "file://C:/x" names a drive, not a host; the buffer becomes the first
                    // path segment.
                    state_ = State::Path;
                } else if (buffer_.empty()) {
                    url_.host_ = platform::Host{};
                    state_ = State::PathStart;
                } else {
                    auto host = parse_host(buffer_, false);
                    if (!host) return std::unexpected(host.error());
                    if (host->kind == Host::Kind::Domain && host->text == "localhost") {
                        host = platform::Host{};
                    }
                    url_.host_ = std::move(*host);
                    buffer_.clear();
                    state_ = State::PathStart;
                }
            } else {
                buffer_ += static_cast<char>(c);
            }
            break;

        case State::PathStart:
            // For special schemes a leading slash or backslash is consumed here so it does not
            // become an empty first segment; non-special schemes may also start a query or
            // fragment directly.
            if (special()) {
                state_ = State::Path;
                if (c != '/' && c != '\\') --p_;
            } else if (c == '?') {
                start_query();
            } else if (c == '#') {
                start_fragment();
            } else if (c != kEof) {
                state_ = State::Path;
                if (c != '/') --p_;
            }
            break;

        case State::Path: {
            const bool slash = c == '/' || (special() && c == '\\');
            if (c == kEof || slash || c == '?' || c == '#') {
                // Resolves dot segments as each one ends: "/a/b/../c" gives segments a, c; "/a/.."
                // gives one empty segment, so the path reads "/"; and a "." followed by '/' adds
                // nothing.
                if (is_double_dot_segment(buffer_)) {
                    shorten_path();
                    if (!slash) url_.path_segments_.emplace_back();
                } else if (is_single_dot_segment(buffer_) && !slash) {
                    url_.path_segments_.emplace_back();
                } else if (!is_single_dot_segment(buffer_)) {
                    // In a file URL a first segment "c|" is stored as "c:".
                    if (url_.scheme_ == "file" && url_.path_segments_.empty() &&
                        is_windows_drive_letter(buffer_)) {
                        buffer_[1] = ':';
                    }
                    url_.path_segments_.push_back(std::move(buffer_));
                }
                buffer_.clear();
                if (c == '?') start_query();
                if (c == '#') start_fragment();
            } else {
                // Each byte is escaped in the Path set as it arrives, so "a b" becomes "a%20b".
                append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
            }
            break;
        }

        case State::OpaquePath:
            if (c == '?') {
                start_query();
            } else if (c == '#') {
                start_fragment();
            } else if (c == ' ') {
                // A space right before the query or fragment would become trailing when those
                // are cut off, and trailing spaces are stripped on the next parse.
                const int next = at(p_ + 1);
                *url_.opaque_path_ += (next == '?' || next == '#') ? "%20" : " ";
            } else if (c != kEof) {
                // Only bytes below 0x20 or above 0x7E are escaped in an opaque path.
                append_encoded(*url_.opaque_path_, static_cast<unsigned char>(c), EncodeSet::C0Control);
            }
            break;

        case State::Query:
            if (c == '#') {
                start_fragment();
            } else if (c != kEof) {
                // Special schemes also escape '\'' in the query.
                append_encoded(*url_.query_, static_cast<unsigned char>(c),
                               special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
            }
            break;

        case State::Fragment:
            if (c != kEof) {
                // Everything after the first '#' belongs to the fragment, later '#' included,
                // escaped in the Fragment set.
                append_encoded(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
            }
            break;
        }
        // Stops after the pass at the end position; a state that stepped back with --p_ gets one
        // more pass first.
        if (p_ >= size()) break;
    }
    return std::move(url_);
}

// ---- Public API ----------------------------------------------------------------------------

std::string Host::serialize() const {
    switch (kind) {
    case Kind::Domain:
    case Kind::Opaque:
        return text;
    case Kind::IPv4:
        return std::to_string((ipv4 >> 24) & 0xFF) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
               std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
    case Kind::IPv6:
        return "[" + serialize_ipv6(ipv6) + "]";
    case Kind::Empty:
        return {};
    }
    return {};
}

// Compares only the field that belongs to the shared kind; two Empty hosts are equal.
bool operator==(const Host& a, const Host& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case Host::Kind::Domain:
    case Host::Kind::Opaque:
        return a.text == b.text;
    case Host::Kind::IPv4:
        return a.ipv4 == b.ipv4;
    case Host::Kind::IPv6:
        return a.ipv6 == b.ipv6;
    case Host::Kind::Empty:
        return true;
    }
    return false;
}

// The port appears only when stored, and parsing stores it only when it is not the default.
std::string Origin::ascii_serialization() const {
    if (opaque) return "null";
    std::string out = scheme + "://" + host.serialize();
    if (port) out += ":" + std::to_string(*port);
    return out;
}

// An opaque origin equals no origin, not even another opaque one.
bool Origin::same_origin_with(const Origin& other) const {
    if (opaque || other.opaque) return false;
    return scheme == other.scheme && host == other.host && port == other.port;
}

// Any exception that escapes the parser becomes an error, with out of memory reported separately.
std::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
    try {
        return UrlParser(input, base).run();
    } catch (const std::bad_alloc&) {
        return std::unexpected(error("out of memory"));
    } catch (...) {
        return std::unexpected(error("internal error"));
    }
}

std::optional<std::uint16_t> Url::port_or_default() const {
    if (port_) return port_;
    return default_port(scheme_);
}

// An opaque path is returned as stored; otherwise each segment gets a leading '/', so no segments
// give "" and one empty segment gives "/".
std::string Url::path() const {
    if (opaque_path_) return *opaque_path_;
    std::string out;
    for (const auto& segment : path_segments_) {
        out += '/';
        out += segment;
    }
    return out;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::serialize(bool exclude_fragment) const {
    std::string out = scheme_ + ":";
    if (host_) {
        out += "//";
        // Userinfo is written when either part is set, with the ':' only when there is a password:
        // "u@h" or "u:p@h".
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) out += ":" + password_;
            out += '@';
        }
        out += host_->serialize();
        if (port_) out += ":" + std::to_string(*port_);
    }
    // Without this, a path starting with an empty segment would read back as a host.
    if (!host_ && !opaque_path_ && path_segments_.size() > 1 && path_segments_[0].empty()) {
        // Segments "", "x" serialize as "/.//x", which parses back to the same two segments.
        out += "/.";
    }
    out += path();
    if (query_) out += "?" + *query_;
    if (!exclude_fragment && fragment_) out += "#" + *fragment_;
    return out;
}

Origin Url::origin() const {
    // A blob URL carries the origin of the URL it was made from. Real ones wrap one URL; each
    // level of nesting costs a parse of the whole rest, so hostile nesting past a small depth
    // gets an opaque origin, which grants nothing, instead of quadratic time.
    constexpr int kMaxBlobNesting = 8;
    const Url* current = this;
    std::optional<Url> inner;
    for (int depth = 0; current->scheme_ == "blob"; ++depth) {
        if (depth == kMaxBlobNesting) return Origin{};
        auto parsed = Url::parse(current->path());
        if (!parsed) return Origin{};
        inner = std::move(*parsed);
        current = &*inner;
    }
    const std::string& s = current->scheme_;
    // Only these schemes with a host get a tuple origin; file and all other schemes get an opaque
    // one.
    if ((s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") && current->host_) {
        Origin origin;
        origin.opaque = false;
        origin.scheme = s;
        origin.host = *current->host_;
        origin.port = current->port_;
        return origin;
    }
    return Origin{};
}

std::expected<Origin, UrlError> parse_http_origin(std::string_view text) {
    auto url = Url::parse(text);
    if (!url) return std::unexpected(url.error());
    if (url->scheme() != "http" && url->scheme() != "https")
        return std::unexpected(UrlError{"not an http(s) origin: the scheme is " + std::string(url->scheme())});
    if (!url->username().empty() || !url->password().empty() || url->path() != "/" || url->query() ||
        url->fragment())
        return std::unexpected(UrlError{"not an http(s) origin: it has more than a scheme, a host and a port"});
    return url->origin();
}

// Default ports by scheme; file and non-special schemes have none.
std::optional<std::uint16_t> Url::default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

} // namespace platform
