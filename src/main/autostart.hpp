// Start at sign-in: the per-user Run entry with "--autostart", its approval value, whether it is
// on, and the one-time default that switches it on at the first start on the production origin.
// The registry is the state: every query reads it afresh.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/url.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"

namespace quorvelane_desktop::main {

inline constexpr std::string_view kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kApprovedKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view kDefaultMarker = "autostart-default-applied";

struct AutostartEntry {
    std::string name;                   // the registry value name: the package name
    std::string path;                   // the running program file, in display form
    std::vector<std::string> arguments; // exactly "--autostart"
    bool exact_path = true;             // false when the display form is not the file's own bytes
};

// The text shown when the program's path cannot be written as an entry that starts exactly it.
inline constexpr std::string_view kUnwritablePath =
    "이 프로그램의 경로는 자동 시작 항목에 쓸 수 없다 (큰따옴표, % 또는 UTF-8이 아닌 바이트가 있다): ";

// The entry for the running program; fails with the system's text when its path is unknown.
shell::Result<AutostartEntry> autostart_entry(std::string_view package_name);
shell::Result<AutostartEntry> autostart_entry(const shell::App& app);

// The quoted path, then each argument after a space, quoted by the usual rules when it is empty or
// holds a space, a tab or a double quote.
std::string command_text(const AutostartEntry& entry);

// Whether a Run value of the entry's name exists machine-wide or per user and neither root's
// approval value marks it disabled.
shell::Result<bool> autostart_enabled(const AutostartEntry& entry);
shell::Result<bool> autostart_enabled(const shell::App& app);

// Switches it on (per-user Run value, and the approval value where that key exists) or off (the
// Run value machine-wide where allowed and per user); the result is the state afterwards.
// Switching on fails, writing nothing, when the command text would not start exactly this program:
// a path that is not UTF-8, holds a '%' (which desktops' launchers refuse in a program) or does not
// come back whole from the text.
shell::Result<bool> set_autostart(const AutostartEntry& entry, bool enabled);
shell::Result<bool> set_autostart(const shell::App& app, bool enabled);

// Switches start at sign-in on once per user profile, on the production origin only; a marker file
// in `folder` records that it was done. Failures are written to the standard error stream.
void apply_autostart_default(const platform::Url& home, const platform::Origin& production_origin,
                             const shell::Result<std::string>& folder,
                             const std::function<shell::Result<bool>()>& switch_on);
void apply_autostart_default(const shell::App& app);

} // namespace quorvelane_desktop::main
