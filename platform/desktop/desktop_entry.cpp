/*
 * Reads, edits and writes desktop entry files, and builds and splits their Exec command lines.
 * File::parse validates UTF-8 and keeps every line verbatim, but records a key and value only for
 * lines in the "Desktop Entry" group. last_key_ marks the index after that group's last key (or
 * its header), where set_raw inserts new keys. Lookups run find, then raw, then string or boolean,
 * and edits replace or remove single lines, so text() returns untouched lines exactly as read.
 * split_exec undoes the quoting of quote_exec_argument and join_exec and expands field codes from
 * LaunchDetails.
 */
#include "platform/desktop/desktop_entry.hpp"

#include <glib.h>

#include <algorithm>

namespace platform::desktop_entry {

namespace {

constexpr std::string_view kGroup = "Desktop Entry";
// Characters that force an Exec argument into double quotes.
constexpr std::string_view kReserved = " \t\n\r\"'\\><~|&;$*?#()`";
constexpr std::string_view kBlanks = " \t\r";

std::string_view trim(std::string_view text, std::string_view blanks = kBlanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool has_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// A key: no '=', '[' or ']' and no control or blank, then an optional "[locale]".
bool valid_key(std::string_view key) {
    std::string_view base = key;
    if (const std::size_t open = key.find('['); open != std::string_view::npos) {
        const std::string_view locale = key.substr(open + 1);
        // Needs at least one character before the closing ']': "Name[de]" passes with base "Name",
        // while "Name[]" is refused.
        if (locale.size() < 2 || locale.back() != ']') return false;
        const std::string_view inside = locale.substr(0, locale.size() - 1);
        if (inside.find_first_of("[]") != std::string_view::npos || has_control(inside)) return false;
        base = key.substr(0, open);
    }
    return !base.empty() && base.find_first_of("=[] \t") == std::string_view::npos && !has_control(base);
}

} // namespace

std::string escape_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        // Only a leading space is escaped, because parse strips blanks after '=' and a plain
        // leading space would be lost.
        case ' ': out += i == 0 ? "\\s" : " "; break;
        default: out += c;
        }
    }
    return out;
}

std::optional<std::string> unescape_string(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        // A backslash at the end, or one before an unknown letter, makes the whole value invalid.
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 's': out += ' '; break;
        default: return std::nullopt;
        }
    }
    return out;
}

std::string quote_exec_argument(std::string_view argument) {
    std::string out;
    // An empty argument is quoted so that split_exec reads it back as an empty argument.
    const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
    if (quote) out += '"';
    for (const char c : argument) {
        // Inside quotes only these four characters take a backslash, the same four split_exec
        // unescapes there; "a b$" becomes "a b\$" in quotes.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        // '%' is doubled in every argument, so split_exec reads "%%" as a literal percent instead
        // of a field code.
        if (c == '%') out += '%';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

std::string join_exec(std::span<const std::string> arguments) {
    std::string out;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) out += ' ';
        out += quote_exec_argument(arguments[i]);
    }
    return out;
}

std::optional<std::vector<std::string>> split_exec(std::string_view exec, const LaunchDetails& details) {
    std::vector<std::string> arguments;
    std::string current;
    // Needed so that a quoted "" still yields an argument although `current` stays empty.
    bool started = false; // whether `current` is an argument, possibly an empty quoted one
    const auto finish = [&] {
        if (started) arguments.push_back(std::move(current));
        current.clear();
        started = false;
    };
    // A field code at exec[i] (the '%'); returns the index of its last character.
    const auto field_code = [&](std::size_t i) {
        // A '%' at the very end appends nothing and is dropped.
        if (i + 1 >= exec.size()) return i;
        switch (exec[i + 1]) {
        case '%':
            current += '%';
            started = true;
            break;
        case 'i':
            // "--icon" joins whatever text is already in `current`, then ends that argument; the
            // icon starts a new one that following text continues.
            if (details.icon) {
                current += "--icon";
                started = true;
                finish();
                current = *details.icon;
                started = true;
            }
            break;
        case 'c':
            current += details.name;
            started = true;
            break;
        case 'k':
            current += details.location;
            started = true;
            break;
        // Unknown codes append nothing and do not set `started`, so a lone "%f" produces no
        // argument.
        default: break; // files, URLs and deprecated codes: nothing to pass at sign-in
        }
        return i + 1;
    };

    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
        } else if (c == '"') {
            started = true;
            for (++i;; ++i) {
                // An unterminated double quote refuses the whole line.
                if (i >= exec.size()) return std::nullopt;
                const char inner = exec[i];
                if (inner == '"') break;
                // Any other backslash inside double quotes is kept literally, so "a\b" gives a\b.
                const bool escape = inner == '\\' && i + 1 < exec.size() &&
                                    std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos;
                if (escape) {
                    current += exec[++i];
                } else if (inner == '%') {
                    i = field_code(i);
                } else {
                    current += inner;
                }
            }
        } else if (c == '\'') {
            started = true;
            for (++i;; ++i) {
                if (i >= exec.size()) return std::nullopt;
                if (exec[i] == '\'') break;
                // Single quotes take no backslash escapes, but field codes inside them are still
                // expanded.
                if (exec[i] == '%') i = field_code(i);
                else current += exec[i];
            }
        } else if (c == '\\') {
            if (++i >= exec.size()) return std::nullopt;
            current += exec[i];
            started = true;
        } else if (c == '%') {
            i = field_code(i);
        } else {
            current += c;
            started = true;
        }
    }
    finish();
    // Refused when there is no argument or the program name is empty: "%f" alone or "'' x".
    if (arguments.empty() || arguments.front().empty()) return std::nullopt;
    return arguments;
}

