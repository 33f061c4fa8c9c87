/*
 * Emulates a registry of two roots on a POSIX system: each root is a tree of keys and typed values
 * kept in one text file, which is loaded whole, changed in memory and written back whole. Names
 * are matched by simple case folding and are checked for UTF-8 and length when a path is split.
 * Reads go through load_root, which tries to take the root's lock file, and writes go through
 * modify_root, which reads, applies a change under the lock and rewrites the file only when the
 * change reports one. For the current user, the Run and StartupApproved Run keys are served by the
 * autostart folder, after any values the file still holds for them are moved there. Key's calls
 * and the admin functions wrap this in guarded, so failures, exceptions included, come back as a
 * Status.
 */
#include "platform/windows/registry/registry.hpp"

#include "platform/windows/registry/autostart_folder.hpp"
#include "platform/windows/known_folders.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/base/whole_file.hpp"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <new>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::registry {

namespace {

// The rights inside KeyRead and KeyWrite that the calls need.
constexpr std::uint32_t kQueryValueRight = 0x0001;
constexpr std::uint32_t kSetValueRight = 0x0002;

constexpr std::size_t kLongestKeyName = 255;     // UTF-16 units in one path segment
constexpr std::size_t kLongestValueName = 16383; // UTF-16 units
constexpr std::size_t kDeepestKey = 512;         // segments in a path; also bounds the writer's recursion

// The first line of every root file; parse rejects a file that starts with anything else.
constexpr std::string_view kFormatHeader = "quorvelane-registry 1";
// The machine root's folder when the environment gives no absolute machine folder.
constexpr const char* kDefaultMachineFolder = "/var/lib/quorvelane-platform";

// ---------------------------------------------------------------------------------------------
// Names

// The UTF-16 length of a name, or nothing when it is not UTF-8 or holds a NUL.
std::optional<std::size_t> name_length(std::string_view name) {
    // An empty name is valid here with length zero: split_path rejects empty segments on its own,
    // so only an empty value name is allowed.
    if (name.empty()) return 0;
    // With an explicit length, GLib counts a NUL byte as invalid, which is what names need.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return std::nullopt;
    std::size_t units = 0;
    // Code points from U+10000 up take a surrogate pair in UTF-16, so they count two units, e.g.
    // "a" followed by U+1F600 is two code points but three units.
    for (const char* p = name.data(); p < name.data() + name.size(); p = g_utf8_next_char(p))
        units += g_utf8_get_char(p) >= 0x10000 ? 2 : 1;
    return units;
}

// The comparison form of a valid name: simple (one character to one character) case folding, so
// "ß" and "SS" stay different while "Σ", "σ" and "ς" meet. Full folding would let two names of
// different lengths collide, which callers written for this registry do not expect.
std::string fold(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char* p = name.data(); p < name.data() + name.size(); p = g_utf8_next_char(p)) {
        // Upper then lower case maps one character to one character, so the result of a valid name
        // is again valid UTF-8; e.g. "ς" goes to "Σ" and then to "σ". The input must already be
        // valid UTF-8, because g_utf8_next_char assumes it.
        const gunichar folded = g_unichar_tolower(g_unichar_toupper(g_utf8_get_char(p)));
        // Six bytes is enough for any character g_unichar_to_utf8 writes.
        char buffer[6];
        out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(folded, buffer)));
    }
    return out;
}

// The length limit counts UTF-16 units, not bytes, and the empty name passes.
bool valid_value_name(std::string_view name) {
    const auto length = name_length(name);
    return length && *length <= kLongestValueName;
}

// The segments of a key path; the empty path is the root key itself.
std::expected<std::vector<std::string_view>, Status> split_path(std::string_view path) {
    // Splits on backslashes; a leading, trailing or doubled backslash yields an empty segment and
    // fails, e.g. "Software\" fails at its empty second segment.
    std::vector<std::string_view> segments;
    if (path.empty()) return segments;
    for (;;) {
        const std::size_t cut = path.find('\\');
        const std::string_view segment = path.substr(0, cut);
        const auto length = name_length(segment);
        if (segment.empty() || !length || *length > kLongestKeyName) return std::unexpected(Status::InvalidParameter);
        segments.push_back(segment);
        // Checked after the push, so a path of exactly kDeepestKey segments passes and one more
        // fails.
        if (segments.size() > kDeepestKey) return std::unexpected(Status::InvalidParameter);
        // find returned npos, so this was the last segment.
        if (cut == std::string_view::npos) return segments;
        path.remove_prefix(cut + 1);
    }
}

