// The application identity of the process (its application user model identity): the name under
// which the desktop groups its windows and notifications.
#pragma once

#include <optional>
#include <string>

#include "platform/windows/com/com_base.hpp"

namespace platform {

// Sets the identity; `id` is NUL-terminated UTF-16. Refuses, with E_INVALIDARG, a null or empty
// identity, one longer than 128 characters and one holding a blank. A later call replaces it.
com::HRESULT SetCurrentProcessExplicitAppUserModelID(const char16_t* id);

// The identity set for the process, if any.
std::optional<std::u16string> current_process_app_user_model_id();

} // namespace platform
