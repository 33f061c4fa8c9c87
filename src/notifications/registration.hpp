// The toast activation registration: the process's application identity, the activator class
// identifier derived from the application identifier, the per-user registry values that make the
// running executable the home of that class, and the start of the activator's server thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/com/com_base.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"

namespace quorvelane_desktop::notifications {

inline constexpr std::string_view kRegistrationPending = "알림 등록이 끝나지 않았습니다.";
inline constexpr std::string_view kRegistrationTimedOut = "알림 클릭 등록 시간이 지났습니다.";
inline constexpr std::string_view kClassIdSuffix = ":notification-activation-v1";
inline constexpr std::chrono::seconds kServerReportTimeout{10};

// Registers the toast activation for this process; once per process, on the main thread. Blocks
// for the registry work and at most 10 seconds of waiting for the server thread.
shell::Result<void> register_notification_activation(const shell::App& app);

// The identity registered by this process, or "알림 등록이 끝나지 않았습니다." before the registration
// has begun. Any thread.
shell::Result<std::string> registered_aumid();

// Writes one REG_SZ value under HKEY_CURRENT_USER, creating the key when missing; an empty name is
// the key's default value. Fails with the Windows error text.
shell::Result<void> write_registry_string(std::string_view key_path, std::string_view value_name, std::string_view value);

// The class identifier: the first 16 bytes of a SHA-256 digest as a GUID, fields read big-endian.
platform::com::CLSID clsid_from_digest(const std::array<std::uint8_t, 32>& digest);
// The activator class of an application identifier: the digest of identifier + suffix.
platform::com::CLSID activator_clsid(std::string_view identifier);

// The product name, else the package name.
std::string display_name(const shell::App& app);

struct RegistryRow {
    std::string key_path;
    std::string value_name;
    std::string data;
};
// The three values, in the order they are written.
std::vector<RegistryRow> activation_registry_rows(std::string_view identifier, const platform::com::CLSID& clsid,
                                                  std::string_view executable, std::string_view display_name);
using RegistryWriter = std::function<shell::Result<void>(std::string_view, std::string_view, std::string_view)>;
// Writes the rows in order; the first failure stops the later rows and is the result.
shell::Result<void> write_registry_rows(const std::vector<RegistryRow>& rows, const RegistryWriter& write);

} // namespace quorvelane_desktop::notifications