// String and binary types take any bytes, empty included; only a DWORD needs exactly four. An enum
// value outside the four falls through to false.
bool valid_type_and_data(ValueType type, std::span<const std::uint8_t> data) {
    switch (type) {
    case ValueType::Sz:
    case ValueType::ExpandSz:
    case ValueType::Binary: return true;
    case ValueType::Dword: return data.size() == 4;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The tree of one root

struct StoredValue {
    std::string name; // as first created
    // fold(name), the form used for every lookup and every duplicate check.
    std::string folded;
    ValueType type;
    std::vector<std::uint8_t> data;
};

// A key node that owns its subkeys by value, so pushing a sibling can move the others and
// invalidate pointers to them.
struct StoredKey {
    std::string name; // as first created
    std::string folded;
    std::vector<StoredValue> values; // in order of creation
    // Also in order of creation, which is the order serialize writes them.
    std::vector<StoredKey> subkeys;
};

// Linear search; the caller passes a name that is already folded.
StoredKey* find_subkey(StoredKey& key, std::string_view folded) {
    for (auto& sub : key.subkeys)
        if (sub.folded == folded) return &sub;
    return nullptr;
}

// Walks from the root one folded segment at a time; an empty segment list returns the root itself.
StoredKey* find_key(StoredKey& root, const std::vector<std::string_view>& segments) {
    StoredKey* key = &root;
    for (const auto segment : segments) {
        key = find_subkey(*key, fold(segment));
        if (key == nullptr) return nullptr;
    }
    return key;
}

// Finds the key, creating what is missing on the way; tells whether anything was created.
std::pair<StoredKey*, bool> ensure_key(StoredKey& root, const std::vector<std::string_view>& segments) {
    // Lookups use the folded form, but a new key keeps the segment as given, so the first spelling
    // wins: creating "software" and then "Software" leaves one key named "software".
    StoredKey* key = &root;
    bool created = false;
    for (const auto segment : segments) {
        std::string folded = fold(segment);
        StoredKey* sub = find_subkey(*key, folded);
        if (sub == nullptr) {
            // push_back may move earlier siblings, but only the pointer to the new back element is
            // used afterwards.
            key->subkeys.push_back(StoredKey{std::string(segment), std::move(folded), {}, {}});
            sub = &key->subkeys.back();
            created = true;
        }
        key = sub;
    }
    return {key, created};
}

// Folded names are unique within a key, so the first match is the only one.
StoredValue* find_value(StoredKey& key, std::string_view folded) {
    for (auto& value : key.values)
        if (value.folded == folded) return &value;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The file format
//
//   quorvelane-registry 1
//   key ""
//   key "Software"
//   key "Software\Quorvelane"
//   value "Start at sign-in" dword 01000000
//   value "" sz 41000000
//   end 4 9c3e0f5d11a2b7c4
//
// One record a line: every key with its full path, parents before children, each followed by its
// values (type and data in lower-case hex, "-" for no data). Names are quoted; '%', '"' and control
// bytes are written %XX. The last line counts the records and carries the FNV-1a 64 hash of every
// byte before it, so a damaged or truncated file is told from a good one.

std::uint64_t fnv1a(std::string_view bytes) {
    // The FNV-1a 64 offset basis; 0x100000001b3 below is the FNV 64 prime.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        // The byte is XORed in before the multiply, which is what makes this FNV-1a rather than
        // FNV-1.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Lower case is used for value data and the hash; parse_hex accepts only lower case.
constexpr char kHexDigits[] = "0123456789abcdef";
// Upper case is used for %XX escapes in names; take_quoted accepts either case there.
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

std::string hex64(std::uint64_t number) {
    std::string out(16, '0');
    // Fills from the right four bits at a time, always sixteen digits with leading zeros, e.g.
    // 0x1f gives "000000000000001f".
    for (int i = 15; i >= 0; --i, number >>= 4) out[static_cast<std::size_t>(i)] = kHexDigits[number & 15];
    return out;
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above pass through, so UTF-8 names stay readable; only control bytes,
        // DEL, the quote and the percent sign are escaped, e.g. a tab becomes %09 and a quote %22.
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
    // Reached only by a value outside the four enumerators, which is then written as binary.
    return "binary";
}

// The exact, case-sensitive inverse of type_word.
std::optional<ValueType> type_from_word(std::string_view word) {
    if (word == "sz") return ValueType::Sz;
    if (word == "expand_sz") return ValueType::ExpandSz;
    if (word == "binary") return ValueType::Binary;
    if (word == "dword") return ValueType::Dword;
    return std::nullopt;
}

// Writes the key line, then its values, then recurses into the subkeys with the longer path, so a
// parent always comes before its children as parse requires; records counts every line written.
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
        if (value.data.empty()) out += '-';
        for (const auto byte : value.data) {
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 15];
        }
        out += '\n';
        ++records;
    }
    // The root's path is "", so its children get no leading backslash, e.g. "Software" and then
    // "Software\Sub". Paths were checked against kDeepestKey, which bounds this recursion.
    for (const auto& sub : key.subkeys) serialize_key(sub, path.empty() ? sub.name : path + "\\" + sub.name, out, records);
}

std::string serialize(const StoredKey& root) {
    std::string out(kFormatHeader);
    out += '\n';
    std::size_t records = 0;
    serialize_key(root, "", out, records);
    // The hash covers the header and every record line up to the newline before the end line, the
    // same bytes parse hashes as its body.
    const std::uint64_t hash = fnv1a(out);
    // An empty root still has one record, its own key line, so its end line reads "end 1" followed
    // by the hash.
    out += "end " + std::to_string(records) + " " + hex64(hash) + "\n";
    return out;
}

// Accepts both cases, so that escapes may use either; parse_hex rejects upper case separately.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted name at the start of `line` and removes it from `line`.
std::optional<std::string> take_quoted(std::string_view& line) {
    // On success, `line` starts just after the closing quote. A raw control byte inside the quotes
    // fails, since the writer always escapes them, and a missing closing quote fails at the end of
    // the line.
    if (line.empty() || line.front() != '"') return std::nullopt;
    std::string out;
    std::size_t i = 1;
    for (;; ++i) {
        if (i >= line.size()) return std::nullopt;
        const char c = line[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') break;
        if (byte < 0x20 || byte == 0x7F) return std::nullopt;
        if (c == '%') {
            // Both hex digits must lie inside the line.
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
    // A lone "-" is empty data, and an empty field fails, so empty data always has to be written
    // as "-".
    if (text == "-") return out;
    // Each byte takes two digits, so an odd length fails.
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

// Any departure from what serialize() writes makes the whole file BadDatabase.
std::expected<StoredKey, Status> parse(std::string_view text) {
    // Every failure gives the same status, with no position.
    const auto bad = std::unexpected(Status::BadDatabase);
    // The file must end in a newline, and at least two bytes are needed to search for the newline
    // before it.
    if (text.size() < 2 || text.back() != '\n') return bad;
    // The closing line and the hash of everything before it.
    const std::size_t end_start = text.rfind('\n', text.size() - 2);
    if (end_start == std::string_view::npos) return bad;
    // The body keeps its own last newline, which makes it exactly the bytes serialize hashed.
    const std::string_view body = text.substr(0, end_start + 1);
    // The closing line without its newline: "end ", the count, a space and sixteen hex digits.
    std::string_view closing = text.substr(end_start + 1, text.size() - end_start - 2);
    if (!closing.starts_with("end ")) return bad;
    closing.remove_prefix(4);
    const std::size_t space = closing.find(' ');
    // The hash is checked before any record is parsed. It is compared with lower-case hex64
    // output, so an upper-case hash fails too.
    if (space == std::string_view::npos || closing.substr(space + 1) != hex64(fnv1a(body))) return bad;
    // Compared as text at the end, so "04" does not match a count of four.
    const std::string_view count_text = closing.substr(0, space);

    // The header must be followed by a newline. A body of only the header line has no records and
    // fails on the count below.
    if (!body.starts_with(kFormatHeader) || body.size() == kFormatHeader.size() || body[kFormatHeader.size()] != '\n')
        return bad;
    std::string_view rest = body.substr(kFormatHeader.size() + 1);

    StoredKey root;
    // Null until the root's key line, so a value line before any key fails.
    StoredKey* current = nullptr;
    std::size_t records = 0;
    while (!rest.empty()) {
        // The body ends in a newline, so every remaining line has one and this find never returns
        // npos.
        const std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline + 1);
        ++records;
        if (line.starts_with("key ")) {
            line.remove_prefix(4);
            auto path = take_quoted(line);
            if (!path || !line.empty()) return bad;
            // The first record must be the root itself, written as key "".
            if (records == 1) {
                if (!path->empty()) return bad;
                current = &root;
                continue;
            }
            // Reusing split_path applies the same name and depth rules to the file as to callers.
            auto segments = split_path(*path);
            if (!segments || segments->empty()) return bad;
            std::string_view last = segments->back();
            segments->pop_back();
            // The parent must already exist, so a child written before its parent fails. A second
            // key whose name folds the same under one parent fails as a duplicate.
            StoredKey* parent = find_key(root, *segments);
            std::string folded = fold(last);
            if (parent == nullptr || find_subkey(*parent, folded) != nullptr) return bad;
            parent->subkeys.push_back(StoredKey{std::string(last), std::move(folded), {}, {}});
            // Taken anew at every key line: a later addition may move this key, but its values
            // all come before the next key line.
            current = &parent->subkeys.back();
        } else if (line.starts_with("value ")) {
            if (current == nullptr) return bad;
            line.remove_prefix(6);
            auto name = take_quoted(line);
            // A single space must follow the name, then the type word, one space and the data.
            // Extra text after the data reaches parse_hex and fails there.
            if (!name || !valid_value_name(*name) || !line.starts_with(' ')) return bad;
            line.remove_prefix(1);
            const std::size_t cut = line.find(' ');
            if (cut == std::string_view::npos) return bad;
            const auto type = type_from_word(line.substr(0, cut));
            auto data = parse_hex(line.substr(cut + 1));
            if (!type || !data || !valid_type_and_data(*type, *data)) return bad;
            std::string folded = fold(*name);
            // Two values in one key whose names fold the same make the file bad.
            if (find_value(*current, folded) != nullptr) return bad;
            current->values.push_back(StoredValue{std::move(*name), std::move(folded), *type, std::move(*data)});
        } else {
            return bad;
        }
    }
    // The count must equal the lines actually read, written as the writer writes it.
    if (records == 0 || count_text != std::to_string(records)) return bad;
    return root;
}

// ---------------------------------------------------------------------------------------------
// The root files

struct RootLocation {
    // The folder, the root file inside it and the lock file beside it. folder_mode is used for
    // every folder make_folders creates, and file_mode for both the root file and the lock file.
    std::string folder;
    std::string file;
    std::string lock;
    mode_t folder_mode;
    mode_t file_mode;
};

// Read on every call, so that a change of the environment (a test's own folders) takes effect.
std::optional<RootLocation> locate(Root root) {
    // Fails only when the current user's LocalAppData folder cannot be found; the machine root
    // always has a location.
    RootLocation location;
    if (root == Root::CurrentUser) {
        const auto base = known_folder(KnownFolder::LocalAppData);
        if (!base) return std::nullopt;
        location.folder = *base + "/quorvelane-platform/registry";
        location.folder_mode = 0700;
        location.file_mode = 0600;
    } else {
        const char* machine = std::getenv("QUORVELANE_MACHINE_DIR");
        // A relative or empty folder from the environment is ignored in favour of the default.
        location.folder = std::string(machine != nullptr && machine[0] == '/' ? machine : kDefaultMachineFolder) +
                          "/registry";
        // Every user reads the machine root.
        location.folder_mode = 0755;
        location.file_mode = 0644;
    }
    // e.g. the machine root file is ".../registry/HKEY_LOCAL_MACHINE.reg", and its lock file is
    // the same path with ".lock" added.
    location.file = location.folder + "/" + std::string(root_name(root)) + ".reg";
    location.lock = location.file + ".lock";
    return location;
}

// An exclusive lock on the lock file beside a root file, held until destruction. The lock is
// per open file, so two threads of one process exclude each other as two processes do.
class FileLock {
public:
    // Ownership of fd passes to the lock before the check, so a failed take still leaves the fd
    // with UniqueFd, whose closing releases it.
    static std::optional<FileLock> take(int fd) {
        FileLock lock(fd);
        if (!lock.fd_) return std::nullopt;
        // Blocks until the lock is free and retries when a signal interrupts the wait; any other
        // error gives up.
        while (::flock(fd, LOCK_EX) != 0)
            if (errno != EINTR) return std::nullopt;
        // Returned by move, so the descriptor, and with it the lock, lives on in the caller's
        // object.
        return lock;
    }

private:
    explicit FileLock(int fd) : fd_(fd) {}
    UniqueFd fd_; // closing releases the lock
};

// stat follows symbolic links, so a link to a folder counts as a folder.
bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates each missing ancestor in turn, as mkdir -p does; an existing folder or one made at the
// same moment by another process (EEXIST) is fine. The final check catches a path that exists but
// is not a folder.
bool make_folders(const std::string& folder, mode_t mode) {
    if (is_folder(folder)) return true;
    // Starting the search at index 1 skips the leading slash of an absolute path, so "/" on its
    // own is never tried.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (!is_folder(part) && ::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
        // The whole folder was the last part tried.
        if (slash == std::string::npos) break;
    }
    return is_folder(folder);
}

// The tree in the root file; a missing file is an empty root.
std::expected<StoredKey, Status> read_tree(const std::string& file) {
    // A missing file means nothing has been written yet, so the root is empty; any other open
    // failure is CannotRead.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return StoredKey{};
        return std::unexpected(Status::CannotRead);
    }
    struct stat info {};
    std::string text;
    // Only a regular file is read; a folder or a device at the path is CannotRead.
    bool read_all = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (read_all) {
        // st_size only sizes the reservation; reading goes on until end of file, so a file that
        // grows while being read is still read whole.
        text.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) read_all = false;
            // Zero is end of file. A negative result other than EINTR ends the loop with read_all
            // false.
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    if (!read_all) return std::unexpected(Status::CannotRead);
    // The descriptor is closed before parsing, so it is never held while parse runs.
    return parse(text);
}

// Replaces the root file as a whole. A crash leaves the old file or the new one, never a part.
bool replace_file(const RootLocation& location, const std::string& text) {
    // Passes the file's name after the folder and its slash; a zero result from write_whole_file
    // counts as success.
    return write_whole_file(location.folder, location.file.substr(location.folder.size() + 1), text,
                            location.file_mode, IfExists::Replace) == 0;
}

// The root's tree as it is now, read under the lock.
std::expected<StoredKey, Status> load_root(Root root) {
    // When the lock cannot be taken, lock stays empty and the read goes ahead. A lock that was
    // taken lasts until return, after the read.
    const auto location = locate(root);
    if (!location) return std::unexpected(Status::CannotRead);
    // A reader that cannot create or open the lock file (a machine folder it may not write, or
    // no folder yet) reads unlocked: writers replace the file by renaming, so it is whole anyway.
    int fd = ::open(location->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, location->file_mode);
    // flock works on a read-only descriptor too, so a reader that cannot write the machine folder
    // still waits for writers when the lock file exists.
    if (fd < 0) fd = ::open(location->lock.c_str(), O_RDONLY | O_CLOEXEC);
    const auto lock = FileLock::take(fd);
    return read_tree(location->file);
}

// A change reports whether it changed anything; only then is the file written.
using Change = std::function<std::expected<bool, Status>(StoredKey&)>;

std::expected<void, Status> modify_root(Root root, const Change& change) {
    const auto location = locate(root);
    if (!location) return std::unexpected(Status::CannotWrite);
    // The folders are made first because the lock file lives in the root folder. Without the lock
    // nothing is read or written.
    if (!make_folders(location->folder, location->folder_mode)) return std::unexpected(Status::CannotWrite);
    const auto lock = FileLock::take(::open(location->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, location->file_mode));
    if (!lock) return std::unexpected(Status::CannotWrite);
    // A damaged file stops here, before anything could overwrite it.
    auto tree = read_tree(location->file);
    if (!tree) return std::unexpected(tree.error());
    // The change works on this in-memory tree, so a failed change leaves the file untouched.
    const auto changed = change(*tree);
    if (!changed) return std::unexpected(changed.error());
    // A change that reports false, such as creating a key that already exists, writes nothing.
    if (*changed && !replace_file(*location, serialize(*tree))) return std::unexpected(Status::CannotWrite);
    return {};
}

// ---------------------------------------------------------------------------------------------
// The per-user keys kept in the desktop's autostart folder

constexpr std::string_view kRunPath[] = {"software", "microsoft", "windows", "currentversion", "run"};
// Both this path and the Run path above are written in folded form: path_starts_with compares them
// with folded segments, and find_key's fold leaves them unchanged.
constexpr std::string_view kApprovedPath[] = {"software",        "microsoft", "windows", "currentversion", "explorer",
                                              "startupapproved", "run"};

// Elsewhere is any ordinary key; AutostartKey is exactly one of the two paths; BelowAutostartKey
// is any key deeper than them, which this registry does not keep.
enum class Place { Elsewhere, AutostartKey, BelowAutostartKey };

// The defaults stand for Elsewhere; kind matters only for the other two places.
struct Placed {
    Place place = Place::Elsewhere;
    autostart::Kind kind = autostart::Kind::Run;
};

// Each given segment is folded before the comparison, so
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Run" matches.
bool path_starts_with(const std::vector<std::string_view>& segments, std::span<const std::string_view> folded_path) {
    if (segments.size() < folded_path.size()) return false;
    for (std::size_t i = 0; i < folded_path.size(); ++i)
        if (fold(segments[i]) != folded_path[i]) return false;
    return true;
}

// Only the current user's root is diverted; the machine root keeps these paths in its file like
// any others.
Placed place_of(Root root, const std::vector<std::string_view>& segments) {
    if (root != Root::CurrentUser) return {};
    // The two paths differ at their fifth segment, so at most one of them can match.
    const std::pair<std::span<const std::string_view>, autostart::Kind> keys[] = {
        {kRunPath, autostart::Kind::Run}, {kApprovedPath, autostart::Kind::Approval}};
    for (const auto& [path, kind] : keys)
        if (path_starts_with(segments, path))
            return {segments.size() == path.size() ? Place::AutostartKey : Place::BelowAutostartKey, kind};
    return {};
}

// Removes the key at the folded path when it holds nothing.
void drop_if_empty(StoredKey& tree, std::span<const std::string_view> folded_path) {
    // The holder is found from the path without its last segment, so folded_path must not be
    // empty.
    StoredKey* holder = find_key(tree, std::vector<std::string_view>(folded_path.begin(), folded_path.end() - 1));
    if (holder == nullptr) return;
    // Only an empty key is removed, so a key that still holds subkeys or values stays in the file.
    std::erase_if(holder->subkeys, [&](const StoredKey& key) {
        return key.folded == folded_path.back() && key.values.empty() && key.subkeys.empty();
    });
}

// Moves the values that an earlier version kept under the two keys in the file into the folder, so
// that no start at sign-in is lost and no second copy is left to disagree. A name that the folder
// already has keeps the folder's entry; a Run value that no entry can hold (not a command line)
// goes with the rest; an approval value follows its Run value. Tells whether the tree changed.
std::expected<bool, Status> move_old_values(StoredKey& tree) {
    StoredKey* run = find_key(tree, std::vector<std::string_view>(std::begin(kRunPath), std::end(kRunPath)));
    StoredKey* approved =
        find_key(tree, std::vector<std::string_view>(std::begin(kApprovedPath), std::end(kApprovedPath)));
    // Nothing to move: false tells the caller not to rewrite the file.
    if ((run == nullptr || run->values.empty()) && (approved == nullptr || approved->values.empty())) return false;
    std::vector<std::string> moved;
    // The conditional yields a copy of the values, or an empty vector when the key is missing, so
    // one loop serves both cases.
    for (const auto& value : run != nullptr ? run->values : std::vector<StoredValue>{}) {
        const auto present = autostart::has_entry(value.name);
        if (!present) return std::unexpected(present.error());
        // The folder's own entry wins. The name is not recorded as moved, so its approval value is
        // dropped with the rest.
        if (*present) continue;
        // The folder is made before each set, and only for a name that is not already present.
        if (auto made = autostart::make_folder(); !made) return std::unexpected(made.error());
        // InvalidParameter means no entry can hold this value; it is then cleared with the rest
        // instead of failing the move, while any other error stops the whole move.
        if (auto set = autostart::set(autostart::Kind::Run, value.name, value.type, value.data))
            moved.push_back(value.folded);
        else if (set.error() != Status::InvalidParameter)
            return std::unexpected(set.error());
    }
    for (const auto& value : approved != nullptr ? approved->values : std::vector<StoredValue>{}) {
        // Only approvals whose Run value was moved are written; the others are dropped when the
        // key is cleared.
        if (std::find(moved.begin(), moved.end(), value.folded) == moved.end()) continue;
        if (auto set = autostart::set(autostart::Kind::Approval, value.name, value.type, value.data); !set)
            return std::unexpected(set.error());
    }
    // Every failure above returns before this point, so values leave the tree only after the
    // folder took what it could. The caller writes the file.
    if (run != nullptr) run->values.clear();
    if (approved != nullptr) approved->values.clear();
    drop_if_empty(tree, kRunPath);
    drop_if_empty(tree, kApprovedPath);
    // True even when nothing went to the folder, because the values were cleared from the tree.
    return true;
}

// Chooses the failure status and whether a missing folder or lock stops the call.
enum class Use { Read, Write };

// Runs an operation on the folder under the per-user root's lock, after the move of old values.
// A reader without a root folder (nothing was ever written) reads unlocked, as load_root does.
template <typename F>
auto in_autostart_folder(Use use, F&& operation) -> decltype(operation()) {
    // Location, folder and lock failures give CannotRead or CannotWrite by use, while errors from
    // reading, from the move or from the operation pass through as they are.
    const auto location = locate(Root::CurrentUser);
    const Status refused = use == Use::Read ? Status::CannotRead : Status::CannotWrite;
    if (!location) return std::unexpected(refused);
    if (use == Use::Write && !make_folders(location->folder, location->folder_mode)) return std::unexpected(refused);
    // Taken for reads as well, and held across the move and the operation, so both happen under
    // one lock.
    const auto lock = FileLock::take(::open(location->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, location->file_mode));
    // A reader goes on without the lock, as load_root does.
    if (use == Use::Write && !lock) return std::unexpected(refused);
    auto tree = read_tree(location->file);
    if (!tree) return std::unexpected(tree.error());
    const auto moved = move_old_values(*tree);
    if (!moved) return std::unexpected(moved.error());
    // A read can still rewrite the file when old values were moved, and that write can then fail
    // with CannotWrite.
    if (*moved && !replace_file(*location, serialize(*tree))) return std::unexpected(Status::CannotWrite);
    return operation();
}

// ---------------------------------------------------------------------------------------------
// The operations, shared by Key and the administrator's entry point

// No exception leaves the registry: running out of memory is a status like any other.
template <typename F>
auto guarded(F&& body) -> decltype(body()) {
    // bad_alloc becomes OutOfMemory and any other exception InvalidData; statuses the body returns
    // pass through unchanged.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return std::unexpected(Status::OutOfMemory);
    } catch (...) {
        return std::unexpected(Status::InvalidData);
    }
}

// create_path is true for the admin call, which makes missing keys and the folder, and false for
// Key::set_value, which needs the key to exist.
std::expected<void, Status> store_value(Root root, std::string_view path, std::string_view name, ValueType type,
                                        std::span<const std::uint8_t> data, bool create_path) {
    // The path, the name and the data are all checked before any file is touched.
    const auto segments = split_path(path);
    if (!segments) return std::unexpected(segments.error());
    if (!valid_value_name(name) || !valid_type_and_data(type, data)) return std::unexpected(Status::InvalidParameter);
    const Placed placed = place_of(root, *segments);
    // A deeper autostart key cannot exist: creating it is refused, and writing without creating
    // finds nothing.
    if (placed.place == Place::BelowAutostartKey)
        return std::unexpected(create_path ? Status::AccessDenied : Status::FileNotFound);
    if (placed.place == Place::AutostartKey) {
        return in_autostart_folder(Use::Write, [&]() -> std::expected<void, Status> {
            // Without create_path a missing folder is FileNotFound, as a missing key is below.
            if (create_path) {
                if (auto made = autostart::make_folder(); !made) return made;
            } else if (auto exists = autostart::folder_exists(); !exists || !*exists) {
                return std::unexpected(exists ? Status::FileNotFound : exists.error());
            }
            return autostart::set(placed.kind, name, type, data);
        });
    }
    return modify_root(root, [&](StoredKey& tree) -> std::expected<bool, Status> {
        // ensure_key's created flag is ignored here, because setting a value always changes the
        // tree.
        StoredKey* key = create_path ? ensure_key(tree, *segments).first : find_key(tree, *segments);
        if (key == nullptr) return std::unexpected(Status::FileNotFound);
        std::string folded = fold(name);
        // An existing value keeps its first spelling and its place in the order; only its type and
        // data change.
        if (StoredValue* value = find_value(*key, folded)) {
            value->type = type;
            value->data.assign(data.begin(), data.end());
        } else {
            key->values.push_back(
                StoredValue{std::string(name), std::move(folded), type, std::vector<std::uint8_t>(data.begin(), data.end())});
        }
        // Always true, so even writing identical data rewrites the file.
        return true;
    });
}

// Takes no create flag: removing never makes keys, and a deeper autostart key is simply not found.
std::expected<void, Status> remove_value(Root root, std::string_view path, std::string_view name) {
    const auto segments = split_path(path);
    if (!segments) return std::unexpected(segments.error());
    if (!valid_value_name(name)) return std::unexpected(Status::InvalidParameter);
    const Placed placed = place_of(root, *segments);
    if (placed.place == Place::BelowAutostartKey) return std::unexpected(Status::FileNotFound);
    if (placed.place == Place::AutostartKey)
        return in_autostart_folder(Use::Write, [&] { return autostart::remove(placed.kind, name); });
    return modify_root(root, [&](StoredKey& tree) -> std::expected<bool, Status> {
        StoredKey* key = find_key(tree, *segments);
        if (key == nullptr) return std::unexpected(Status::FileNotFound);
        const std::string folded = fold(name);
        // Returning right after the erase means the invalidated iterator is never used again;
        // folded names are unique, so one match is all there is.
        for (auto it = key->values.begin(); it != key->values.end(); ++it) {
            if (it->folded == folded) {
                key->values.erase(it);
                return true;
            }
        }
        return std::unexpected(Status::FileNotFound);
    });
}

// ---------------------------------------------------------------------------------------------
// UTF-8 and UTF-16

// Decodes the code point at the start of `text` and removes it; a maximal invalid subpart is
// removed as one U+FFFD.
char32_t next_code_point(std::string_view& text) {
    // The loop below checks the size before each continuation byte, but byte(0) needs text to be
    // non-empty on entry.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        text.remove_prefix(1);
        return lead;
    }
    std::size_t need;
    // Only the second byte's range is narrowed; later continuation bytes always take 0x80 to 0xBF.
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    char32_t point;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, so they fall to the U+FFFD
    // branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;       // overlong forms
        else if (lead == 0xED) high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;       // overlong forms
        else if (lead == 0xF4) high = 0x8F; // past U+10FFFF
    } else {
        text.remove_prefix(1);
        return 0xFFFD;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        const unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
        // Stops at the first bad or missing byte and removes only the bytes before it; e.g. E2 82
        // 41 removes E2 82 as one U+FFFD and leaves 41 to be decoded as "A".
        if (i >= text.size() || byte(i) < lo || byte(i) > hi) {
            text.remove_prefix(i);
            return 0xFFFD;
        }
        // Each continuation byte adds six bits below the lead's bits.
        point = (point << 6) | (byte(i) & 0x3F);
    }
    text.remove_prefix(need + 1);
    return point;
}

