/*
 * Maps a failed GIO default-handler launch onto LaunchError, whose category describe turns into a
 * fixed phrase.
 */
#include "platform/desktop/launcher.hpp"

#include "platform/base/glib_handles.hpp"

#include <gio/gio.h>

namespace platform {

std::string_view describe(const LaunchError& error) {
    switch (error.category) {
    case LaunchError::Category::NotFound: return "entity not found";
    case LaunchError::Category::PermissionDenied: return "permission denied";
    case LaunchError::Category::Other: return "other error";
    }
    // Reached only for a value outside the named categories.
    return "other error";
}

std::expected<void, LaunchError> open_with_default_program(std::string_view address) {
    // Copied so that the address is NUL-terminated for the C call.
    std::string uri(address);
    GErrorPtr error;
    // Looks up the handler of the scheme and spawns it; the launched program is not waited for.
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) return {};
    LaunchError failure{LaunchError::Category::Other, error ? error->message : "unknown error"};
    // Only GIO's own error codes are classified. A missing handler and an unsupported scheme both
    // count as NotFound, and errors from any other domain stay Other.
    if (error && error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_NOT_FOUND:
        case G_IO_ERROR_NOT_SUPPORTED: failure.category = LaunchError::Category::NotFound; break;
        case G_IO_ERROR_PERMISSION_DENIED: failure.category = LaunchError::Category::PermissionDenied; break;
        default: break;
        }
    }
    return std::unexpected(failure);
}

} // namespace platform
