// Label globs for windows and web views.
#include "shell/acl/glob.hpp"

#include <algorithm>

#include "platform/base/utf8.hpp"

namespace shell {

namespace {

// ---------------------------------------------------------------------------------------------
// UTF-8 for globs: invalid bytes map above the Unicode range, one character each.

std::vector<char32_t> glob_characters(std::string_view text) {
    // Reserving the byte count is enough, since no input byte yields more than one character.
    std::vector<char32_t> out;
    out.reserve(text.size());
    while (!text.empty()) {
        // A valid sequence contributes its code point and consumes its full length.
        const platform::Utf8Step step = platform::decode_utf8(text);
        if (step.valid) {
            out.push_back(step.point);
            text.remove_prefix(step.length);
        } else {
            // An invalid byte becomes one character above the Unicode range, so it can only match
            // the same invalid byte, a "?", a "*" or a negated set. For example, byte 0xFF becomes
            // 0x1100FF.
            out.push_back(0x110000u + static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
        }
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Glob

Result<Glob> Glob::parse(std::string_view pattern) {
    // Errors quote the whole pattern so the failing glob can be identified among a capability's
    // lists.
    auto error = [&](const std::string& reason) {
        return fail("invalid glob \"" + std::string(pattern) + "\": " + reason);
    };
    // The pattern is decoded the same way as labels, so a literal invalid byte in the pattern
    // matches the same byte in a label.
    const std::vector<char32_t> cps = glob_characters(pattern);
    Glob glob;
    glob.source_ = std::string(pattern);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        Element e;
        switch (cps[i]) {
        case U'*':
            // A run of "*" collapses to one element: "a**b" compiles to the same three elements as
            // "a*b".
            if (!glob.elements_.empty() && glob.elements_.back().kind == Element::Kind::AnySequence)
                continue;
            e.kind = Element::Kind::AnySequence;
            break;
        case U'?':
            e.kind = Element::Kind::AnyOne;
            break;
        case U'\\':
            // A trailing backslash is rejected instead of being read as a literal backslash.
            if (i + 1 == cps.size()) return error("\"\\\" escapes nothing");
            // The escaped character keeps the default Literal kind, so "\*" matches only a star.
            e.character = cps[++i];
            break;
        case U'[': {
            e.kind = Element::Kind::Set;
            std::size_t j = i + 1;
            // Both "!" and "^" negate. Checking for negation before the first-character rule means
            // "[!]...]" also treats that "]" as literal.
            if (j < cps.size() && (cps[j] == U'!' || cps[j] == U'^')) {
                e.negated = true;
                ++j;
            }
            bool first = true;
            // The loop runs until a "]" that is not the first member, so every set has at least
            // one range and "[]]" is the set containing "]".
            for (;; first = false) {
                if (j >= cps.size()) return error("\"[\" is not closed");
                // A "]" in first position falls through and is taken as a literal member.
                if (cps[j] == U']' && !first) break;
                char32_t lo = cps[j];
                // An escaped member is taken as is, so "[\]]" contains "]" and "[\-]" contains
                // "-".
                if (lo == U'\\') {
                    if (++j >= cps.size()) return error("\"[\" is not closed");
                    lo = cps[j];
                }
                char32_t hi = lo;
                // A "-" forms a range only when something other than "]" follows it. "[a-]"
                // therefore holds "a" and "-" as two single members.
                if (j + 2 < cps.size() && cps[j + 1] == U'-' && cps[j + 2] != U']') {
                    hi = cps[j + 2];
                    // Ranges compare code points, so "[z-a]" is an error instead of an empty set.
                    if (hi < lo) return error("range in \"[...]\" runs backwards");
                    j += 2;
                }
                e.ranges.emplace_back(lo, hi);
                ++j;
            }
            // The index is left on the closing "]", and the for loop's increment steps past it.
            i = j;
            break;
        }
        default:
            e.character = cps[i];
            break;
        }
        glob.elements_.push_back(std::move(e));
    }
    return glob;
}

// Matching simulates all ways through the pattern at once, which keeps the cost at pattern length
// times label length for any pattern.
bool Glob::matches(std::string_view label) const {
    const std::vector<char32_t> text = glob_characters(label);
    const std::size_t n = text.size();
    // reach[p] records that the first p characters of the label can be consumed by the elements
    // seen so far. With n+1 slots, an empty label still has one position.
    std::vector<char> reach(n + 1, 0), next(n + 1, 0);
    reach[0] = 1;
    for (const Element& e : elements_) {
        std::fill(next.begin(), next.end(), 0);
        // A "*" makes every position from the first reachable one onward reachable. For example,
        // glob "a*" on "ab" goes {0} → {1} → {1,2}, so the label matches.
        if (e.kind == Element::Kind::AnySequence) {
            bool any = false;
            for (std::size_t p = 0; p <= n; ++p) {
                any = any || reach[p];
                next[p] = any;
            }
        } else {
            // Single-character elements move each reachable position forward by one. AnyOne leaves
            // ok true for any character, including invalid bytes.
            for (std::size_t p = 0; p < n; ++p) {
                if (!reach[p]) continue;
                const char32_t c = text[p];
                bool ok = true;
                if (e.kind == Element::Kind::Literal) {
                    ok = c == e.character;
                } else if (e.kind == Element::Kind::Set) {
                    const bool in = std::any_of(e.ranges.begin(), e.ranges.end(), [&](const auto& r) {
                        return c >= r.first && c <= r.second;
                    });
                    // Comparing with negated flips the membership test for "[!...]".
                    ok = in != e.negated;
                }
                if (ok) next[p + 1] = 1;
            }
        }
        reach.swap(next);
    }
    // A match needs the whole label consumed; an empty glob therefore matches only the empty
    // label.
    return reach[n] != 0;
}

} // namespace shell
