// ShellExecute: "open" a file with the program that the registry associates with its kind, and
// start that program detached from this process.
//
// A file's kind is its extension. HKEY_CURRENT_USER\Software\Classes and then
// HKEY_LOCAL_MACHINE\Software\Classes hold the association: the extension's key (".exe") names a
// class in its default value, and the class's key `shell\<verb>\command` holds, as its default
// value, the command line to run. In that command line "%1" (also "%0", "%L", "%l") stands for the
// file, "%*" and "%~" for all the parameters, and "%2" to "%9" for the first to the eighth
// parameter. A file given without a folder is looked up under
// `Software\Microsoft\Windows\CurrentVersion\App Paths\<name>` (default value: its full path).
// The command line is split by the Windows rules and run directly, never through a shell.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The show command for a started program's window (accepted for its meaning; the desktop places
// the window).
inline constexpr int kShowNormal = 1;
inline constexpr int kShow = 5;

// What shell_execute returns: above 32 when the program has been started, otherwise the cause.
namespace shell_execute_result {
inline constexpr std::intptr_t OutOfResources = 0;
inline constexpr std::intptr_t FileNotFound = 2;
inline constexpr std::intptr_t PathNotFound = 3;
inline constexpr std::intptr_t AccessDenied = 5;
inline constexpr std::intptr_t OutOfMemory = 8;
inline constexpr std::intptr_t BadFormat = 11;
inline constexpr std::intptr_t SharingViolation = 26;
inline constexpr std::intptr_t AssociationIncomplete = 27;
inline constexpr std::intptr_t NoAssociation = 31;
inline constexpr std::intptr_t Started = 42;
} // namespace shell_execute_result

// The program that opening a file would start: its path, its arguments (the program first), and
// the folder it starts in (empty: this process's).
struct ShellCommand {
    std::vector<std::string> argv;
    std::string directory;
};

// Why a program could not be found or started: the result code and, when the file itself was
// found but the program its association names was not, that program as the command line names it.
struct ShellFailure {
    std::intptr_t code = shell_execute_result::OutOfResources;
    std::string program;
};

// Finds what shell_execute would start, without starting anything: the association's program is
// checked as the start will find it (it exists, is a file, may be executed). `verb` empty means
// "open"; `directory` empty means none.
std::expected<ShellCommand, ShellFailure> resolve_shell_command(std::string_view verb, std::string_view file,
                                                                std::string_view parameters,
                                                                std::string_view directory);

// As resolve_shell_command, with the result code alone.
std::expected<ShellCommand, std::intptr_t> find_shell_command(std::string_view verb, std::string_view file,
                                                              std::string_view parameters,
                                                              std::string_view directory);

// Starts a found command detached, as shell_execute does: shell_execute_result::Started once the
// program has replaced the started process, otherwise the cause. Any thread.
std::intptr_t start_shell_command(const ShellCommand& command);

// Starts the program associated with `file` for `verb`, detached (a session of its own; this
// process never waits for it). Returns shell_execute_result::Started only once the program has
// really replaced the started process (a program that cannot be executed is not "started"),
// otherwise the cause.
std::intptr_t shell_execute(std::string_view verb, std::string_view file, std::string_view parameters,
                            std::string_view directory, int show_command);

// The cause that a result of 32 or less names, e.g. "no application is associated with the file".
std::string shell_execute_error_text(std::intptr_t code);

} // namespace platform