std::optional<File> File::parse(std::string_view text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
    File file;
    std::vector<std::string> groups;
    bool in_entry = false;
    bool seen_entry = false;
    while (!text.empty()) {
        const std::size_t cut = text.find('\n');
        // The line keeps its raw text, carriage return included, so text() writes it back
        // unchanged.
        Line line{std::string(text.substr(0, cut))};
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
        const std::string_view content = trim(line.text);
        if (content.empty() || content.front() == '#') {
            // Blank lines and comments belong to no key.
        } else if (content.front() == '[') {
            if (content.back() != ']') return std::nullopt;
            const std::string_view name = content.substr(1, content.size() - 2);
            if (name.empty() || name.find_first_of("[]") != std::string_view::npos || has_control(name))
                return std::nullopt;
            // A group name may appear only once; this also keeps every recorded key inside a
            // single Desktop Entry group.
            if (std::find(groups.begin(), groups.end(), name) != groups.end()) return std::nullopt;
            groups.emplace_back(name);
            in_entry = name == kGroup;
            if (in_entry) {
                seen_entry = true;
                // The header is pushed at index lines_.size(), so new keys go directly after it
                // until the group has keys of its own.
                file.last_key_ = file.lines_.size() + 1;
            }
        } else {
            const std::size_t equals = content.find('=');
            // A key line before any group header is refused.
            if (equals == std::string_view::npos || groups.empty()) return std::nullopt;
            const std::string_view key = trim(content.substr(0, equals));
            // Keys in every group are checked, but only those of the Desktop Entry group are
            // recorded.
            if (!valid_key(key)) return std::nullopt;
            if (in_entry) {
                if (file.find(key)) return std::nullopt;
                line.entry_key = true;
                line.key = std::string(key);
                // Blanks after '=' are not part of the value; a trailing carriage return is not either.
                std::string_view value = line.text;
                // Example: "Name = Foo \r" yields the value "Foo ", keeping the trailing space;
                // the first '=' of the raw text is the key's, as the leading blanks hold none.
                value.remove_prefix(value.find('=') + 1);
                // min covers an all-blank value, which becomes empty.
                value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
                if (value.ends_with('\r')) value.remove_suffix(1);
                line.value = std::string(value);
                // Moves the insertion point after each recorded key, so set_raw appends after the
                // last one.
                file.last_key_ = file.lines_.size() + 1;
            }
        }
        file.lines_.push_back(std::move(line));
    }
    // A file without a Desktop Entry group is refused.
    if (!seen_entry) return std::nullopt;
    return file;
}

File File::empty() {
    File file;
    file.lines_.push_back(Line{"[" + std::string(kGroup) + "]"});
    // New keys are inserted right after the single header line.
    file.last_key_ = 1;
    return file;
}

// Exact match on recorded entry keys only: "Name[de]" and "Name" are different keys.
std::optional<std::size_t> File::find(std::string_view key) const {
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].entry_key && lines_[i].key == key) return i;
    return std::nullopt;
}

std::optional<std::string_view> File::raw(std::string_view key) const {
    const auto at = find(key);
    if (!at) return std::nullopt;
    return std::string_view(lines_[*at].value);
}

std::optional<std::string> File::string(std::string_view key) const {
    const auto value = raw(key);
    if (!value) return std::nullopt;
    // A malformed escape gives nothing, just like a missing key.
    return unescape_string(*value);
}

std::optional<bool> File::boolean(std::string_view key) const {
    const auto value = raw(key);
    if (!value) return std::nullopt;
    const std::string_view word = trim(*value);
    // Only these four words are accepted after trimming; anything else gives nothing.
    if (word == "true" || word == "1") return true;
    if (word == "false" || word == "0") return false;
    return std::nullopt;
}

bool File::set_raw(std::string_view key, std::string_view value) {
    // The value is stored raw (escaping is the caller's job), and the rebuilt line has no blanks
    // around '='.
    Line line{std::string(key) + "=" + std::string(value), true, std::string(key), std::string(value)};
    if (const auto at = find(key)) {
        // Returns whether the text changed: an equal value leaves the line and its spacing
        // untouched.
        if (lines_[*at].value == value) return false;
        lines_[*at] = std::move(line);
        return true;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last_key_), std::move(line));
    // Moves the insertion point on, so a second new key follows the first.
    ++last_key_;
    return true;
}

bool File::remove(std::string_view key) {
    const auto at = find(key);
    if (!at) return false;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*at));
    // Removing a line before the insertion point moves that point back by one.
    if (*at < last_key_) --last_key_;
    return true;
}

std::string File::text() const {
    std::string out;
    for (const auto& line : lines_) {
        // Every line ends with '\n', including a final line that had none when read.
        out += line.text;
        out += '\n';
    }
    return out;
}

} // namespace platform::desktop_entry
