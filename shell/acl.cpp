/*
 * Turns access-control configuration into lookup tables, then decides whether a command call may
 * proceed. URL patterns are tokenized and split into eight components by a state machine. Each
 * component is canonicalised and compiled into literal, segment and wildcard parts, which are
 * matched by a scan over reachable positions; window and web-view globs are decoded from UTF-8 and
 * matched the same way. resolve_capabilities expands each capability's permission references
 * through the manifests into per-command allowed and denied grant lists, each with a context,
 * label globs and an optional scope id. decide classifies a call as plugin or app, consults
 * resolve_access when checking applies, and returns a refusal or a dispatch target carrying the
 * admitted grants.
 */
#include "shell/acl.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace shell {

namespace {

// ---------------------------------------------------------------------------------------------
// Pattern tokenizer. The constructor string is split with the lenient policy (so that ":" after a
// scheme is an ordinary character); each component pattern is then read with the strict one.

enum class TokenType : std::uint8_t {
    // Regexp holds the text between "(" and its matching ")", Name the identifier after ":", and
    // EscapedChar the character after a backslash. End is appended once, after every other token,
    // so looking one token ahead never runs off the vector.
    Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar
};

// The value keeps only the meaningful text, without the syntax around it; index points at the
// first raw character, so a parser can slice the original input between two tokens.
struct Token {
    TokenType type;
    std::size_t index; // where the token starts in the input
    std::string value;
};

// Strict stops at the first character that cannot start its token; Lenient records that character
// as an InvalidChar token and keeps scanning.
enum class TokenizePolicy : std::uint8_t { Strict, Lenient };

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Works on ASCII only and ignores the locale, so bytes of multi-byte UTF-8 sequences pass through
// unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Group names are ASCII identifiers; a digit cannot start one, so ":3000" stays a port separator.
bool is_name_start(char c) { return is_ascii_alpha(c) || c == '_' || c == '$'; }
bool is_name_part(char c) { return is_name_start(c) || is_ascii_digit(c); }

// Scans the input once, left to right, emitting exactly one token per construct. For example
// "a:b*" gives Char "a", Name "b", Asterisk, then End at index 4. With the lenient policy ":" in
// "https:" is followed by "/", which cannot start a name, so it becomes an InvalidChar token that
// the constructor-string parser still treats as a syntax colon.
Result<std::vector<Token>> tokenize(std::string_view in, TokenizePolicy policy) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    auto push = [&](TokenType type, std::size_t at, std::string value) {
        tokens.push_back(Token{type, at, std::move(value)});
    };
    // In lenient mode a character that cannot start its token stands for itself.
    auto invalid = [&](std::string reason) -> Result<void> {
        if (policy == TokenizePolicy::Strict)
            return fail(reason + " at position " + std::to_string(i));
        push(TokenType::InvalidChar, i, std::string(1, in[i]));
        ++i;
        return {};
    };
    while (i < in.size()) {
        const char c = in[i];
        switch (c) {
        case '*':
            push(TokenType::Asterisk, i, "*");
            ++i;
            break;
        case '+':
        case '?':
            push(TokenType::OtherModifier, i, std::string(1, c));
            ++i;
            break;
        case '{':
            push(TokenType::Open, i, "{");
            ++i;
            break;
        case '}':
            push(TokenType::Close, i, "}");
            ++i;
            break;
        case '\\':
            // A backslash as the last character escapes nothing; under Lenient it becomes an
            // InvalidChar "\\" token.
            if (i + 1 == in.size()) {
                if (auto r = invalid("\"\\\" escapes nothing"); !r) return fail(r.error());
                break;
            }
            // The token records the backslash's position but its value is only the escaped
            // character, so "\\*" yields EscapedChar "*", a literal star that compile_component
            // adds to the pending text.
            push(TokenType::EscapedChar, i, std::string(1, in[i + 1]));
            i += 2;
            break;
        case ':': {
            std::size_t end = i + 1;
            // Names need an ASCII letter, "_" or "$" first, then letters, digits, "_" or "$":
            // ":_x1/" gives Name "_x1" and stops at "/", while ":3000" has no name and is handled
            // as invalid.
            if (end < in.size() && is_name_start(in[end])) {
                ++end;
                while (end < in.size() && is_name_part(in[end])) ++end;
            }
            if (end == i + 1) {
                if (auto r = invalid("\":\" does not start a group name"); !r) return fail(r.error());
                break;
            }
            push(TokenType::Name, i, std::string(in.substr(i + 1, end - i - 1)));
            i = end;
            break;
        }
        // Counts nesting so inner parentheses stay in the group, and skips the character after a
        // backslash so "\\)" does not close it. Example: "(a(b)c)d" reaches depth 0 at the last
        // ")", yields Regexp "a(b)c", and resumes at "d".
        case '(': {
            int depth = 1;
            std::size_t j = i + 1;
            bool closed = false;
            while (j < in.size()) {
                if (in[j] == '\\') {
                    // Skipping two characters may step past the end; the loop then exits with
                    // closed still false, and the group counts as unterminated.
                    j += 2;
                    continue;
                }
                if (in[j] == '(') ++depth;
                if (in[j] == ')' && --depth == 0) {
                    closed = true;
                    break;
                }
                ++j;
            }
            // "()" is refused as well as an unclosed group, because j then stops right after the
            // opening parenthesis.
            if (!closed || j == i + 1) {
                if (auto r = invalid("unterminated or empty \"(\" group"); !r) return fail(r.error());
                break;
            }
            push(TokenType::Regexp, i, std::string(in.substr(i + 1, j - i - 1)));
            i = j + 1;
            break;
        }
        default:
            push(TokenType::Char, i, std::string(1, c));
            ++i;
            break;
        }
    }
    // The End token sits at the input's size, so slicing from a start token up to End takes the
    // rest of the string.
    push(TokenType::End, in.size(), "");
    return tokens;
}

