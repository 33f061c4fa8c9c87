// The registry: a per-user root and a machine root of keys holding typed values, persistent,
// shared by every process of the user. Key and value names compare case-insensitively; status
// codes are the system's error numbers.
//
// The per-user root lives in the user's data folder, the machine root in a machine folder. Every
// process of this program runs as a standard user: it may read the machine root but its writes
// and deletions there fail with access denied (an administrator's tool writes it).
//
// Two per-user keys live elsewhere: "Software\Microsoft\Windows\CurrentVersion\Run" and
// "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run" are kept in the
// desktop's autostart folder (platform/windows/registry/autostart_folder.hpp), so that what they
// hold is what the desktop starts at sign-in. Values under them in the root file (from an earlier
// version) are moved there at their first use. The two keys exist while that folder does, have no subkeys, and stay
// when a key above them is deleted.
#pragma once

#include "platform/windows/registry/names.hpp"
#include "platform/windows/registry/value.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

// Access rights asked for when a key is opened.
enum Access : std::uint32_t {
    KeyRead = 0x20019,
    KeyWrite = 0x20006,
    KeyReadWrite = 0x20019 | 0x20006,
};

// An open key. Move-only; closing needs nothing (the root file is read and written per call,
// under a lock, so other processes see each change at once). A key deleted by another process
// after it was opened behaves as missing (FileNotFound); a moved-from key answers InvalidHandle.
//
// Names: key paths are backslash-separated segments, none empty (an empty path is the root key
// itself); a segment has at most 255 UTF-16 units, a value name at most 16383 (the empty name is
// the key's default value). Names are UTF-8 without NUL and compare case-insensitively by simple
// case folding; a key or value keeps the spelling of its first creation. Other names give
// InvalidParameter.
class Key {
public:
    // Opens an existing key; FileNotFound when it (or a key on its path) does not exist.
    // `path` is backslash-separated, relative to the root, e.g. "Software\\Quorvelane\\Desktop".
    // The access is checked at each call: query_value needs KeyRead, set_value and delete_value
    // KeyWrite. On the machine root a key opens for writing, but every write is refused.
    static std::expected<Key, Status> open(Root root, std::string_view path, std::uint32_t access);
    // Opens the key, creating it and the keys on its path when missing. Creating needs write
    // access to the root: on the machine root a missing key gives AccessDenied, an existing one
    // opens.
    static std::expected<Key, Status> create(Root root, std::string_view path, std::uint32_t access);

    std::expected<void, Status> set_value(std::string_view name, ValueType type, std::span<const std::uint8_t> data);
    std::expected<Value, Status> query_value(std::string_view name) const;
    std::expected<void, Status> delete_value(std::string_view name);

    Root root() const { return root_; }
    const std::string& path() const { return path_; }

    // A moved-from key is closed: its calls answer InvalidHandle.
    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;

private:
    Key(Root root, std::string path, std::uint32_t access) : root_(root), path_(std::move(path)), access_(access) {}
    Root root_;
    std::string path_;
    std::uint32_t access_;
    bool open_ = true;
};

// The root files' format, for tests and tools: the keys and values that a root file's text holds,
// written again as the registry writes a root file; BadDatabase when the text is damaged or of
// another format, as every call that reads the file finds it.
std::expected<std::string, Status> rewrite_root_file(std::string_view text);

// The administrator's entry point: writes that the program itself never makes, for the set-up
// tool (tools/qd_reg.cpp) and tests. These may write the machine root; the program's own code
// uses Key only. Names and types are checked as for Key.
namespace admin {

// Sets the value, creating the key and the keys on its path when missing.
std::expected<void, Status> set_value(Root root, std::string_view path, std::string_view name, ValueType type,
                                      std::span<const std::uint8_t> data);
// Deletes the value; FileNotFound when the key or the value is missing.
std::expected<void, Status> delete_value(Root root, std::string_view path, std::string_view name);
// Deletes the key with everything under it; FileNotFound when missing. The root key itself
// cannot be deleted (InvalidParameter).
std::expected<void, Status> delete_key(Root root, std::string_view path);

} // namespace admin

} // namespace platform::registry
