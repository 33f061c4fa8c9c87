/*
 * Writes one root's key tree as text, one record a line, and reads it back only when the text is
 * exactly what serialize writes. serialize walks the tree depth-first through serialize_key,
 * counting key and value lines, then closes the text with that count and an FNV-1a hash of all
 * earlier bytes. parse checks that closing line first, then rebuilds the tree line by line,
 * attaching each key to a parent already read. Names pass through append_quoted and take_quoted,
 * data through lower-case hex.
 */
#include "platform/windows/registry/root_file_format.hpp"

#include "platform/base/hex.hpp"
#include "platform/windows/registry/names.hpp"

#include <cstdint>
#include <optional>

namespace platform::registry {

namespace {

constexpr std::string_view kFormatHeader = "quorvelane-registry 1";

// 64-bit FNV-1a: each byte is XORed in, then the hash is multiplied by the prime, wrapping modulo
// 2^64.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// Always 16 lower-case digits, zero-padded, filled from the right; 0x1f gives "000000000000001f".
// parse compares the closing hash against this exact form, so another width or case fails.
std::string hex64(std::uint64_t number) {
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, number >>= 4) out[static_cast<std::size_t>(i)] = kHexDigits[number & 15];
    return out;
}

// Control bytes, DEL, '"' and '%' become %XX in upper case, so a newline is %0A. This keeps each
// record on one line and makes the first unescaped quote the closing one. Bytes of 0x80 and above
// pass through unchanged.
void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"' || c == '%') {
            out += '%';
            out += kUpperHexDigits[byte >> 4];
            out += kUpperHexDigits[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string_view type_word(ValueType type) {
    switch (type) {
    case ValueType::Sz: return "sz";
    case ValueType::ExpandSz: return "expand_sz";
    case ValueType::Binary: return "binary";
    case ValueType::Dword: return "dword";
    }
    // Reached only for a value outside the four enumerators.
    return "binary";
}

std::optional<ValueType> type_from_word(std::string_view word) {
    if (word == "sz") return ValueType::Sz;
    if (word == "expand_sz") return ValueType::ExpandSz;
    if (word == "binary") return ValueType::Binary;
    if (word == "dword") return ValueType::Dword;
    return std::nullopt;
}

// The root is called with an empty path, so its children get bare names and deeper keys get
// backslash-joined paths. Parents are always written before their children, which parse relies on.
void serialize_key(const StoredKey& key, const std::string& path, std::string& out, std::size_t& records) {
    out += "key ";
    append_quoted(out, path);
    out += '\n';
    ++records;
    for (const auto& value : key.values) {
        out += "value ";
        append_quoted(out, value.name);
        out += ' ';
        out += type_word(value.type);
        out += ' ';
        // The data field is never left empty; parse_hex reads "-" as no bytes.
        if (value.data.empty()) out += '-';
        for (const auto byte : value.data) {
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 15];
        }
        out += '\n';
        ++records;
    }
    for (const auto& sub : key.subkeys) serialize_key(sub, path.empty() ? sub.name : path + "\\" + sub.name, out, records);
}

} // namespace

std::string serialize(const StoredKey& root) {
    std::string out(kFormatHeader);
    out += '\n';
    std::size_t records = 0;
    serialize_key(root, "", out, records);
    // The hash covers the header and every record with its newline, but not the end line itself.
    const std::uint64_t hash = fnv1a(out);
    out += "end " + std::to_string(records) + " " + hex64(hash) + "\n";
    return out;
}

