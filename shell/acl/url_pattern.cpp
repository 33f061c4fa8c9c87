// URL patterns after the URL Pattern standard, as far as the grants use them.
#include "shell/acl/url_pattern.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace shell {

namespace {

// ---------------------------------------------------------------------------------------------
// Pattern tokenizer. The constructor string is split with the lenient policy (so that ":" after a
// scheme is an ordinary character); each component pattern is then read with the strict one.

enum class TokenType : std::uint8_t {
    // The kinds follow the URL Pattern standard's tokenizer; InvalidChar appears only under the
    // lenient policy.
    Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar
};

// The start offset lets the constructor-string parser cut components from the original text
// instead of rebuilding them from token values.
struct Token {
    TokenType type;
    std::size_t index; // where the token starts in the input
    std::string value;
};

enum class TokenizePolicy : std::uint8_t { Strict, Lenient };

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Group names are ASCII identifiers; a digit cannot start one, so ":3000" stays a port separator.
bool is_name_start(char c) { return is_ascii_alpha(c) || c == '_' || c == '$'; }
bool is_name_part(char c) { return is_name_start(c) || is_ascii_digit(c); }

// A single End token always closes the list, so a lookahead of one past any earlier token stays in
// bounds.
Result<std::vector<Token>> tokenize(std::string_view in, TokenizePolicy policy) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    auto push = [&](TokenType type, std::size_t at, std::string value) {
        tokens.push_back(Token{type, at, std::move(value)});
    };
    // In lenient mode a character that cannot start its token stands for itself.
    auto invalid = [&](std::string reason) -> Result<void> {
        // In strict mode the error position is the character's offset in the component text.
        if (policy == TokenizePolicy::Strict)
            return fail(reason + " at position " + std::to_string(i));
        // A lenient InvalidChar consumes exactly one character, so the same character cannot be
        // looked at again and the loop makes progress.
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
            // A backslash at the very end escapes nothing: it is an error when strict, and a lone
            // InvalidChar when lenient.
            if (i + 1 == in.size()) {
                if (auto r = invalid("\"\\\" escapes nothing"); !r) return fail(r.error());
                break;
            }
            // The escaped token keeps only the following character, so "\:" reaches later stages
            // as a plain ":".
            push(TokenType::EscapedChar, i, std::string(1, in[i + 1]));
            i += 2;
            break;
        // ":" starts a group name only when a name-start character follows. In "https:" the colon
        // becomes InvalidChar under the lenient policy, which the splitter treats as an ordinary
        // character.
        case ':': {
            std::size_t end = i + 1;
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
        // A regular-expression group is found by counting parentheses; a backslash skips the next
        // character, so "\)" does not close the group.
        case '(': {
            int depth = 1;
            std::size_t j = i + 1;
            bool closed = false;
            while (j < in.size()) {
                if (in[j] == '\\') {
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
            // An unclosed group and "()" are handled alike: an error when strict, and a literal
            // "(" when lenient.
            if (!closed || j == i + 1) {
                if (auto r = invalid("unterminated or empty \"(\" group"); !r) return fail(r.error());
                break;
            }
            // The value is the text inside the parentheses, without them.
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
    // The End token sits at the input length, so a component running to the end of the string is
    // cut up to there.
    push(TokenType::End, in.size(), "");
    return tokens;
}

// ---------------------------------------------------------------------------------------------
// Literal canonicalisation, so that literal text compares with what the URL parser produces.

using Component = UrlPattern::Component;

// Names are indexed by the component's enum value, so their order has to follow the enum; they
// only prefix error messages.
constexpr std::array<std::string_view, UrlPattern::kComponentCount> kComponentNames = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};

std::size_t index_of(Component c) { return static_cast<std::size_t>(c); }

// Besides the C0 controls, this also takes in DEL and every byte above it, so all non-ASCII bytes
// are percent-encoded byte by byte.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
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

// Schemes are restricted to letters, digits, "+", "-" and ".", then lowercased to compare with the
// parsed URL's scheme.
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
    // Control bytes, DEL and the listed delimiters may not appear in a host name.
    return c <= 0x1F || c == 0x7F || kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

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

// A bracketed host keeps only hex digits, brackets and colons, and is lowercased so that hex
// letters compare in one case.
Result<std::string> encode_ipv6_hostname(std::string_view text) {
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':')
            return fail(std::string("\"") + c + "\" cannot appear in an IPv6 address");
    return ascii_lowercase(text);
}

// Leading zeros drop out when the value is reprinted, so "0080" compiles to "80". The check after
// each digit stops at the first value above 65535.
Result<std::string> encode_port(std::string_view text) {
    std::uint32_t value = 0;
    for (char c : text) {
        if (!is_ascii_digit(c)) return fail(std::string("\"") + c + "\" cannot appear in a port");
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return fail("port out of range");
    }
    return std::to_string(value);
}

// Special schemes use the path set, while other schemes keep an opaque path that only encodes
// control and non-ASCII bytes.
Result<std::string> encode_path(std::string_view text) { return percent_encode(text, in_path_set); }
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

// Literal text is collected until a group or wildcard and then encoded as one run. For example,
// pathname "/api/:id" compiles to the literal "/api/" and a segment named "id".
Result<UrlPattern::CompiledComponent> compile_component(std::string_view text, Encoder encode,
                                                        std::optional<char> delimiter) {
    auto tokens = tokenize(text, TokenizePolicy::Strict);
    if (!tokens) return fail(tokens.error());

    UrlPattern::CompiledComponent out;
    out.text = std::string(text);
    out.delimiter = delimiter;
    std::string pending;
    // Group names must be unique within one component, though another component may reuse a name.
    std::set<std::string, std::less<>> names;
    auto flush = [&]() -> Result<void> {
        if (pending.empty()) return {};
        // Only literal text is encoded, so a "*" or ":name" never runs through the component's
        // character checks.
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
            // Modifiers and regular expressions right after a group would change its meaning, so
            // they are rejected here instead of being dropped.
            const Token& next = list[i + 1]; // the End token is always last
            if (is_modifier(next))
                return fail("modifier \"" + next.value + "\" is not supported");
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
            // A bare "+" or "?" is a modifier token; it can only appear literally when escaped.
            return fail("\"" + t.value + "\" must be escaped");
        case TokenType::InvalidChar:
            return fail("invalid character \"" + t.value + "\"");
        case TokenType::End:
            // The End token flushes any trailing literal. An empty component text therefore
            // compiles to no parts and matches only an empty value.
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

// The parser walks the lenient tokens as a state machine, cutting out each component's text
// between start_ and the current index when the state changes. A component whose delimiter never
// appears stays absent.
class ConstructorStringParser {
public:
    ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
        : input_(input), tokens_(std::move(tokens)) {}

    // Each call starts from fresh state, but the object holds no way to reset it, so one parser is
    // meant for one run.
    Result<ComponentStrings> run() {
        while (index_ < tokens_.size()) {
            // The step is reset to one token per round; change_state and rewind set it to zero so
            // the index does not move past a position they have just set.
            increment_ = 1;
            const Token& token = tokens_[index_];
            if (token.type == TokenType::End) {
                // Reaching the end in Init means no ":" was seen, so the string is re-read from
                // its start as a path, search or hash.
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
                // Done saves the last open component and ends the walk.
                change_state(State::Done, 0);
                break;
            }
            // Tokens inside "{...}" never change state, so a "/" or ":" in a group does not split
            // components; compile_component later rejects such groups anyway.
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

    // Each state looks only at the current token and, for the protocol, the next two. Switching
    // state is what closes the current component.
    Result<void> step() {
        switch (state_) {
        case State::Init:
            // The rewind makes the protocol state re-read from the first token, so the protocol
            // text runs from the start up to this colon.
            if (is_char(index_, ':')) rewind_and_set(State::Protocol);
            break;
        case State::Protocol:
            if (is_char(index_, ':')) {
                if (auto r = compute_protocol_is_special(); !r) return r;
                State next = State::Pathname;
                std::size_t skip = 1;
                // "://" moves to the authority and skips three tokens. Otherwise special schemes
                // still go to the authority, as in "https:a.com", and other schemes go straight to
                // the path.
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
            // "@" shows the authority has user information, so it is re-read as username; a path,
            // search or hash delimiter shows it was only a host.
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
            // Colons inside brackets belong to an IPv6 address and do not start the port.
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

    const Token& safe_token(std::size_t i) const {
        // Any index past the end resolves to the End token, so lookahead near the end reads as "no
        // character there".
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }

    // A syntax character only counts where it is not part of a pattern token.
    bool is_char(std::size_t i, char value) const {
        const Token& t = safe_token(i);
        if (t.value.size() != 1 || t.value[0] != value) return false;
        return t.type == TokenType::Char || t.type == TokenType::EscapedChar ||
               t.type == TokenType::InvalidChar;
    }

    // "?" after a group or wildcard is its modifier, not the start of the search.
    bool is_search_prefix() const {
        if (is_char(index_, '?')) return true;
        // A "?" that is not a plain character is a modifier token. At the start of the string, or
        // after anything other than a group, name, regexp or wildcard, it still starts the search.
        if (tokens_[index_].value != "?") return false;
        if (index_ == 0) return true;
        const TokenType previous = safe_token(index_ - 1).type;
        return !(previous == TokenType::Name || previous == TokenType::Regexp ||
                 previous == TokenType::Close || previous == TokenType::Asterisk);
    }

    // The text is cut from the input by token offsets, so escapes and group syntax reach
    // compile_component as written.
    std::string component_string() const {
        const std::size_t begin = tokens_[start_].index;
        const std::size_t end = safe_token(index_).index;
        return std::string(input_.substr(begin, end - begin));
    }

    // The protocol text is compiled as a pattern and tested against each special scheme. A
    // protocol such as "*" or "http*" therefore counts as special too.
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
        // Leaving a state that maps to a component stores that component's text before the state
        // changes.
        if (auto c = component_of(state_)) result_[index_of(*c)] = component_string();
        if (state_ != State::Init && next != State::Done) {
            auto& hostname = result_[index_of(Component::Hostname)];
            auto& pathname = result_[index_of(Component::Pathname)];
            auto& search = result_[index_of(Component::Search)];
            // Going from the protocol or user information straight to port, path, search or hash
            // means no host was written, so the host must be empty instead of "*".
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
        // The next component starts after the skipped delimiter tokens.
        start_ = index_;
        increment_ = 0;
    }

    void rewind() {
        index_ = start_;
        increment_ = 0;
    }

    // The index goes back to the start of the current component, and the new state re-reads the
    // same tokens.
    void rewind_and_set(State s) {
        rewind();
        state_ = s;
    }

    // This view refers to the caller's constructor string, which has to outlive the parser.
    std::string_view input_;
    std::vector<Token> tokens_;
    ComponentStrings result_;
    State state_ = State::Init;
    std::size_t index_ = 0;
    std::size_t start_ = 0;
    std::size_t increment_ = 1;
    // Depth counts nested "{" groups, so only the matching "}" resumes normal splitting.
    int group_depth_ = 0;
    int ipv6_depth_ = 0;
    bool protocol_is_special_ = false;
};

bool is_ipv6_pattern(std::string_view hostname) {
    // An IPv6 host may open with a plain, grouped or escaped bracket, and any of the three selects
    // the IPv6 encoder.
    return hostname.starts_with("[") || hostname.starts_with("{[") || hostname.starts_with("\\[");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// UrlPattern

bool UrlPattern::CompiledComponent::matches(std::string_view value) const {
    // Positions reachable after each part; linear per part, so no pattern can make this blow up.
    const std::size_t n = value.size();
    // This uses the same reachability scheme as the glob matcher, over bytes of the serialized URL
    // component.
    std::vector<char> reach(n + 1, 0), next(n + 1, 0);
    reach[0] = 1;
    for (const Part& part : parts) {
        std::fill(next.begin(), next.end(), 0);
        switch (part.kind) {
        case Part::Kind::Literal:
            // A literal advances only from reachable positions where the whole literal fits and
            // agrees byte for byte.
            for (std::size_t p = 0; p + part.text.size() <= n; ++p)
                if (reach[p] && value.compare(p, part.text.size(), part.text) == 0)
                    next[p + part.text.size()] = 1;
            break;
        // A wildcard reaches every position from the first reachable one to the end, including
        // empty runs.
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
            for (std::size_t p = 1; p <= n; ++p) {
                // A segment run stays open while no delimiter byte is crossed and needs at least
                // one byte. For example, ":sub.example.com" with delimiter "." fails on
                // "a.b.example.com" because the segment cannot cover "a.b".
                open = (open || reach[p - 1]) && !(delimiter && value[p - 1] == *delimiter);
                next[p] = open;
            }
            break;
        }
        }
        reach.swap(next);
    }
    return reach[n] != 0;
}

// Parsing splits the string into component texts, fills defaults, and compiles each component with
// its own encoder and delimiter.
Result<UrlPattern> UrlPattern::parse(std::string_view constructor_string) {
    auto error = [&](const std::string& reason) {
        return fail("invalid URL pattern \"" + std::string(constructor_string) + "\": " + reason);
    };
    auto tokens = tokenize(constructor_string, TokenizePolicy::Lenient);
    if (!tokens) return error(tokens.error());
    ConstructorStringParser parser(constructor_string, std::move(*tokens));
    auto strings = parser.run();
    if (!strings) return error(strings.error());
    // Without a protocol the pattern would be relative, and there is no base URL to resolve it
    // against.
    if (!(*strings)[index_of(Component::Protocol)]) return error("no protocol");

    std::array<std::string, kComponentCount> text;
    // A component the pattern does not mention becomes "*" and matches any value.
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
    // Specialness is decided again on the compiled protocol, with the same test the splitter used,
    // and picks the path encoder and delimiter below.
    const bool special = std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(),
                                     [&](const SpecialScheme& s) { return protocol.matches(s.scheme); });
    const bool ipv6 = is_ipv6_pattern(text[index_of(Component::Hostname)]);

    // Every component is compiled before any error is checked, and the first failure in component
    // order is reported.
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

bool UrlPattern::matches(const platform::Url& url) const {
    // A URL without a host or port compares as an empty string, which the empty-port and
    // empty-host defaults are built to match.
    const std::string hostname = url.host() ? url.host()->serialize() : std::string();
    const std::string port = url.port() ? std::to_string(*url.port()) : std::string();
    const std::string path = url.path();
    // The values follow the component order. A missing query or fragment becomes empty, so it
    // matches the same patterns as an empty one.
    const std::array<std::string_view, kComponentCount> values = {
        url.scheme(), url.username(), url.password(), hostname, port, path,
        url.query() ? std::string_view(*url.query()) : std::string_view(),
        url.fragment() ? std::string_view(*url.fragment()) : std::string_view(),
    };
    // Every component must match; the first mismatch ends the check.
    for (std::size_t i = 0; i < kComponentCount; ++i)
        if (!components_[i].matches(values[i])) return false;
    return true;
}

} // namespace shell
