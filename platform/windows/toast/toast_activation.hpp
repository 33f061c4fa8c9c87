// A click on a toast, delivered as the desktop delivers it: Activate on the CustomActivator class
// registered for the toast's application identity, through the component object model stand-in
// (which starts the class's server when no process has it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/com/com_base.hpp"

namespace platform::com {

// The CustomActivator class registered for the identity (per user, then machine-wide).
std::optional<CLSID> custom_activator(std::string_view identity);

struct ToastClick {
    std::string activator_identity; // whose CustomActivator receives the click
    std::u16string app_user_model_id; // what Activate receives as the identity
    std::u16string invoked_args;      // what Activate receives as the activation argument
};

struct ClickResult {
    HRESULT reached = S_OK;   // finding and creating the activator
    HRESULT activated = S_OK; // what Activate returned, when it was reached
    std::string error;        // the Windows error text when it was not reached
};

// Any thread; joins the multithreaded apartment for the call.
ClickResult play_toast_click(const ToastClick& click);

} // namespace platform::com
