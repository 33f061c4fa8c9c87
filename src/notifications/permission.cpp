/*
 * Turns the toast notifier's setting for the registered identity into a permission answer for the
 * page. query_notification_permission makes a notifier for that identity and reads its setting,
 * and permission_from_setting maps the result code and the value. write_notification_permission
 * gives the lowercase JSON string for each permission.
 */
#include "src/notifications/permission.hpp"

#include "platform/windows/com/error_info.hpp"
#include "platform/windows/toast/toast.hpp"
#include "platform/base/utf16.hpp"
#include "src/notifications/registration.hpp"
#include "src/notifications/toast.hpp"

namespace quorvelane_desktop::notifications {

namespace com = platform::com;

shell::Result<NotificationPermission> permission_from_setting(com::HRESULT result, std::int32_t setting) {
    // The read failed, so the thread's error information from that call is cleared before this
    // case is answered as a success.
    if (result == com::HRESULT_ERROR_NOT_FOUND) {
        // An identity the notifier does not know: its toasts are not switched off.
        com::SetErrorInfo(0, nullptr);
        return NotificationPermission::Granted;
    }
    // Any other failure becomes the Windows error text. On success only the exact Enabled value
    // grants, so every other setting value counts as Denied.
    if (com::failed(result)) return shell::fail(com::windows_error_text(result));
    return setting == static_cast<std::int32_t>(com::NotificationSetting::Enabled) ? NotificationPermission::Granted
                                                                                   : NotificationPermission::Denied;
}

shell::Result<NotificationPermission> query_notification_permission() {
    auto aumid = registered_aumid();
    // Until register_notification_activation has filled the identity there is nothing to ask
    // about, so the answer is Unsupported rather than an error.
    if (!aumid) return NotificationPermission::Unsupported;
    com::ComPtr<com::IToastNotificationManagerStatics> manager;
    if (auto r = activation_factory(com::kToastNotificationManagerClass, com::IID_IToastNotificationManagerStatics,
                                    manager.put_void());
        com::failed(r))
        return shell::fail(com::windows_error_text(r));
    com::ComPtr<com::IToastNotifier> notifier;
    if (auto r = manager->CreateToastNotifierWithId(platform::utf16_from_utf8(*aumid), notifier.put()); com::failed(r))
        return shell::fail(com::windows_error_text(r));
    // The starting value only keeps the variable defined: permission_from_setting checks the
    // result code first, and on a failed read the value is never used.
    com::NotificationSetting setting = com::NotificationSetting::Enabled;
    const com::HRESULT read = notifier->get_Setting(&setting);
    return permission_from_setting(read, static_cast<std::int32_t>(setting));
}

nlohmann::ordered_json write_notification_permission(NotificationPermission permission) {
    switch (permission) {
    case NotificationPermission::Granted: return "granted";
    case NotificationPermission::Denied: return "denied";
    case NotificationPermission::Default: return "default";
    case NotificationPermission::Unsupported: return "unsupported";
    }
    // Reached only with a value outside the four enumerators, for example one cast from an
    // integer; such a value is written as "default".
    return "default";
}

} // namespace quorvelane_desktop::notifications