// Little-endian, low byte first, e.g. U+00E9 gives E9 00.
void append_unit(std::vector<std::uint8_t>& out, char32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

// Callers pass only scalar values: utf8_from_value never passes a lone surrogate or a point beyond
// U+10FFFF.
void append_utf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

} // namespace

// Invalid UTF-8 comes back unchanged rather than failing; valid input gets the same folding that
// lookups use.
std::string folded_name(std::string_view name) {
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return std::string(name);
    return fold(name);
}

// Also the base name of the root's file, through locate.
std::string_view root_name(Root root) {
    switch (root) {
    case Root::CurrentUser: return "HKEY_CURRENT_USER";
    case Root::LocalMachine: return "HKEY_LOCAL_MACHINE";
    }
    return "HKEY_CURRENT_USER";
}

// The moved-from key ends closed with no access, so its value calls return InvalidHandle.
Key::Key(Key&& other) noexcept
    : root_(other.root_), path_(std::move(other.path_)), access_(other.access_), open_(other.open_) {
    other.access_ = 0;
    other.open_ = false;
}

// A self-move leaves the key as it was.
Key& Key::operator=(Key&& other) noexcept {
    if (this != &other) {
        root_ = other.root_;
        path_ = std::move(other.path_);
        access_ = other.access_;
        open_ = other.open_;
        other.access_ = 0;
        other.open_ = false;
    }
    return *this;
}

