/*
 * Holds one token under a mutex: grant overwrites it, and take hands it out once, leaving nothing
 * until the next grant.
 */
#include "platform/desktop/foreground.hpp"

#include <mutex>
#include <utility>

namespace platform::foreground {

namespace {

std::mutex mutex;
std::optional<std::string> granted; // guarded by mutex

} // namespace

void grant(std::string token) {
    std::lock_guard lock(mutex);
    granted = std::move(token);
}

std::optional<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(granted, std::nullopt);
}

} // namespace platform::foreground
