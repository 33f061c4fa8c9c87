/*
 * Finds the class registered as an identity's CustomActivator and delivers a toast click to it by
 * creating that class in a local server and calling Activate, reporting separately whether the
 * class was reached and what Activate returned.
 */
#include "platform/windows/toast/toast_activation.hpp"

#include "platform/windows/com/com.hpp"
#include "platform/windows/com/error_info.hpp"
#include "platform/windows/toast/notification_activation.hpp"
#include "platform/windows/registry/registry.hpp"

namespace platform::com {

std::optional<CLSID> custom_activator(std::string_view identity) {
    namespace reg = platform::registry;
    // Empty or backslash-holding identities are refused, as in the notifier, so the lookup stays
    // on the identity's own key.
    if (identity.empty() || identity.find('\\') != std::string_view::npos) return std::nullopt;
    const std::string path = "Software\\Classes\\AppUserModelId\\" + std::string(identity);
    for (reg::Root root : {reg::Root::CurrentUser, reg::Root::LocalMachine}) {
        auto key = reg::Key::open(root, path, reg::KeyRead);
        if (!key) continue;
        auto value = key->query_value("CustomActivator");
        if (!value || value->type != reg::ValueType::Sz) continue;
        auto text = reg::utf8_from_value(value->data);
        if (!text) continue;
        // A value at the current user that does not parse as a GUID falls through to the
        // machine-wide key.
        if (auto clsid = parse_guid(*text)) return clsid;
    }
    return std::nullopt;
}

ClickResult play_toast_click(const ToastClick& click) {
    ClickResult result;
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    auto clsid = custom_activator(click.activator_identity);
    ComPtr<INotificationActivationCallback> activator;
    if (!clsid) {
        result.reached = fail_with(REGDB_E_CLASSNOTREG,
                                   "No CustomActivator class is registered for \"" + click.activator_identity + "\".");
    } else {
        result.reached = CoCreateInstance(&*clsid, nullptr, CLSCTX_LOCAL_SERVER, &IID_INotificationActivationCallback,
                                          activator.put_void());
    }
    if (failed(result.reached)) {
        result.error = windows_error_text(result.reached);
    } else {
        result.activated = activator->Activate(click.app_user_model_id.c_str(), click.invoked_args.c_str(), nullptr, 0);
        // The activator's error information is cleared rather than left on this thread.
        if (failed(result.activated)) SetErrorInfo(0, nullptr);
    }
    // The activator is released while the thread is still in the apartment, and only a successful
    // join is undone.
    activator.reset();
    if (succeeded(joined)) CoUninitialize();
    return result;
}

} // namespace platform::com