namespace {

int hex_value(char c) { return hex_digit_value(c); }

// Reads a quoted name at the start of `line` and removes it from `line`.
std::optional<std::string> take_quoted(std::string_view& line) {
    if (line.empty() || line.front() != '"') return std::nullopt;
    std::string out;
    std::size_t i = 1;
    for (;; ++i) {
        // Reaching the end of the line without a closing quote rejects the name.
        if (i >= line.size()) return std::nullopt;
        const char c = line[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') break;
        // Raw control bytes are refused because the writer always escapes them.
        if (byte < 0x20 || byte == 0x7F) return std::nullopt;
        if (c == '%') {
            // The two hex digits must lie before the line's end.
            if (i + 2 >= line.size()) return std::nullopt;
            const int high = hex_value(line[i + 1]), low = hex_value(line[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    line.remove_prefix(i + 1);
    return out;
}

std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    if (text == "-") return out;
    // Empty text and odd lengths are rejected; a value with no data must be written as "-".
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_value(text[i]), low = hex_value(text[i + 1]);
        // Lower case only: the writer never makes anything else.
        if (high < 0 || low < 0 || (text[i] >= 'A' && text[i] <= 'F') || (text[i + 1] >= 'A' && text[i + 1] <= 'F'))
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return out;
}

} // namespace

std::expected<StoredKey, Status> parse(std::string_view text) {
    const auto bad = std::unexpected(Status::BadDatabase);
    // The text must end with a newline. end_start is the newline before the last line, so body
    // keeps that newline and closing drops the final one.
    if (text.size() < 2 || text.back() != '\n') return bad;
    // The closing line and the hash of everything before it.
    const std::size_t end_start = text.rfind('\n', text.size() - 2);
    if (end_start == std::string_view::npos) return bad;
    const std::string_view body = text.substr(0, end_start + 1);
    std::string_view closing = text.substr(end_start + 1, text.size() - end_start - 2);
    if (!closing.starts_with("end ")) return bad;
    closing.remove_prefix(4);
    const std::size_t space = closing.find(' ');
    // The hash is checked before any record is parsed, so damage anywhere fails here.
    if (space == std::string_view::npos || closing.substr(space + 1) != hex64(fnv1a(body))) return bad;
    const std::string_view count_text = closing.substr(0, space);

    if (!body.starts_with(kFormatHeader) || body.size() == kFormatHeader.size() || body[kFormatHeader.size()] != '\n')
        return bad;
    std::string_view rest = body.substr(kFormatHeader.size() + 1);

    StoredKey root;
    StoredKey* current = nullptr;
    std::size_t records = 0;
    // body ends with '\n', so each line of rest finds a newline.
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline + 1);
        ++records;
        if (line.starts_with("key ")) {
            line.remove_prefix(4);
            auto path = take_quoted(line);
            if (!path || !line.empty()) return bad;
            // The first record must be the root key with an empty path. A later key line must name
            // at least one segment.
            if (records == 1) {
                if (!path->empty()) return bad;
                current = &root;
                continue;
            }
            auto segments = split_path(*path);
            if (!segments || segments->empty()) return bad;
            std::string_view last = segments->back();
            segments->pop_back();
            StoredKey* parent = find_key(root, *segments);
            std::string folded = fold(last);
            // The parent must already exist, and a folded name already present under it is a
            // duplicate.
            if (parent == nullptr || find_subkey(*parent, folded) != nullptr) return bad;
            parent->subkeys.push_back(StoredKey{std::string(last), std::move(folded), {}, {}});
            // Taken anew at every key line: a later addition may move this key, but its values
            // all come before the next key line.
            current = &parent->subkeys.back();
        } else if (line.starts_with("value ")) {
            // A value line before the first key line has no key to go under.
            if (current == nullptr) return bad;
            line.remove_prefix(6);
            auto name = take_quoted(line);
            if (!name || !valid_value_name(*name) || !line.starts_with(' ')) return bad;
            line.remove_prefix(1);
            const std::size_t cut = line.find(' ');
            if (cut == std::string_view::npos) return bad;
            const auto type = type_from_word(line.substr(0, cut));
            auto data = parse_hex(line.substr(cut + 1));
            // An unknown type word, bad hex, or data that valid_type_and_data refuses for the type
            // rejects the file.
            if (!type || !data || !valid_type_and_data(*type, *data)) return bad;
            std::string folded = fold(*name);
            // Two value names that fold alike in one key are rejected.
            if (find_value(*current, folded) != nullptr) return bad;
            current->values.push_back(StoredValue{std::move(*name), std::move(folded), *type, std::move(*data)});
        } else {
            return bad;
        }
    }
    // The count must match as the exact decimal text, so "04" for four records fails. Text with no
    // records has no root key and is rejected.
    if (records == 0 || count_text != std::to_string(records)) return bad;
    return root;
}
} // namespace platform::registry
