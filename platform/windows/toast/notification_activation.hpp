// The interface through which a toast click reaches the program that posted the toast: the
// CustomActivator class registered for the toast's application identity implements it.
#pragma once

#include "platform/windows/com/com_base.hpp"

namespace platform::com {

struct NOTIFICATION_USER_INPUT_DATA {
    const char16_t* Key;
    const char16_t* Value;
};

inline constexpr IID IID_INotificationActivationCallback = make_guid("53E31837-6600-4A81-9395-75CFFE746F94");

class INotificationActivationCallback : public IUnknown {
public:
    // The identity and the activation argument are NUL-terminated UTF-16 strings.
    virtual HRESULT Activate(const char16_t* app_user_model_id, const char16_t* invoked_args,
                             const NOTIFICATION_USER_INPUT_DATA* data, ULONG count) = 0;
};

} // namespace platform::com
