// The toast activator: the server thread that registers its class factory, the factory, the
// activator that receives each toast click, and the main-thread step that follows a click.
#pragma once

#include <future>
#include <string>

#include "platform/windows/com/com.hpp"
#include "platform/windows/toast/notification_activation.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"

namespace quorvelane_desktop::notifications {

// The body of the activator's server thread: joins the multithreaded apartment, registers the
// class factory for the local server and reports; after a success it stays parked for the life of
// the process.
void activator_server(shell::App app, std::promise<shell::Result<void>> report, std::string identifier,
                      platform::com::CLSID clsid);

// The class factory registered for the activator class; keeps the application handle and the
// registered identity for the life of the process.
class ActivatorFactory final
    : public platform::com::AgileObject<platform::com::IClassFactory, platform::com::IID_IClassFactory> {
public:
    ActivatorFactory(shell::App app, std::string identifier);

    platform::com::HRESULT CreateInstance(platform::com::IUnknown* outer, const platform::com::IID* iid,
                                          void** object) override;
    platform::com::HRESULT LockServer(bool lock) override;

private:
    ~ActivatorFactory() override = default;
    shell::App app_;
    std::string identifier_;
};

// One toast activator, made by the factory for each activation.
class NotificationActivator final
    : public platform::com::AgileObject<platform::com::INotificationActivationCallback,
                                        platform::com::IID_INotificationActivationCallback> {
public:
    NotificationActivator(shell::App app, std::string identifier);

    platform::com::HRESULT Activate(const char16_t* app_user_model_id, const char16_t* invoked_args,
                                    const platform::com::NOTIFICATION_USER_INPUT_DATA* data,
                                    platform::com::ULONG count) override;

private:
    ~NotificationActivator() override = default;
    shell::App app_;
    std::string identifier_;
};

// After a valid click, on the main thread: brings the main window forward and opens the pending
// conversation in the page.
void activate_from_notification(shell::App app);

} // namespace quorvelane_desktop::notifications