// ---------------------------------------------------------------------------------------------
// Literal canonicalisation, so that literal text compares with what the URL parser produces.

using Component = UrlPattern::Component;

// The order must match the Component enumerators, because index_of turns a component into an index
// into this array and into the component arrays.
constexpr std::array<std::string_view, UrlPattern::kComponentCount> kComponentNames = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};

std::size_t index_of(Component c) { return static_cast<std::size_t>(c); }

// True for bytes below space and for 0x7F upward, so each byte of a multi-byte UTF-8 character is
// percent-encoded separately.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// The query and path sets build on the control set and on each other, and the userinfo set builds
// on the path set; the fragment set is defined on its own.
bool in_query_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_path_set(unsigned char c) {
    return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
           c == '\\' || c == ']' || c == '|';
}

// Replaces each byte in the set with "%" and two uppercase hex digits and copies every other byte.
// For example, with the path set a space becomes "%20" and the byte 0xC3 becomes "%C3", so literal
// text compares equal with already-encoded URL components.
template <class InSet>
std::string percent_encode(std::string_view text, InSet in_set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

using Encoder = Result<std::string> (*)(std::string_view);

// Rejects any character other than ASCII letters, digits, "+", "-" and "."; otherwise it
// lowercases, so "HTTPS" compiles to "https".
Result<std::string> encode_protocol(std::string_view text) {
    for (char c : text)
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
            return fail(std::string("\"") + c + "\" cannot appear in a scheme");
    return ascii_lowercase(text);
}

Result<std::string> encode_userinfo(std::string_view text) {
    return percent_encode(text, in_userinfo_set);
}

bool is_forbidden_domain_char(unsigned char c) {
    static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
    return c <= 0x1F || c == 0x7F || kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Refuses any byte from 0x80 up instead of converting it, and refuses control characters and the
// forbidden punctuation; the rest is lowercased.
Result<std::string> encode_hostname(std::string_view text) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Host names in patterns are constants of ours: asking for the ASCII form keeps IDNA out.
        if (c >= 0x80) return fail("non-ASCII host names must be written in their ASCII form");
        if (is_forbidden_domain_char(c))
            return fail(std::string("\"") + ch + "\" cannot appear in a host name");
    }
    return ascii_lowercase(text);
}

// Chosen when the hostname pattern starts with a bracket. It allows only hex digits, brackets and
// colons and lowercases the hex digits.
Result<std::string> encode_ipv6_hostname(std::string_view text) {
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':')
            return fail(std::string("\"") + c + "\" cannot appear in an IPv6 address");
    return ascii_lowercase(text);
}

// Builds the decimal value digit by digit and fails as soon as it exceeds 65535, so the 32-bit
// accumulator cannot overflow. The result is the number reprinted, which drops leading zeros:
// "0080" compiles to "80".
Result<std::string> encode_port(std::string_view text) {
    std::uint32_t value = 0;
    for (char c : text) {
        if (!is_ascii_digit(c)) return fail(std::string("\"") + c + "\" cannot appear in a port");
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return fail("port out of range");
    }
    return std::to_string(value);
}

Result<std::string> encode_path(std::string_view text) { return percent_encode(text, in_path_set); }
// Used for the pathname of non-special schemes: only control and non-ASCII bytes are encoded, so
// "/" and "?" stay as written.
Result<std::string> encode_opaque_path(std::string_view text) {
    return percent_encode(text, in_c0_control_set);
}
Result<std::string> encode_search(std::string_view text) { return percent_encode(text, in_query_set); }
Result<std::string> encode_hash(std::string_view text) { return percent_encode(text, in_fragment_set); }

// ---------------------------------------------------------------------------------------------
// Component compilation.

bool is_modifier(const Token& t) {
    return t.type == TokenType::OtherModifier || t.type == TokenType::Asterisk;
}

