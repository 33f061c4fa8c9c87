/*
 * Registers this executable as the toast activator for the application identifier.
 * register_activation records the identity for registered_aumid, makes it the process's explicit
 * AppUserModelID, derives a class identifier from a SHA-256 of the identifier plus a fixed suffix,
 * and writes three per-user registry values. It then hands a promise to the server starter and
 * waits a bounded time for the thread's report. register_notification_activation supplies the real
 * starter, which runs activator_server on a detached thread.
 */
#include "src/notifications/registration.hpp"

#include <sodium.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "platform/windows/app_identity.hpp"
#include "platform/windows/com/error_info.hpp"
#include "platform/base/process.hpp"
#include "platform/windows/registry/registry.hpp"
#include "platform/base/system_error.hpp"
#include "platform/base/utf16.hpp"
#include "shell/fatal.hpp"
#include "src/notifications/activator.hpp"
#include "src/notifications/registration_steps.hpp"

namespace quorvelane_desktop::notifications {

namespace com = platform::com;
namespace reg = platform::registry;

namespace {

// The identity slot: set once, read without a lock afterwards.
std::once_flag identity_once;
// The flag is stored with release after the string is written, so a reader that loads true with
// acquire also sees the whole string; the string is never written again, so no lock is needed.
std::atomic<bool> identity_set{false};
std::string identity_value;

// call_once keeps only the first identifier; later calls leave the slot as it is.
void fill_identity_slot(const std::string& identifier) {
    std::call_once(identity_once, [&] {
        identity_value = identifier;
        identity_set.store(true, std::memory_order_release);
    });
}

} // namespace

shell::Result<std::string> registered_aumid() {
    // Before fill_identity_slot has run, callers get the pending-registration message as the
    // error.
    if (!identity_set.load(std::memory_order_acquire)) return shell::fail(std::string(kRegistrationPending));
    return identity_value;
}

com::CLSID clsid_from_digest(const std::array<std::uint8_t, 32>& digest) {
    // Bytes 0 to 15 in digest order are the bytes the class identifier's text lists.
    return com::guid_from_listed_bytes(digest.data());
}

// The same identifier always gives the same class identifier, so the registry key and the server
// thread agree without storing it. For identifier "app.id" the hashed text is
// "app.id:notification-activation-v1"; changing kClassIdSuffix moves every install to a new class
// key.
com::CLSID activator_clsid(std::string_view identifier) {
    const std::string text = std::string(identifier) + std::string(kClassIdSuffix);
    std::array<std::uint8_t, 32> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return clsid_from_digest(digest);
}

std::string display_name(const shell::App& app) {
    const auto& product = app.config().product_name;
    // An unset product name and an empty one both fall back to the package name.
    return product && !product->empty() ? *product : app.package_info().name;
}

std::vector<RegistryRow> activation_registry_rows(std::string_view identifier, const com::CLSID& clsid,
                                                  std::string_view executable, std::string_view display_name) {
    // Both the CLSID key path and the CustomActivator value use the identifier in braces.
    const std::string braced = "{" + com::guid_text(clsid) + "}";
    const std::string app_key = "Software\\Classes\\AppUserModelId\\" + std::string(identifier);
    // The executable path is quoted so that spaces in it do not split the command line stored
    // under LocalServer32.
    return {
        {"Software\\Classes\\CLSID\\" + braced + "\\LocalServer32", "", "\"" + std::string(executable) + "\" -Embedding"},
        {app_key, "CustomActivator", braced},
        {app_key, "DisplayName", std::string(display_name)},
    };
}

shell::Result<void> write_registry_rows(const std::vector<RegistryRow>& rows, const RegistryWriter& write) {
    for (const auto& row : rows)
        if (auto written = write(row.key_path, row.value_name, row.data); !written) return written;
    return {};
}

shell::Result<void> write_registry_string(std::string_view key_path, std::string_view value_name, std::string_view value) {
    // Registry status codes are Win32 errors; turning them into an HRESULT lets the same Windows
    // error text function serve both.
    auto windows_error = [](reg::Status status) {
        return com::windows_error_text(com::hresult_from_win32(static_cast<std::int32_t>(status)));
    };
    auto key = reg::Key::create(reg::Root::CurrentUser, key_path, reg::KeyWrite);
    if (!key) return shell::fail(windows_error(key.error()));
    // The value as UTF-16 with one NUL unit; the key closes when it goes out of scope.
    if (auto set = key->set_value(value_name, reg::ValueType::Sz, reg::utf16_value(value)); !set)
        return shell::fail(windows_error(set.error()));
    return {};
}

shell::Result<void> register_activation(const std::string& identifier, const std::string& display,
                                        const ServerStarter& start_server) {
    // Filled before any step that can fail, so registered_aumid returns this identifier even when
    // the registration below fails.
    fill_identity_slot(identifier);

    const std::u16string wide = platform::utf16_from_utf8(identifier);
    // A failure here returns before any registry value is written or the server started.
    if (const auto set = platform::SetCurrentProcessExplicitAppUserModelID(wide.c_str()); com::failed(set))
        return shell::fail(com::windows_error_text(set));

    const com::CLSID clsid = activator_clsid(identifier);

    auto executable = platform::current_executable_path();
    if (!executable) return shell::fail(platform::os_error_text(executable.error()));

    const auto rows = activation_registry_rows(identifier, clsid, platform::display_path(*executable), display);
    if (auto written = write_registry_rows(rows, write_registry_string); !written) return written;

    std::promise<shell::Result<void>> report;
    auto received = report.get_future();
    // The starter must pass the promise on to something that sets it; if the promise is dropped
    // unset, get throws the future_error caught below.
    start_server(std::move(report), identifier, clsid);
    // After 10 seconds the registration fails as timed out; the server thread is not stopped and
    // may still report into the future that is no longer read.
    if (received.wait_until(std::chrono::steady_clock::now() + kServerReportTimeout) != std::future_status::ready)
        return shell::fail(std::string(kRegistrationTimedOut));
    try {
        // The server thread's own result, success or its error text, becomes the registration's
        // result.
        return received.get();
    } catch (const std::future_error&) {
        // The thread ended without a report.
        return shell::fail(std::string(kRegistrationTimedOut));
    }
}

shell::Result<void> register_notification_activation(const shell::App& app) {
    return register_activation(
        app.config().identifier, display_name(app),
        [app](std::promise<shell::Result<void>> report, std::string identifier, com::CLSID clsid) {
            try {
                // The thread is detached and never joined. Failing to create it ends the program
                // through shell::fatal instead of returning an error.
                std::thread(activator_server, app, std::move(report), std::move(identifier), clsid).detach();
            } catch (const std::system_error& failure) {
                shell::fatal(std::string("failed to spawn the notification activator thread: ") + failure.what());
            }
        });
}

} // namespace quorvelane_desktop::notifications