// Checks only that the key exists now. The Key holds the path, not a node, so every later call
// reloads the root and finds the key again.
std::expected<Key, Status> Key::open(Root root, std::string_view path, std::uint32_t access) {
    return guarded([&]() -> std::expected<Key, Status> {
        const auto segments = split_path(path);
        if (!segments) return std::unexpected(segments.error());
        const Placed placed = place_of(root, *segments);
        if (placed.place == Place::BelowAutostartKey) return std::unexpected(Status::FileNotFound);
        // For the autostart keys the folder must exist. Opening also runs the move of old values,
        // which may write the file even though this is a read.
        if (placed.place == Place::AutostartKey) {
            return in_autostart_folder(Use::Read, [&]() -> std::expected<Key, Status> {
                const auto exists = autostart::folder_exists();
                if (!exists) return std::unexpected(exists.error());
                if (!*exists) return std::unexpected(Status::FileNotFound);
                return Key(root, std::string(path), access);
            });
        }
        auto tree = load_root(root);
        if (!tree) return std::unexpected(tree.error());
        // The access mask is not checked here; each value call checks its own right.
        if (find_key(*tree, *segments) == nullptr) return std::unexpected(Status::FileNotFound);
        return Key(root, std::string(path), access);
    });
}

std::expected<Key, Status> Key::create(Root root, std::string_view path, std::uint32_t access) {
    return guarded([&]() -> std::expected<Key, Status> {
        const auto segments = split_path(path);
        if (!segments) return std::unexpected(segments.error());
        const Placed placed = place_of(root, *segments);
        // A key deeper than an autostart key is refused.
        if (placed.place == Place::BelowAutostartKey) return std::unexpected(Status::AccessDenied);
        if (placed.place == Place::AutostartKey) {
            return in_autostart_folder(Use::Write, [&]() -> std::expected<Key, Status> {
                if (auto made = autostart::make_folder(); !made) return std::unexpected(made.error());
                return Key(root, std::string(path), access);
            });
        }
        // Nothing is written to the machine root here; only an existing key can be returned.
        if (root == Root::LocalMachine) {
            // A standard user may open what exists but create nothing there.
            auto tree = load_root(root);
            if (!tree) return std::unexpected(tree.error());
            if (find_key(*tree, *segments) == nullptr) return std::unexpected(Status::AccessDenied);
            return Key(root, std::string(path), access);
        }
        // The change reports whether a segment was missing, so creating an existing key costs no
        // write.
        const auto made = modify_root(root, [&](StoredKey& tree) -> std::expected<bool, Status> {
            return ensure_key(tree, *segments).second;
        });
        if (!made) return std::unexpected(made.error());
        return Key(root, std::string(path), access);
    });
}