Result<UrlPattern::CompiledComponent> compile_component(std::string_view text, Encoder encode,
                                                        std::optional<char> delimiter) {
    auto tokens = tokenize(text, TokenizePolicy::Strict);
    if (!tokens) return fail(tokens.error());

    UrlPattern::CompiledComponent out;
    out.text = std::string(text);
    out.delimiter = delimiter;
    std::string pending;
    // The transparent comparator lets lookups use the token's string without building a new key.
    std::set<std::string, std::less<>> names;
    // Encoding happens per run of literal text, so escaped characters are encoded like plain ones:
    // "\\*" in a path becomes a literal "*".
    auto flush = [&]() -> Result<void> {
        if (pending.empty()) return {};
        auto encoded = encode(pending);
        if (!encoded) return fail(encoded.error());
        pending.clear();
        // Adjacent literals merge so that matching compares whole runs.
        if (!out.parts.empty() && out.parts.back().kind == UrlPattern::Part::Kind::Literal)
            out.parts.back().text += *encoded;
        else
            out.parts.push_back({UrlPattern::Part::Kind::Literal, std::move(*encoded)});
        return {};
    };
    const auto& list = *tokens;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Token& t = list[i];
        switch (t.type) {
        case TokenType::Char:
        case TokenType::EscapedChar:
            pending += t.value;
            break;
        case TokenType::Name:
        case TokenType::Asterisk: {
            if (auto r = flush(); !r) return fail(r.error());
            // A Name or Asterisk cannot be the last token because End follows it, so i + 1 is in
            // range.
            const Token& next = list[i + 1]; // the End token is always last
            if (is_modifier(next))
                return fail("modifier \"" + next.value + "\" is not supported");
            // A "(...)" right after a name or star would be that group's custom expression, which
            // compiles to nothing here.
            if (next.type == TokenType::Regexp)
                return fail("regular-expression groups are not supported");
            if (t.type == TokenType::Name) {
                if (!names.insert(t.value).second)
                    return fail("group name \"" + t.value + "\" is used twice");
                out.parts.push_back({UrlPattern::Part::Kind::Segment, t.value});
            } else {
                out.parts.push_back({UrlPattern::Part::Kind::Wildcard, {}});
            }
            break;
        }
        case TokenType::Regexp:
            return fail("regular-expression groups are not supported");
        case TokenType::Open:
        case TokenType::Close:
            return fail("\"{...}\" groups are not supported");
        case TokenType::OtherModifier:
            return fail("\"" + t.value + "\" must be escaped");
        case TokenType::InvalidChar:
            return fail("invalid character \"" + t.value + "\"");
        case TokenType::End:
            if (auto r = flush(); !r) return fail(r.error());
            break;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Splitting a constructor string into components, after the standard's state machine.

struct SpecialScheme {
    std::string_view scheme;
    std::optional<std::uint16_t> default_port;
};
constexpr std::array<SpecialScheme, 6> kSpecialSchemes = {{
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
}};

using ComponentStrings = std::array<std::optional<std::string>, UrlPattern::kComponentCount>;

// Walks the lenient token list with one state per URL component. start_ marks the token where the
// current component began; change_state slices the raw input from there up to the current token
// into result_. run resets increment_ to 1 each iteration, and change_state and rewind set it to
// 0, so the token they left index_ on is read next. Components never reached stay empty optionals.
class ConstructorStringParser {
public:
    ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
        : input_(input), tokens_(std::move(tokens)) {}

    Result<ComponentStrings> run() {
        while (index_ < tokens_.size()) {
            increment_ = 1;
            const Token& token = tokens_[index_];
            if (token.type == TokenType::End) {
                // Reaching End in Init means no syntax ":" was found. The string is re-read as a
                // hash, search or pathname; Protocol stays unset, and parse then fails with "no
                // protocol".
                if (state_ == State::Init) {
                    // No protocol: the whole string is relative to a base, which we never have.
                    rewind();
                    if (is_char(index_, '#')) change_state(State::Hash, 1);
                    else if (is_search_prefix()) change_state(State::Search, 1);
                    else change_state(State::Pathname, 0);
                    index_ += increment_;
                    continue;
                }
                if (state_ == State::Authority) {
                    rewind_and_set(State::Hostname);
                    index_ += increment_;
                    continue;
                }
                change_state(State::Done, 0);
                break;
            }
            // Tokens inside "{...}" never change state; they stay part of the current component's
            // text.
            if (group_depth_ > 0) {
                if (token.type == TokenType::Close) --group_depth_;
                index_ += increment_;
                continue;
            }
            if (token.type == TokenType::Open) {
                ++group_depth_;
                index_ += increment_;
                continue;
            }
            if (auto r = step(); !r) return fail(r.error());
            index_ += increment_;
        }
        if (result_[index_of(Component::Hostname)] && !result_[index_of(Component::Port)])
            result_[index_of(Component::Port)] = std::string();
        return result_;
    }

private:
    enum class State : std::uint8_t {
        Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done
    };

    // Init, Authority and Done collect no component, so leaving them stores nothing.
    static std::optional<Component> component_of(State s) {
        switch (s) {
        case State::Protocol: return Component::Protocol;
        case State::Username: return Component::Username;
        case State::Password: return Component::Password;
        case State::Hostname: return Component::Hostname;
        case State::Port: return Component::Port;
        case State::Pathname: return Component::Pathname;
        case State::Search: return Component::Search;
        case State::Hash: return Component::Hash;
        default: return std::nullopt;
        }
    }

    static bool one_of(State s, std::initializer_list<State> states) {
        return std::find(states.begin(), states.end(), s) != states.end();
    }

    Result<void> step() {
        switch (state_) {
        case State::Init:
            // The first syntax ":" ends the scheme. Rewinding to the start makes the Protocol
            // state re-read the same tokens up to that colon.
            if (is_char(index_, ':')) rewind_and_set(State::Protocol);
            break;
        case State::Protocol:
            if (is_char(index_, ':')) {
                if (auto r = compute_protocol_is_special(); !r) return r;
                State next = State::Pathname;
                std::size_t skip = 1;
                // "//" after the scheme leads to the authority and is skipped with the colon. A
                // special scheme goes to the authority even without it, skipping only the colon.
                if (is_char(index_ + 1, '/') && is_char(index_ + 2, '/')) {
                    next = State::Authority;
                    skip = 3;
                } else if (protocol_is_special_) {
                    next = State::Authority;
                }
                change_state(next, skip);
            }
            break;
        case State::Authority:
            // Looks ahead for "@" before the authority ends; either branch rewinds, so the
            // authority tokens are read a second time as username or hostname.
            if (is_char(index_, '@')) rewind_and_set(State::Username);
            else if (is_char(index_, '/') || is_search_prefix() || is_char(index_, '#'))
                rewind_and_set(State::Hostname);
            break;
        case State::Username:
            if (is_char(index_, ':')) change_state(State::Password, 1);
            else if (is_char(index_, '@')) change_state(State::Hostname, 1);
            break;
        case State::Password:
            if (is_char(index_, '@')) change_state(State::Hostname, 1);
            break;
        case State::Hostname:
            // ipv6_depth_ keeps a ":" inside brackets from starting the port: "[::1]:8080" gives
            // hostname "[::1]" and port "8080".
            if (is_char(index_, '[')) ++ipv6_depth_;
            else if (is_char(index_, ']')) --ipv6_depth_;
            else if (is_char(index_, ':') && ipv6_depth_ == 0) change_state(State::Port, 1);
            else if (is_char(index_, '/')) change_state(State::Pathname, 0);
            else if (is_search_prefix()) change_state(State::Search, 1);
            else if (is_char(index_, '#')) change_state(State::Hash, 1);
            break;
        case State::Port:
            if (is_char(index_, '/')) change_state(State::Pathname, 0);
            else if (is_search_prefix()) change_state(State::Search, 1);
            else if (is_char(index_, '#')) change_state(State::Hash, 1);
            break;
        case State::Pathname:
            if (is_search_prefix()) change_state(State::Search, 1);
            else if (is_char(index_, '#')) change_state(State::Hash, 1);
            break;
        case State::Search:
            if (is_char(index_, '#')) change_state(State::Hash, 1);
            break;
        case State::Hash:
        case State::Done:
            break;
        }
        return {};
    }

    // An index past the end yields the End token, so checks such as index_ + 2 for "//" need no
    // bounds test of their own.
    const Token& safe_token(std::size_t i) const {
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }

    // A syntax character only counts where it is not part of a pattern token.
    bool is_char(std::size_t i, char value) const {
        // A Name, Regexp, Asterisk or modifier token never counts, so the colon of ":id" is not
        // taken as a port or scheme separator.
        const Token& t = safe_token(i);
        if (t.value.size() != 1 || t.value[0] != value) return false;
        return t.type == TokenType::Char || t.type == TokenType::EscapedChar ||
               t.type == TokenType::InvalidChar;
    }

    // "?" after a group or wildcard is its modifier, not the start of the search.
    bool is_search_prefix() const {
        // An escaped "\\?" also counts as the search prefix here, since EscapedChar tokens are
        // accepted by is_char.
        if (is_char(index_, '?')) return true;
        // A "?" is tokenized as a modifier; it starts the search unless it directly follows a
        // group, name or star. "/a?x" starts a search, "/:id?" does not.
        if (tokens_[index_].value != "?") return false;
        if (index_ == 0) return true;
        const TokenType previous = safe_token(index_ - 1).type;
        return !(previous == TokenType::Name || previous == TokenType::Regexp ||
                 previous == TokenType::Close || previous == TokenType::Asterisk);
    }

    // Keeps the raw input, escapes and group syntax included, because compile_component tokenizes
    // each component again.
    std::string component_string() const {
        const std::size_t begin = tokens_[start_].index;
        const std::size_t end = safe_token(index_).index;
        return std::string(input_.substr(begin, end - begin));
    }

    // Compiles the scheme text read so far and tests it against each special scheme, so a pattern
    // like "http*" matches "http" and "https" and counts as special.
    Result<void> compute_protocol_is_special() {
        auto protocol = compile_component(component_string(), encode_protocol, std::nullopt);
        if (!protocol) return fail("protocol: " + protocol.error());
        protocol_is_special_ = std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(),
                                           [&](const SpecialScheme& s) {
                                               return protocol->matches(s.scheme);
                                           });
        return {};
    }

    void change_state(State next, std::size_t skip) {
        if (auto c = component_of(state_)) result_[index_of(*c)] = component_string();
        if (state_ != State::Init && next != State::Done) {
            auto& hostname = result_[index_of(Component::Hostname)];
            auto& pathname = result_[index_of(Component::Pathname)];
            auto& search = result_[index_of(Component::Search)];
            if (one_of(state_, {State::Protocol, State::Authority, State::Username, State::Password}) &&
                one_of(next, {State::Port, State::Pathname, State::Search, State::Hash}) && !hostname)
                hostname = std::string();
            if (one_of(state_, {State::Protocol, State::Authority, State::Username, State::Password,
                                State::Hostname, State::Port}) &&
                one_of(next, {State::Search, State::Hash}) && !pathname)
                pathname = protocol_is_special_ ? "/" : "";
            if (one_of(state_, {State::Protocol, State::Authority, State::Username, State::Password,
                                State::Hostname, State::Port, State::Pathname}) &&
                next == State::Hash && !search)
                search = std::string();
        }
        state_ = next;
        index_ += skip;
        start_ = index_;
        increment_ = 0;
    }

    // Puts index_ back on the first token of the current component; with increment_ at 0, the next
    // iteration re-reads that token.
    void rewind() {
        index_ = start_;
        increment_ = 0;
    }

    void rewind_and_set(State s) {
        rewind();
        state_ = s;
    }

    // Views the caller's string, so the parser must not outlive the string passed to
    // UrlPattern::parse.
    std::string_view input_;
    std::vector<Token> tokens_;
    ComponentStrings result_;
    State state_ = State::Init;
    std::size_t index_ = 0;
    std::size_t start_ = 0;
    std::size_t increment_ = 1;
    int group_depth_ = 0;
    int ipv6_depth_ = 0;
    bool protocol_is_special_ = false;
};

// Accepts three ways of writing a leading bracket: bare, inside braces, or escaped.
bool is_ipv6_pattern(std::string_view hostname) {
    return hostname.starts_with("[") || hostname.starts_with("{[") || hostname.starts_with("\\[");
}

// ---------------------------------------------------------------------------------------------
// UTF-8 for globs: invalid bytes map above the Unicode range, one character each.

std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Checks the index itself, so a truncated sequence at the end is treated as invalid rather
    // than read past the view.
    auto cont = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b0 = byte(i);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        if (b0 >= 0xC2 && b0 <= 0xDF && cont(i + 1)) {
            out.push_back(((b0 & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu));
            i += 2;
            continue;
        }
        if (b0 >= 0xE0 && b0 <= 0xEF && cont(i + 1) && cont(i + 2)) {
            const unsigned char b1 = byte(i + 1);
            const bool ok = (b0 == 0xE0) ? b1 >= 0xA0 : (b0 == 0xED) ? b1 <= 0x9F : true;
            if (ok) {
                out.push_back(((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu));
                i += 3;
                continue;
            }
        }
        if (b0 >= 0xF0 && b0 <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            const unsigned char b1 = byte(i + 1);
            const bool ok = (b0 == 0xF0) ? b1 >= 0x90 : (b0 == 0xF4) ? b1 <= 0x8F : true;
            if (ok) {
                out.push_back(((b0 & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) |
                              ((byte(i + 2) & 0x3Fu) << 6) | (byte(i + 3) & 0x3Fu));
                i += 4;
                continue;
            }
        }
        out.push_back(0x110000u + b0);
        ++i;
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// UrlPattern

bool UrlPattern::CompiledComponent::matches(std::string_view value) const {
    // Positions reachable after each part; linear per part, so no pattern can make this blow up.
    const std::size_t n = value.size();
    // reach[p] is set when the parts processed so far can consume exactly value[0, p). With
    // Literal "/a/" then Segment and delimiter "/", "/a/xy" reaches {3} and then {4, 5}, so it
    // matches; "/a/x/y" stops at the second "/" and fails.
    std::vector<char> reach(n + 1, 0), next(n + 1, 0);
    reach[0] = 1;
    for (const Part& part : parts) {
        std::fill(next.begin(), next.end(), 0);
        switch (part.kind) {
        case Part::Kind::Literal:
            // Writing the bound as p + size <= n avoids an unsigned underflow when the literal is
            // longer than the value.
            for (std::size_t p = 0; p + part.text.size() <= n; ++p)
                if (reach[p] && value.compare(p, part.text.size(), part.text) == 0)
                    next[p + part.text.size()] = 1;
            break;
        // Once any position is reachable, every later one is too, which lets a wildcard consume
        // zero or more characters.
        case Part::Kind::Wildcard: {
            bool any = false;
            for (std::size_t p = 0; p <= n; ++p) {
                any = any || reach[p];
                next[p] = any;
            }
            break;
        }
        case Part::Kind::Segment: {
            // One or more characters, none of them the delimiter.
            bool open = false;
            // Starting at p = 1 means a segment must take at least one character; a delimiter
            // closes the run, and it stays closed until a new reachable start.
            for (std::size_t p = 1; p <= n; ++p) {
                open = (open || reach[p - 1]) && !(delimiter && value[p - 1] == *delimiter);
                next[p] = open;
            }
            break;
        }
        }
        reach.swap(next);
    }
    // A component with no parts, such as an empty port, matches only the empty string.
    return reach[n] != 0;
}

// Tokenizes leniently, splits the string into components, fills unreached ones with "*", clears a
// default port, then compiles protocol first. Whether the protocol can match a special scheme
// picks the pathname encoder and delimiter; the hostname encoder depends on a leading bracket.
Result<UrlPattern> UrlPattern::parse(std::string_view constructor_string) {
    auto error = [&](const std::string& reason) {
        return fail("invalid URL pattern \"" + std::string(constructor_string) + "\": " + reason);
    };
    auto tokens = tokenize(constructor_string, TokenizePolicy::Lenient);
    if (!tokens) return error(tokens.error());
    ConstructorStringParser parser(constructor_string, std::move(*tokens));
    auto strings = parser.run();
    if (!strings) return error(strings.error());
    if (!(*strings)[index_of(Component::Protocol)]) return error("no protocol");

    std::array<std::string, kComponentCount> text;
    for (std::size_t i = 0; i < kComponentCount; ++i) text[i] = (*strings)[i].value_or("*");

    // The URL drops a scheme's default port, so a pattern naming it must expect none.
    const std::string scheme = ascii_lowercase(text[index_of(Component::Protocol)]);
    for (const auto& special : kSpecialSchemes)
        if (special.scheme == scheme && special.default_port &&
            text[index_of(Component::Port)] == std::to_string(*special.default_port))
            text[index_of(Component::Port)].clear();

    UrlPattern pattern;
    pattern.source_ = std::string(constructor_string);
    auto compile = [&](Component c, Encoder encode, std::optional<char> delimiter) -> Result<void> {
        auto compiled = compile_component(text[index_of(c)], encode, delimiter);
        if (!compiled) return fail(std::string(kComponentNames[index_of(c)]) + ": " + compiled.error());
        pattern.components_[index_of(c)] = std::move(*compiled);
        return {};
    };
    if (auto r = compile(Component::Protocol, encode_protocol, std::nullopt); !r) return error(r.error());
    const auto& protocol = pattern.components_[index_of(Component::Protocol)];
    const bool special = std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(),
                                     [&](const SpecialScheme& s) { return protocol.matches(s.scheme); });
    const bool ipv6 = is_ipv6_pattern(text[index_of(Component::Hostname)]);

    // Every component is compiled even after a failure; the first failure in component order is
    // reported.
    const Result<void> results[] = {
        compile(Component::Username, encode_userinfo, std::nullopt),
        compile(Component::Password, encode_userinfo, std::nullopt),
        compile(Component::Hostname, ipv6 ? encode_ipv6_hostname : encode_hostname, '.'),
        compile(Component::Port, encode_port, std::nullopt),
        special ? compile(Component::Pathname, encode_path, '/')
                : compile(Component::Pathname, encode_opaque_path, std::nullopt),
        compile(Component::Search, encode_search, std::nullopt),
        compile(Component::Hash, encode_hash, std::nullopt),
    };
    for (const auto& r : results)
        if (!r) return error(r.error());
    return pattern;
}

// Each URL component is compared with the compiled component at the same index, and all eight must
// match. A missing host, port, query or fragment compares as the empty string, so a "*" component
// still accepts it but a literal one does not.
bool UrlPattern::matches(const platform::Url& url) const {
    const std::string hostname = url.host() ? url.host()->serialize() : std::string();
    const std::string port = url.port() ? std::to_string(*url.port()) : std::string();
    const std::string path = url.path();
    const std::array<std::string_view, kComponentCount> values = {
        url.scheme(), url.username(), url.password(), hostname, port, path,
        url.query() ? std::string_view(*url.query()) : std::string_view(),
        url.fragment() ? std::string_view(*url.fragment()) : std::string_view(),
    };
    for (std::size_t i = 0; i < kComponentCount; ++i)
        if (!components_[i].matches(values[i])) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Glob

Result<Glob> Glob::parse(std::string_view pattern) {
    // Reads the pattern as code points: "*" (a run counts as one), "?", a backslash escape, and
    // "[...]" sets with "!" or "^" negation and "a-b" ranges; anything else is a literal. A
    // trailing backslash, an unclosed set or a backwards range fails the whole glob.
    auto error = [&](const std::string& reason) {
        return fail("invalid glob \"" + std::string(pattern) + "\": " + reason);
    };
    const std::vector<char32_t> cps = decode_utf8(pattern);
    Glob glob;
    glob.source_ = std::string(pattern);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        Element e;
        switch (cps[i]) {
        case U'*':
            // "**" compiles to a single AnySequence, which matches exactly what one star does and
            // keeps the element list short.
            if (!glob.elements_.empty() && glob.elements_.back().kind == Element::Kind::AnySequence)
                continue;
            e.kind = Element::Kind::AnySequence;
            break;
        case U'?':
            e.kind = Element::Kind::AnyOne;
            break;
        case U'\\':
            if (i + 1 == cps.size()) return error("\"\\\" escapes nothing");
            // The escaped code point is kept as the element's character, so "\\*" matches only a
            // star.
            e.character = cps[++i];
            break;
        case U'[': {
            e.kind = Element::Kind::Set;
            std::size_t j = i + 1;
            if (j < cps.size() && (cps[j] == U'!' || cps[j] == U'^')) {
                e.negated = true;
                ++j;
            }
            // A "]" directly after "[" or "[!" is a member, not the end: "[]a]" matches "]" or
            // "a".
            bool first = true;
            for (;; first = false) {
                if (j >= cps.size()) return error("\"[\" is not closed");
                if (cps[j] == U']' && !first) break;
                char32_t lo = cps[j];
                // A backslash inside a set takes the next code point as a member, so "[\\]]"
                // matches "]".
                if (lo == U'\\') {
                    if (++j >= cps.size()) return error("\"[\" is not closed");
                    lo = cps[j];
                }
                char32_t hi = lo;
                // "-" forms a range only when something other than "]" follows; "[a-]" has the
                // members "a" and "-".
                if (j + 2 < cps.size() && cps[j + 1] == U'-' && cps[j + 2] != U']') {
                    hi = cps[j + 2];
                    if (hi < lo) return error("range in \"[...]\" runs backwards");
                    j += 2;
                }
                e.ranges.emplace_back(lo, hi);
                ++j;
            }
            // Leaves i on the closing "]", which the outer loop's increment then steps past.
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

bool Glob::matches(std::string_view label) const {
    // Uses the same position-set scan as URL components, over code points: AnySequence spreads
    // reachability forward, and every other element consumes exactly one code point. "win-?"
    // matches "win-1" but not "win-12", because the whole label must be consumed.
    const std::vector<char32_t> text = decode_utf8(label);
    const std::size_t n = text.size();
    std::vector<char> reach(n + 1, 0), next(n + 1, 0);
    reach[0] = 1;
    for (const Element& e : elements_) {
        std::fill(next.begin(), next.end(), 0);
        if (e.kind == Element::Kind::AnySequence) {
            bool any = false;
            for (std::size_t p = 0; p <= n; ++p) {
                any = any || reach[p];
                next[p] = any;
            }
        } else {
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
                    ok = in != e.negated;
                }
                if (ok) next[p + 1] = 1;
            }
        }
        reach.swap(next);
    }
    return reach[n] != 0;
}

// ---------------------------------------------------------------------------------------------
// Grants

bool GrantContext::matches(const CallOrigin& origin) const {
    // A local context accepts only local origins; a remote one needs the origin's URL to match its
    // pattern.
    if (is_local()) return origin.is_local();
    // An origin that offers no remote URL fails every remote context.
    const platform::Url* url = origin.remote_url();
    return url != nullptr && remote_->matches(*url);
}

namespace {

// App commands keep their bare name; plugin commands become the prefix, the manifest key, "|" and
// the command, which split_plugin_command takes apart again.
std::string full_command_name(std::string_view manifest_key, std::string_view command) {
    if (manifest_key == kAppManifestKey) return std::string(command);
    return std::string(kPluginPrefix) + std::string(manifest_key) + "|" + std::string(command);
}

struct ResolvedPermission {
    // Points at the map's own key, so it stays valid as long as the manifest map does.
    std::string_view manifest_key;
    const Permission* permission;
};

// Resolves a reference to the permissions it stands for, expanding sets (and sets within sets).
Result<void> expand_reference(const ManifestMap& manifests, std::string_view reference,
                              std::string_view current_key, std::vector<std::string>& open_sets,
                              std::vector<ResolvedPermission>& out) {
    // The last ":" separates manifest key from id; without one the current manifest is used.
    // "fs:read" names "read" in manifest "fs". Lookup order is the default set (when the manifest
    // has one), then permissions, then sets, so a permission wins over a set with the same id.
    const std::size_t colon = reference.rfind(':');
    const std::string_view key = colon == std::string_view::npos ? current_key : reference.substr(0, colon);
    const std::string_view id = colon == std::string_view::npos ? reference : reference.substr(colon + 1);
    const auto manifest = manifests.find(key);
    if (manifest == manifests.end())
        return fail("unknown manifest \"" + std::string(key) + "\" in \"" + std::string(reference) + "\"");
    const PermissionManifest& m = manifest->second;

    const PermissionSet* set = nullptr;
    if (id == "default" && m.default_set) {
        set = &*m.default_set;
    } else if (auto p = m.permissions.find(id); p != m.permissions.end()) {
        out.push_back({manifest->first, &p->second});
        return {};
    } else if (auto s = m.permission_sets.find(id); s != m.permission_sets.end()) {
        set = &s->second;
    } else {
        return fail("unknown permission \"" + std::string(id) + "\" in manifest \"" +
                    std::string(key) + "\"");
    }

    // open_sets holds the chain of sets being expanded, so meeting one already on it means a
    // cycle. It is popped afterwards, so a set reached twice through different branches is allowed
    // and its permissions are added twice.
    std::string qualified = std::string(key) + ":" + std::string(id);
    if (std::find(open_sets.begin(), open_sets.end(), qualified) != open_sets.end())
        return fail("permission set \"" + qualified + "\" contains itself");
    open_sets.push_back(std::move(qualified));
    for (const std::string& entry : set->permissions)
        if (auto r = expand_reference(manifests, entry, manifest->first, open_sets, out); !r) return r;
    open_sets.pop_back();
    return {};
}

Result<std::vector<Glob>> parse_globs(const std::vector<std::string>& patterns) {
    std::vector<Glob> out;
    out.reserve(patterns.size());
    for (const std::string& p : patterns) {
        auto glob = Glob::parse(p);
        if (!glob) return fail(glob.error());
        out.push_back(std::move(*glob));
    }
    return out;
}

} // namespace

Result<AccessGrants> resolve_capabilities(const ManifestMap& manifests,
                                          std::span<const Capability> capabilities) {
    AccessGrants grants;
    // Records whether the app has its own manifest; decide checks local calls to app commands only
    // when it does.
    grants.app_commands_checked = manifests.contains(kAppManifestKey);
    // Scope ids start at 1 and grow with each scoped permission met across all capabilities, so
    // one permission reached twice gets two ids.
    std::uint64_t next_scope_id = 1;

    for (const Capability& cap : capabilities) {
        auto error = [&](const std::string& reason) {
            return fail("capability \"" + cap.identifier + "\": " + reason);
        };
        auto windows = parse_globs(cap.windows);
        if (!windows) return error(windows.error());
        auto webviews = parse_globs(cap.webviews);
        if (!webviews) return error(webviews.error());
        // A capability must name at least one window or web-view glob and, below, at least one
        // context; otherwise it is refused, not ignored.
        if (windows->empty() && webviews->empty()) return error("names no window or web view");

        std::vector<GrantContext> contexts;
        if (cap.local) contexts.push_back(GrantContext::local());
        for (const std::string& url : cap.remote_urls) {
            auto pattern = UrlPattern::parse(url);
            if (!pattern) return error(pattern.error());
            contexts.push_back(GrantContext::remote(std::move(*pattern)));
        }
        if (contexts.empty()) return error("grants no context");

        for (const std::string& reference : cap.permissions) {
            std::vector<ResolvedPermission> resolved;
            std::vector<std::string> open_sets;
            // A top-level reference without a colon resolves in the app manifest.
            if (auto r = expand_reference(manifests, reference, kAppManifestKey, open_sets, resolved); !r)
                return error(r.error());
            for (const auto& [key, permission] : resolved) {
                // A permission limited to other platforms is skipped, not reported as an error.
                if (permission->platforms &&
                    std::find(permission->platforms->begin(), permission->platforms->end(),
                              kCurrentPlatform) == permission->platforms->end())
                    continue;
                std::optional<std::uint64_t> scope_id;
                if (permission->scope) {
                    scope_id = next_scope_id++;
                    grants.scopes.emplace(*scope_id, *permission->scope);
                }
                // Adds one grant per command per context; each grant carries the capability's
                // window and web-view globs and the permission's scope id.
                auto add = [&](auto& table, const std::vector<std::string>& commands) {
                    for (const std::string& command : commands) {
                        auto& list = table[full_command_name(key, command)];
                        for (const GrantContext& context : contexts)
                            list.push_back(Grant{context, *windows, *webviews, scope_id});
                    }
                };
                add(grants.allowed, permission->commands_allowed);
                add(grants.denied, permission->commands_denied);
            }
        }
    }
    return grants;
}

// ---------------------------------------------------------------------------------------------
// Classifying and deciding

CallOrigin classify_call_origin(const platform::Url& page_url, const LocalOriginRules& rules) {
    // Three rules make a call local: an http(s) host equal to the lowercased embedded frontend
    // host; the same origin as the app address; or an http(s) host of "<protocol>.localhost" for a
    // registered URI scheme protocol, e.g. "asset.localhost" for protocol "Asset". Anything else
    // is remote and keeps the page URL.
    const bool http_like = page_url.scheme() == "http" || page_url.scheme() == "https";
    const std::string host = page_url.host() ? page_url.host()->serialize() : std::string();

    if (http_like && rules.embedded_frontend_host && !host.empty() &&
        host == ascii_lowercase(*rules.embedded_frontend_host))
        return CallOrigin::local();
    if (rules.app_address && page_url.origin().same_origin_with(rules.app_address->origin()))
        return CallOrigin::local();
    if (http_like && !host.empty())
        for (const std::string& protocol : rules.uri_scheme_protocols)
            if (host == ascii_lowercase(protocol) + ".localhost") return CallOrigin::local();
    return CallOrigin::remote(page_url);
}

std::optional<std::vector<const Grant*>> resolve_access(const AccessGrants& grants,
                                                        std::string_view command,
                                                        std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const CallOrigin& origin) {
    // Denial wins: any denied grant whose context matches refuses the call, whatever the window or
    // web-view label.
    if (auto denied = grants.denied.find(command); denied != grants.denied.end())
        for (const Grant& grant : denied->second)
            if (grant.context.matches(origin)) return std::nullopt;

    const auto allowed = grants.allowed.find(command);
    if (allowed == grants.allowed.end()) return std::nullopt;
    std::vector<const Grant*> matching;
    for (const Grant& grant : allowed->second) {
        if (!grant.context.matches(origin)) continue;
        auto label_matches = [](const std::vector<Glob>& globs, std::string_view label) {
            return std::any_of(globs.begin(), globs.end(),
                               [&](const Glob& g) { return g.matches(label); });
        };
        // One matching label is enough; a grant applies when either the web-view or the window
        // label matches its globs.
        if (label_matches(grant.webviews, webview_label) || label_matches(grant.windows, window_label))
            matching.push_back(&grant);
    }
    // nullopt means refused; otherwise the list is non-empty and points into grants.allowed, valid
    // while grants is unchanged.
    if (matching.empty()) return std::nullopt;
    return matching;
}

std::optional<PluginCommand> split_plugin_command(std::string_view full_name) {
    if (!full_name.starts_with(kPluginPrefix)) return std::nullopt;
    const std::string_view rest = full_name.substr(kPluginPrefix.size());
    const std::size_t bar = rest.find('|');
    // Without "|" the whole remainder is the service and the command is empty.
    if (bar == std::string_view::npos) return PluginCommand{rest, {}};
    return PluginCommand{rest.substr(0, bar), rest.substr(bar + 1)};
}

AccessDecision decide(const AccessGrants& grants, std::string_view command,
                      std::string_view window_label, std::string_view webview_label,
                      const CallOrigin& origin) {
    const auto plugin = split_plugin_command(command);
    // Plugin commands and remote callers are always checked; local calls to app commands are
    // checked only when an app manifest exists, and otherwise pass with no admitted grants.
    const bool checked = plugin.has_value() || grants.app_commands_checked || !origin.is_local();
    std::vector<const Grant*> admitted;
    if (checked) {
        auto matching = resolve_access(grants, command, window_label, webview_label, origin);
        if (!matching) return Refuse{not_allowed_text(command)};
        admitted = std::move(*matching);
    }
    if (!plugin) return ToAppDispatcher{std::move(admitted)};
    return ToPluginService{std::string(plugin->service), std::string(plugin->command),
                           std::move(admitted)};
}

// The refusal message decide returns, built from the full command name including any plugin
// prefix.
std::string not_allowed_text(std::string_view full_name) {
    return "Command " + std::string(full_name) + " not allowed by ACL";
}

std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::string plugin_not_found_text(std::string_view service) {
    return "plugin " + std::string(service) + " not found";
}

} // namespace shell
