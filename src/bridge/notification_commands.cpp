#include "src/bridge/notification_commands.hpp"

#include "src/notifications/conversation_id.hpp"
#include "src/notifications/permission.hpp"

namespace quorvelane_desktop::bridge {

shell::Task<shell::Result<nlohmann::ordered_json>> desktop_notify(notifications::Notice notice) {
    if (!notifications::is_conversation_id(notice.conversation_id))
        co_return shell::fail(std::string(notifications::kInvalidConversationId));
    notifications::ToastJob job{std::move(notice.conversation_id),
                                notifications::shorten(notice.title, notifications::kTitleLength),
                                notifications::shorten(notice.body, notifications::kBodyLength)};
    notice = {};
    auto shown = co_await shell::spawn_blocking(
        [job = std::move(job)]() mutable { return notifications::show_toast(std::move(job)); });
    if (!shown) co_return shell::fail(shown.error().message());
    if (!*shown) co_return shell::fail(shown->error());
    co_return nlohmann::ordered_json(nullptr);
}

shell::Task<shell::Result<nlohmann::ordered_json>> desktop_notification_permission() {
    auto permission = co_await shell::spawn_blocking([] { return notifications::query_notification_permission(); });
    if (!permission) co_return shell::fail(permission.error().message());
    if (!*permission) co_return shell::fail(permission->error());
    co_return notifications::write_notification_permission(**permission);
}

} // namespace quorvelane_desktop::bridge