// Uses create_path false, so a key deleted since it was opened gives FileNotFound.
std::expected<void, Status> Key::set_value(std::string_view name, ValueType type, std::span<const std::uint8_t> data) {
    if (!open_) return std::unexpected(Status::InvalidHandle);
    // The machine root is read-only through Key, whatever the access mask; admin::set_value is
    // what writes there.
    if ((access_ & kSetValueRight) == 0 || root_ == Root::LocalMachine) return std::unexpected(Status::AccessDenied);
    return guarded([&] { return store_value(root_, path_, name, type, data, false); });
}

// There is no machine root check, so reads work on both roots.
std::expected<Value, Status> Key::query_value(std::string_view name) const {
    if (!open_) return std::unexpected(Status::InvalidHandle);
    if ((access_ & kQueryValueRight) == 0) return std::unexpected(Status::AccessDenied);
    return guarded([&]() -> std::expected<Value, Status> {
        const auto segments = split_path(path_);
        if (!segments) return std::unexpected(segments.error());
        if (!valid_value_name(name)) return std::unexpected(Status::InvalidParameter);
        const Placed placed = place_of(root_, *segments);
        if (placed.place == Place::BelowAutostartKey) return std::unexpected(Status::FileNotFound);
        if (placed.place == Place::AutostartKey)
            return in_autostart_folder(Use::Read, [&] { return autostart::query(placed.kind, name); });
        auto tree = load_root(root_);
        if (!tree) return std::unexpected(tree.error());
        StoredKey* key = find_key(*tree, *segments);
        if (key == nullptr) return std::unexpected(Status::FileNotFound);
        StoredValue* value = find_value(*key, fold(name));
        if (value == nullptr) return std::unexpected(Status::FileNotFound);
        // The tree is a local copy that is discarded on return, so its data can be moved out.
        return Value{value->type, std::move(value->data)};
    });
}

