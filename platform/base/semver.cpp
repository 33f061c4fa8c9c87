/*
 * Parses, prints and orders semantic versions. Parser walks the text once with a byte position,
 * reading three dot-separated numbers, then an optional '-' list and an optional '+' list, and it
 * returns the first error it meets. to_string joins the fields back together. operator<=> compares
 * the numbers, then a release against a pre-release, then the pre-release and build lists through
 * compare_identifiers.
 */
#include "platform/base/semver.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>

namespace platform {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// Control and non-ASCII bytes are shown as hex so the message stays printable.
std::string describe_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Printable ASCII is quoted as it is; a tab shows as '\x09' and byte 0xE9 as '\xe9'.
    if (u >= 0x20 && u < 0x7f) return std::string{'\'', c, '\''};
    constexpr char hex[] = "0123456789abcdef";
    return std::string{'\'', '\\', 'x', hex[u >> 4], hex[u & 0xf], '\''};
}

std::string unexpected_char(std::string_view text, std::size_t pos) {
    return "unexpected character " + describe_char(text[pos]) + " at position " +
           std::to_string(pos);
}

std::string_view pre_text(const Identifier& id) { return id.text; }
std::string_view build_text(const std::string& s) { return s; }

// Puts a dot between parts only, so {"a","1"} becomes "a.1" and an empty list adds nothing;
// text_of turns each element into its text.
template <typename Strings>
void append_joined(std::string& out, const Strings& parts, auto&& text_of) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) out += '.';
        out += text_of(parts[i]);
    }
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Fails on the first problem in reading order: "1.2" gives "missing patch version" and
    // "1.2.3x" gives unexpected character 'x' at position 5.
    std::expected<Version, std::string> run() {
        if (text_.empty()) return std::unexpected(std::string{"empty version string"});
        Version v;
        if (auto r = number("major", v.major); !r) return std::unexpected(r.error());
        if (auto r = dot_before("minor"); !r) return std::unexpected(r.error());
        if (auto r = number("minor", v.minor); !r) return std::unexpected(r.error());
        if (auto r = dot_before("patch"); !r) return std::unexpected(r.error());
        if (auto r = number("patch", v.patch); !r) return std::unexpected(r.error());

        if (at_end()) return v;
        if (peek() == '-') {
            ++pos_;
            auto pre = identifiers("pre-release", true);
            if (!pre) return std::unexpected(pre.error());
            for (auto& s : *pre) v.pre.push_back(Identifier{std::move(s)});
        }
        if (!at_end() && peek() == '+') {
            ++pos_;
            auto build = identifiers("build", false);
            if (!build) return std::unexpected(build.error());
            v.build = std::move(*build);
        }
        if (!at_end()) return std::unexpected(unexpected_char(text_, pos_));
        return v;
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    std::expected<void, std::string> number(const char* part, std::uint64_t& out) {
        const std::size_t start = pos_;
        while (!at_end() && is_digit(peek())) ++pos_;
        if (pos_ == start) {
            // Running out before any digit reads as a missing part; any other character is
            // reported where it stands, so "1..3" gives unexpected character '.' at position 2.
            if (at_end()) return std::unexpected("missing " + std::string{part} + " version");
            return std::unexpected(unexpected_char(text_, pos_));
        }
        const std::string_view digits = text_.substr(start, pos_ - start);
        if (digits.size() > 1 && digits.front() == '0')
            return std::unexpected("leading zero in " + std::string{part} + " version");
        // from_chars reports result_out_of_range above 2^64-1, for example for
        // 18446744073709551616, and that becomes the 64-bit error.
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        if (ec != std::errc{} || end != digits.data() + digits.size())
            return std::unexpected(std::string{part} + " version does not fit in 64 bits");
        return {};
    }

    std::expected<void, std::string> dot_before(const char* part) {
        if (at_end()) return std::unexpected("missing " + std::string{part} + " version");
        if (peek() != '.') return std::unexpected(unexpected_char(text_, pos_));
        ++pos_;
        return {};
    }

    // Dot-separated identifiers up to '+' (which only pre-release may be followed by) or the
    // end. Any other character is left for run() to report, keeping one error path for it.
    std::expected<std::vector<std::string>, std::string> identifiers(const char* what,
                                                                     bool numeric_strict) {
        std::vector<std::string> out;
        for (;;) {
            const std::size_t start = pos_;
            while (!at_end() && is_identifier_char(peek())) ++pos_;
            const std::string_view id = text_.substr(start, pos_ - start);
            const bool separator_next = !at_end() && peek() == '.';
            // A '+' ends the list for build metadata too; run() then finds it left over and
            // reports it, so "1.0.0+a+b" fails at the second '+', position 7.
            const bool terminator_next = at_end() || peek() == '+' || separator_next;
            if (id.empty() && terminator_next)
                return std::unexpected("empty " + std::string{what} + " identifier");
            // A character outside [0-9A-Za-z-] stops the identifier here: "1.2.3-a_b" gives
            // unexpected character '_' at position 7.
            if (!terminator_next) return std::unexpected(unexpected_char(text_, pos_));
            // Only pre-release is strict: "-01" fails, while build "+01" is kept as written.
            if (numeric_strict && id.size() > 1 && id.front() == '0' && all_digits(id))
                return std::unexpected("leading zero in numeric identifier '" +
                                       std::string{id} + "'");
            out.emplace_back(id);
            if (!separator_next) return out;
            ++pos_;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Identifier by identifier; when one list is a prefix of the other, the shorter ranks lower.
template <typename T>
std::strong_ordering compare_lists(const std::vector<T>& a, const std::vector<T>& b,
                                   auto&& text_of) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (const auto c = compare_identifiers(text_of(a[i]), text_of(b[i])); c != 0) return c;
    }
    return a.size() <=> b.size();
}

} // namespace

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const bool a_num = all_digits(a);
    const bool b_num = all_digits(b);
    // An all-digit identifier ranks below any identifier with another character in it: "9" ranks
    // below "a", and "10" below "1a".
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    if (a_num) {
        // Compare the significant digits as decimal strings: longer means larger.
        const auto strip = [](std::string_view s) {
            // Leading zeros are dropped before comparing, so "10" beats "9" by length and "007"
            // ties with "7" until the final step; all zeros strip to empty.
            const auto nz = s.find_first_not_of('0');
            return nz == std::string_view::npos ? std::string_view{} : s.substr(nz);
        };
        const std::string_view sa = strip(a), sb = strip(b);
        if (const auto c = sa.size() <=> sb.size(); c != 0) return c;
        if (const auto c = sa.compare(sb) <=> 0; c != 0) return c;
    }
    // Reached for alphanumeric pairs and for numerically equal spellings: "01" ranks below "1"
    // ('0' sorts before '1') and "0" below "00" (a prefix ranks first).
    return a.compare(b) <=> 0;
}

