/*
 * Manages the program's start-at-sign-in entry in the registry: a Run value naming the command,
 * and an approval value that can disable it. autostart_enabled reads Run under the machine root
 * and then the user root, and counts a present entry as on unless either root's approval value
 * marks it disabled. set_autostart writes or deletes values, then reads the state back.
 * apply_autostart_default switches autostart on once per data folder, leaving a marker file so
 * that later starts skip it.
 */
#include "src/main/autostart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/windows/command_line.hpp"
#include "platform/base/process.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/windows/registry/registry.hpp"
#include "platform/base/system_error.hpp"
#include "shell/diagnostics.hpp"
#include "src/app/build_values.hpp"
#include "src/main/launch_mode.hpp"
#include "src/web/home.hpp"

namespace quorvelane_desktop::main {

namespace reg = platform::registry;

namespace {

// This is the approval data written when enabling; its last 8 bytes are zero, which
// approval_disabled reads as not disabled.
constexpr std::uint8_t kApproved[12] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// A failed registry call is reported with the result code that its error number makes.
std::string registry_error(reg::Status status) {
    return platform::os_error_text(platform::hresult_from_win32(static_cast<std::int32_t>(status)));
}

// The value of the entry's name under a root's key; nothing when the key or the value is missing.
shell::Result<std::optional<reg::Value>> read_value(reg::Root root, std::string_view key_path,
                                                    const AutostartEntry& entry) {
    auto key = reg::Key::open(root, key_path, reg::KeyRead);
    // A failed open is carried forward as if the query had failed with the same status, so a
    // missing key and a missing value both reach the FileNotFound case.
    auto value = key ? key->query_value(entry.name) : std::unexpected(key.error());
    if (value) return std::optional<reg::Value>(std::move(*value));
    if (value.error() == reg::Status::FileNotFound) return std::optional<reg::Value>();
    return shell::fail(registry_error(value.error()));
}

// Whether the root has a Run value of the entry's name holding text.
shell::Result<bool> run_value_present(reg::Root root, const AutostartEntry& entry) {
    auto value = read_value(root, kRunKey, entry);
    if (!value) return shell::fail(value.error());
    if (!*value) return false;
    const auto& run = **value;
    // Only text types count; a value of any other type is an error rather than absent, so the
    // enabled check fails instead of answering off.
    if (run.type != reg::ValueType::Sz && run.type != reg::ValueType::ExpandSz)
        return shell::fail(registry_error(reg::Status::InvalidData));
    // The text is decoded only to check that it reads; its content is not compared with the
    // expected command.
    if (auto text = reg::utf8_from_value(run.data); !text) return shell::fail(registry_error(text.error()));
    return true;
}

// Whether the root's approval value marks the entry disabled: at least 8 bytes whose last 8 are not
// all zero.
shell::Result<bool> approval_disabled(reg::Root root, const AutostartEntry& entry) {
    auto value = read_value(root, kApprovedKey, entry);
    if (!value) return shell::fail(value.error());
    if (!*value) return false;
    const auto& data = (*value)->data;
    // Data shorter than 8 bytes counts as not disabled rather than as an error; for example, 12
    // bytes checks indices 4 through 11.
    if (data.size() < 8) return false;
    for (std::size_t i = data.size() - 8; i < data.size(); ++i)
        if (data[i] != 0) return true;
    return false;
}

// Deletes the Run value under a root; a missing key or value counts as done.
shell::Result<void> delete_run_value(reg::Root root, const AutostartEntry& entry, bool skip_access_denied) {
    auto key = reg::Key::open(root, kRunKey, reg::KeyWrite);
    auto deleted = key ? key->delete_value(entry.name) : std::unexpected(key.error());
    if (deleted || deleted.error() == reg::Status::FileNotFound) return {};
    // With the flag set, a denied open or delete is passed over as done; only the machine-root
    // call sets the flag.
    if (skip_access_denied && deleted.error() == reg::Status::AccessDenied) return {};
    return shell::fail(registry_error(deleted.error()));
}

// Whether the command text starts exactly the entry's program with its arguments.
bool starts_exactly(const AutostartEntry& entry, const std::string& text) {
    // The command text is split back into words by split_windows_command_line and must give the
    // path followed by exactly the arguments; a path containing % is refused outright.
    if (!entry.exact_path || entry.path.find('%') != std::string::npos) return false;
    const auto split = platform::split_windows_command_line(text);
    if (split.empty() || split.front() != entry.path) return false;
    return std::equal(split.begin() + 1, split.end(), entry.arguments.begin(), entry.arguments.end());
}

} // namespace

shell::Result<AutostartEntry> autostart_entry(std::string_view package_name) {
    auto path = platform::current_executable_path();
    if (!path) return shell::fail(platform::os_error_text(path.error()));
    std::string shown = platform::display_path(*path);
    // exact is false when display_path changed the path, and set_autostart then refuses to enable.
    const bool exact = shown == *path;
    return AutostartEntry{std::string(package_name), std::move(shown), {std::string(kAutostartArg)}, exact};
}

shell::Result<AutostartEntry> autostart_entry(const shell::App& app) {
    return autostart_entry(app.package_info().name);
}

std::string command_text(const AutostartEntry& entry) {
    // The path is always wrapped in plain quotes, while the arguments go through
    // quote_windows_argument; starts_exactly checks that the result splits back into the same
    // words.
    std::string text = "\"" + entry.path + "\"";
    for (const auto& argument : entry.arguments) text += " " + platform::quote_windows_argument(argument);
    return text;
}

shell::Result<bool> autostart_enabled(const AutostartEntry& entry) {
    // The machine root is read first; the user root is read only when the machine root has no Run
    // value, and a read error in either stops the check.
    auto present = run_value_present(reg::Root::LocalMachine, entry);
    if (!present) return present;
    if (!*present) {
        present = run_value_present(reg::Root::CurrentUser, entry);
        if (!present || !*present) return present;
    }
    // A disabling approval under either root turns the answer off; the machine root is checked
    // first even when the Run value came from the user root.
    auto machine_disabled = approval_disabled(reg::Root::LocalMachine, entry);
    if (!machine_disabled) return shell::fail(machine_disabled.error());
    if (*machine_disabled) return false;
    auto user_disabled = approval_disabled(reg::Root::CurrentUser, entry);
    if (!user_disabled) return shell::fail(user_disabled.error());
    return !*user_disabled;
}

shell::Result<bool> set_autostart(const AutostartEntry& entry, bool enabled) {
    if (enabled) {
        const std::string text = command_text(entry);
        if (!starts_exactly(entry, text)) return shell::fail(std::string(kUnwritablePath) + entry.path);
        // Enabling writes only under the current user; any machine-root Run value is left as it
        // is.
        auto run = reg::Key::create(reg::Root::CurrentUser, kRunKey, reg::KeyReadWrite);
        if (!run) return shell::fail(registry_error(run.error()));
        if (auto set = run->set_value(entry.name, reg::ValueType::Sz, reg::utf16_value(text)); !set)
            return shell::fail(registry_error(set.error()));
        // The approval key is opened, not created: when it does not exist, no approval value is
        // written and enabling still goes ahead.
        auto approved = reg::Key::open(reg::Root::CurrentUser, kApprovedKey, reg::KeyWrite);
        if (approved) {
            if (auto set = approved->set_value(entry.name, reg::ValueType::Binary, kApproved); !set)
                return shell::fail(registry_error(set.error()));
        } else if (approved.error() != reg::Status::FileNotFound) {
            return shell::fail(registry_error(approved.error()));
        }
    } else {
        // Disabling deletes under both roots, machine first, so an entry under either root stops
        // counting as present.
        if (auto machine = delete_run_value(reg::Root::LocalMachine, entry, true); !machine)
            return shell::fail(machine.error());
        if (auto user = delete_run_value(reg::Root::CurrentUser, entry, false); !user) return shell::fail(user.error());
    }
    // The answer is a fresh read, so it can be false after enabling, for example when a
    // machine-root approval value marks the entry disabled.
    return autostart_enabled(entry);
}

shell::Result<bool> autostart_enabled(const shell::App& app) {
    auto entry = autostart_entry(app);
    if (!entry) return shell::fail(entry.error());
    return autostart_enabled(*entry);
}

shell::Result<bool> set_autostart(const shell::App& app, bool enabled) {
    auto entry = autostart_entry(app);
    if (!entry) return shell::fail(entry.error());
    return set_autostart(*entry, enabled);
}

void apply_autostart_default(const platform::Url& home, const platform::Origin& production_origin,
                             const shell::Result<std::string>& folder,
                             const std::function<shell::Result<bool>()>& switch_on) {
    // Only a home address at the production origin gets the default; any other home leaves
    // autostart untouched.
    if (!web::is_production_origin(home, production_origin)) return;
    constexpr std::string_view kCheckFailed = "자동 시작 기본값을 확인하지 못했다: ";
    if (!folder) return shell::report(kCheckFailed, folder.error());
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) return shell::report(kCheckFailed, platform::os_error_text(platform::system_code_from_errno(error.value())));

    const auto marker = std::filesystem::path(*folder) / kDefaultMarker;
    std::error_code query_error;
    // Any entry at the marker path, a dangling link included, means the default was already
    // applied; a status error reads as no marker.
    if (std::filesystem::exists(std::filesystem::symlink_status(marker, query_error))) return;

    // Autostart is switched on before the marker is written, so a failed switch leaves no marker
    // and is tried again at the next start.
    if (auto switched = switch_on(); !switched) return shell::report("자동 시작을 켜지 못했다: ", switched.error());
    const platform::UniqueFd marker_file(::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!marker_file) {
        return shell::report("자동 시작 기본값 표시를 남기지 못했다: ",
                             platform::os_error_text(platform::system_code_from_errno(errno)));
    }
}

void apply_autostart_default(const shell::App& app) {
    apply_autostart_default(app.state<web::Home>().url, app::production_origin(app.state<app::BuildValues>()),
                            app.roaming_data_dir(),
                            [&app] { return set_autostart(app, true); });
}

} // namespace quorvelane_desktop::main
