// The per-user Run key and its approval key (Explorer\StartupApproved\Run), kept where a Linux
// desktop looks for what to start at sign-in: the XDG autostart folder, $XDG_CONFIG_HOME/autostart.
//
// A Run value is a desktop entry there: Type=Application, Name, Exec, Icon (the process's program
// name, which the installed desktop entry and its icon carry), and X-Quorvelane-Value-Name with the
// value's name. Its text, a command line in the Windows convention, is stored as the Exec arguments
// it splits into, so the desktop starts exactly what Windows would; a text that the usual quoting
// would not give back from those arguments is kept beside them (X-Quorvelane-Command-Line) and read
// back while Exec still splits the same. A new entry's file name is the name with every byte other
// than an ASCII letter, digit, '-' or a '.' after the first character written as "_" and two
// upper-case hexadecimal digits ("Quorvelane" gives "Quorvelane.desktop", "a/b" "a_2Fb.desktop").
//
// The approval value is read from the same entry: 02 and eleven zero bytes while it starts, and
// 03 00 00 00 followed by the entry's change time (100 ns units since 1601, little-endian) when the
// desktop's startup settings have switched it off (Hidden=true, X-GNOME-Autostart-enabled=false or
// X-MATE-Autostart-enabled=false). Writing a value whose last 8 bytes are not all zero switches the
// entry off with Hidden and X-GNOME-Autostart-enabled; any other value switches it back on, taking
// every one of those switches out.
//
// Writing a Run value also takes out of its entry whatever would keep a desktop from starting the
// command or make it start another (TryExec, OnlyShowIn, NotShowIn, start conditions,
// DBusActivatable, X-systemd-skip).
//
// Every *.desktop file in the folder is a value: one of ours by its recorded name, any other by its
// file name without ".desktop"; names compare without case. A file that cannot be read answers its
// problem (CannotRead, AccessDenied) to reads and writes of its name and is never rewritten. One that
// is not a well-formed application entry answers BadDatabase to reads and to writes of its approval;
// writing its Run value replaces it, keeping the damaged file as "<file>.damaged" beside it (a name
// no desktop reads). Deleting the name removes either.
//
// The callers hold the per-user registry's lock; the folder is written by replacing whole files.
#pragma once

#include "platform/windows/registry/names.hpp"
#include "platform/windows/registry/run_key_store.hpp"
#include "platform/windows/registry/value.hpp"

#include <optional>

namespace platform::registry::autostart {

using Kind = RunKey;

// Whether the folder exists; both keys exist exactly then.
std::expected<bool, Status> folder_exists();
// Creates the folder with any missing parents.
std::expected<void, Status> make_folder();

std::expected<Value, Status> query(Kind kind, std::string_view name);
std::expected<void, Status> set(Kind kind, std::string_view name, ValueType type, std::span<const std::uint8_t> data);
std::expected<void, Status> remove(Kind kind, std::string_view name);
// Whether any entry of the folder, readable or not, stands for the name.
std::expected<bool, Status> has_entry(std::string_view name);

// The folder as the store the registry keeps the two keys in.
RunKeyStore& folder_store();

// The file name a new entry of this value name gets.
std::string file_name_for(std::string_view value_name);

} // namespace platform::registry::autostart
