/*
 * Keeps the process's identity in a mutex-guarded optional that the setter validates and replaces
 * and the getter copies out.
 */
#include "platform/windows/app_identity.hpp"

#include <mutex>

namespace platform {

namespace {

std::mutex identity_mutex;
std::optional<std::u16string> identity;

constexpr std::size_t kLongestIdentity = 128;

} // namespace

com::HRESULT SetCurrentProcessExplicitAppUserModelID(const char16_t* id) {
    if (id == nullptr) return com::E_INVALIDARG;
    const std::u16string_view text(id);
    // Sizes count UTF-16 code units, and only U+0020 counts as a blank.
    if (text.empty() || text.size() > kLongestIdentity || text.find(u' ') != std::u16string_view::npos)
        return com::E_INVALIDARG;
    std::lock_guard lock(identity_mutex);
    identity = std::u16string(text);
    return com::S_OK;
}

std::optional<std::u16string> current_process_app_user_model_id() {
    std::lock_guard lock(identity_mutex);
    return identity;
}

} // namespace platform