// Needs the same rights as set_value: the set-value right and a root other than the machine root.
std::expected<void, Status> Key::delete_value(std::string_view name) {
    if (!open_) return std::unexpected(Status::InvalidHandle);
    if ((access_ & kSetValueRight) == 0 || root_ == Root::LocalMachine) return std::unexpected(Status::AccessDenied);
    return guarded([&] { return remove_value(root_, path_, name); });
}

// Sends text through parse and serialize, so any file parse accepts comes back with its escapes,
// order, count and hash as serialize writes them; a bad file gives BadDatabase.
std::expected<std::string, Status> rewrite_root_file(std::string_view text) {
    auto tree = parse(text);
    if (!tree) return std::unexpected(tree.error());
    return serialize(*tree);
}

// Invalid UTF-8 becomes U+FFFD instead of failing. The result always ends in a NUL unit, so an
// empty string gives two zero bytes.
std::vector<std::uint8_t> utf16_value(std::string_view utf8) {
    std::vector<std::uint8_t> out;
    // Each UTF-8 byte yields at most one unit of two bytes, and two more are for the terminator.
    out.reserve(utf8.size() * 2 + 2);
    while (!utf8.empty()) {
        const char32_t point = next_code_point(utf8);
        if (point >= 0x10000) {
            // e.g. U+1F600: less 0x10000 is 0xF600, which gives the high unit D83D and the low
            // unit DE00.
            append_unit(out, 0xD800 + ((point - 0x10000) >> 10));
            append_unit(out, 0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            append_unit(out, point);
        }
    }
    append_unit(out, 0);
    return out;
}

// Empty data gives the empty string. Otherwise the data must be whole units and must contain a NUL
// unit, where decoding stops and anything after it is ignored.
std::expected<std::string, Status> utf8_from_value(std::span<const std::uint8_t> data) {
    return guarded([&]() -> std::expected<std::string, Status> {
        if (data.empty()) return std::string();
        if (data.size() % 2 != 0) return std::unexpected(Status::InvalidData);
        std::string out;
        const std::size_t units = data.size() / 2;
        const auto unit = [&](std::size_t i) -> char32_t { return data[2 * i] | (data[2 * i + 1] << 8); };
        for (std::size_t i = 0; i < units; ++i) {
            const char32_t u = unit(i);
            if (u == 0) return out;
            // A low surrogate with no high one before it is invalid.
            if (u >= 0xDC00 && u <= 0xDFFF) return std::unexpected(Status::InvalidData);
            if (u >= 0xD800 && u <= 0xDBFF) {
                if (i + 1 >= units) return std::unexpected(Status::InvalidData);
                const char32_t low = unit(i + 1);
                if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(Status::InvalidData);
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
            } else {
                append_utf8(out, u);
            }
        }
        return std::unexpected(Status::InvalidData); // no terminating NUL
    });
}

namespace admin {

// Creates missing keys and, unlike Key::set_value, writes the machine root too.
std::expected<void, Status> set_value(Root root, std::string_view path, std::string_view name, ValueType type,
                                      std::span<const std::uint8_t> data) {
    return guarded([&] { return store_value(root, path, name, type, data, true); });
}

// Like Key::delete_value, but without the access check and open to the machine root.
std::expected<void, Status> delete_value(Root root, std::string_view path, std::string_view name) {
    return guarded([&] { return remove_value(root, path, name); });
}

std::expected<void, Status> delete_key(Root root, std::string_view path) {
    return guarded([&]() -> std::expected<void, Status> {
        auto segments = split_path(path);
        if (!segments) return std::unexpected(segments.error());
        // The root key itself cannot be deleted.
        if (segments->empty()) return std::unexpected(Status::InvalidParameter);
        // The autostart folder belongs to the desktop: its entries go one value at a time.
        const Placed placed = place_of(root, *segments);
        if (placed.place == Place::AutostartKey) return std::unexpected(Status::AccessDenied);
        if (placed.place == Place::BelowAutostartKey) return std::unexpected(Status::FileNotFound);
        const std::string last = fold(segments->back());
        segments->pop_back();
        // Erasing a subkey drops its whole subtree and all its values with it.
        return modify_root(root, [&](StoredKey& tree) -> std::expected<bool, Status> {
            StoredKey* parent = find_key(tree, *segments);
            if (parent == nullptr) return std::unexpected(Status::FileNotFound);
            for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it) {
                if (it->folded == last) {
                    parent->subkeys.erase(it);
                    return true;
                }
            }
            return std::unexpected(Status::FileNotFound);
        });
    });
}

} // namespace admin

} // namespace platform::registry
