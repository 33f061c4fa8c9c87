// The conversation a toast click asked to open, until the page is ready for it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorvelane_desktop::notifications {

// At most one pending conversation identifier; the latest click wins. Store and take are atomic
// with respect to each other. Copies share the same pending value.
class NotificationState {
public:
    void store(std::string conversation_id) {
        std::lock_guard lock(shared_->mutex);
        shared_->pending = std::move(conversation_id);
    }

    std::optional<std::string> take() {
        std::lock_guard lock(shared_->mutex);
        return std::exchange(shared_->pending, std::nullopt);
    }

private:
    struct Shared {
        std::mutex mutex;
        std::optional<std::string> pending;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

} // namespace quorvelane_desktop::notifications