bool Identifier::is_numeric() const { return all_digits(text); }

// Each call uses a fresh Parser, so no position carries over between parses.
std::expected<Version, std::string> Version::parse(std::string_view text) {
    return Parser{text}.run();
}

// Numbers print without leading zeros, which matches what the parser accepts.
std::string Version::to_string() const {
    std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' +
                      std::to_string(patch);
    if (!pre.empty()) {
        out += '-';
        append_joined(out, pre, pre_text);
    }
    if (!build.empty()) {
        out += '+';
        append_joined(out, build, build_text);
    }
    return out;
}

// Numbers compare as numbers: "1.10.0" ranks above "1.9.0".
std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (const auto c = a.major <=> b.major; c != 0) return c;
    if (const auto c = a.minor <=> b.minor; c != 0) return c;
    if (const auto c = a.patch <=> b.patch; c != 0) return c;
    // A release (no pre-release) ranks above all of its pre-releases.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // Both sides have pre-release lists here, or both are empty; "1.0.0-alpha" ranks below
    // "1.0.0-alpha.1", which ranks below "1.0.0-beta".
    if (const auto c = compare_lists(a.pre, b.pre, pre_text); c != 0) return c;
    // Build metadata last; an empty list is a prefix of any other, so "no build" ranks lowest.
    return compare_lists(a.build, b.build, build_text);
}

} // namespace platform
