/*
 * Serves the notification activator class on a dedicated thread. activator_server joins the
 * multithreaded apartment and registers a class factory for the given CLSID as a multi-use local
 * server. It reports success or the system error through the promise, then blocks forever so the
 * registration stays in place. Each activation creates a NotificationActivator. For the matching
 * identity and a valid conversation id, it stores the conversation and asks the main thread to
 * show the window and open it.
 */
#include "src/notifications/activator.hpp"

#include "platform/windows/com/error_info.hpp"
#include "platform/base/utf16.hpp"
#include "shell/diagnostics.hpp"
#include "src/app/main_window.hpp"
#include "src/notifications/conversation_id.hpp"
#include "src/notifications/notification_state.hpp"
#include "src/notifications/open_chat.hpp"

namespace quorvelane_desktop::notifications {

namespace com = platform::com;
using com::HRESULT;
using com::IID;
using com::ULONG;

namespace {

void park_forever() {
    // The promise is never set, so this wait never returns and the server thread stays alive.
    std::promise<void> never;
    never.get_future().wait();
}

} // namespace

void activator_server(shell::App app, std::promise<shell::Result<void>> report, std::string identifier, com::CLSID clsid) {
    const HRESULT joined = com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED);
    if (com::failed(joined)) {
        report.set_value(shell::fail(com::windows_error_text(joined)));
        return;
    }
    auto* factory = new ActivatorFactory(std::move(app), std::move(identifier));
    std::uint32_t cookie = 0;
    const HRESULT registered = com::CoRegisterClassObject(&clsid, static_cast<com::IClassFactory*>(factory),
                                                          com::CLSCTX_LOCAL_SERVER, com::REGCLS_MULTIPLEUSE, &cookie);
    // The class table keeps its own reference while the class is registered.
    factory->Release();
    if (com::failed(registered)) {
        report.set_value(shell::fail(com::windows_error_text(registered)));
        return;
    }
    // A report nobody waits for any more is dropped by the promise.
    report.set_value({});
    park_forever();
}

ActivatorFactory::ActivatorFactory(shell::App app, std::string identifier)
    : app_(std::move(app)), identifier_(std::move(identifier)) {}

HRESULT ActivatorFactory::CreateInstance(com::IUnknown* outer, const IID* iid, void** object) {
    // Aggregation is refused and null pointers are rejected before any activator is made.
    if (outer != nullptr) return com::CLASS_E_NOAGGREGATION;
    if (iid == nullptr || object == nullptr) return com::E_POINTER;
    auto* activator = new NotificationActivator(app_, identifier_);
    const HRESULT result = activator->QueryInterface(iid, object);
    activator->Release();
    return result;
}

// LockServer accepts every request without counting, since park_forever already keeps the server
// thread running.
HRESULT ActivatorFactory::LockServer(bool) { return com::S_OK; }

NotificationActivator::NotificationActivator(shell::App app, std::string identifier)
    : app_(std::move(app)), identifier_(std::move(identifier)) {}

HRESULT NotificationActivator::Activate(const char16_t* app_user_model_id, const char16_t* invoked_args,
                                        const com::NOTIFICATION_USER_INPUT_DATA*, ULONG) {
    if (app_user_model_id == nullptr || invoked_args == nullptr) return com::E_POINTER;
    auto identity = platform::utf8_from_utf16(app_user_model_id);
    // Text that does not convert from UTF-16 is refused with a translation error rather than
    // compared.
    if (!identity) return com::HRESULT_ERROR_NO_UNICODE_TRANSLATION;
    auto conversation = platform::utf8_from_utf16(invoked_args);
    if (!conversation) return com::HRESULT_ERROR_NO_UNICODE_TRANSLATION;
    // A click for another identity, or one that names no conversation, is accepted and ignored.
    if (*identity != identifier_) return com::S_OK;
    if (!is_conversation_id(*conversation)) return com::S_OK;
    // The conversation is stored before the hand-off, so both the main-thread call and a later
    // finished page load can find it.
    app_.state<NotificationState>().store(std::move(*conversation));
    if (auto handed = app_.run_on_main_thread([app = app_] { activate_from_notification(app); }); !handed)
        shell::report("알림 클릭을 처리하지 못했다: ", handed.error());
    return com::S_OK;
}

// This runs on the main thread through run_on_main_thread: the window is shown first, then the
// pending conversation is opened.
void activate_from_notification(shell::App app) {
    app::show_main_window(app);
    open_pending_chat(app);
}

} // namespace quorvelane_desktop::notifications
