/*
 * Runs the notification commands: each does its checks on the calling task, hands the slow system
 * call to a blocking job and awaits that job's join handle. A failed join and a failed job both
 * become an error result, each with its own message.
 */
#include "src/bridge/notification_commands.hpp"

#include "shell/runtime/join_handle.hpp"
#include "shell/runtime/runtime.hpp"
#include "src/notifications/conversation_id.hpp"
#include "src/notifications/permission.hpp"

namespace quorvelane_desktop::bridge {

namespace {

// The blocking jobs, as named callables: the coroutines below keep no temporaries across their
// suspension points.
struct ShowToast {
    // The call moves the job into show_toast, so the first call consumes it.
    notifications::ToastJob job;
    shell::Result<void> operator()() { return notifications::show_toast(std::move(job)); }
};

struct QueryPermission {
    shell::Result<notifications::NotificationPermission> operator()() const {
        return notifications::query_notification_permission();
    }
};

shell::Result<notifications::ToastJob> toast_job(notifications::Notice notice) {
    // A failing identifier ends the command with the fixed invalid-identifier text before any job
    // is spawned.
    if (!notifications::is_conversation_id(notice.conversation_id))
        return shell::fail(std::string(notifications::kInvalidConversationId));
    notifications::ToastJob job;
    job.conversation_id = std::move(notice.conversation_id);
    // Title and body are cut to their own limits here, so show_toast receives text that is already
    // shortened.
    job.title = notifications::shorten(notice.title, notifications::kTitleLength);
    job.body = notifications::shorten(notice.body, notifications::kBodyLength);
    return job;
}

} // namespace

shell::Task<shell::Result<nlohmann::ordered_json>> desktop_notify(notifications::Notice notice) {
    shell::Result<notifications::ToastJob> job = toast_job(std::move(notice));
    if (!job) co_return shell::fail(job.error());
    shell::JoinHandle<shell::Result<void>> handle = shell::spawn_blocking(ShowToast{std::move(*job)});
    // Two layers of failure: the outer expected holds the join's outcome, and the inner Result
    // holds show_toast's own.
    std::expected<shell::Result<void>, shell::JoinError> shown = co_await std::move(handle);
    if (!shown) co_return shell::fail(shown.error().message());
    if (!*shown) co_return shell::fail(shown->error());
    co_return nlohmann::ordered_json(nullptr);
}

shell::Task<shell::Result<nlohmann::ordered_json>> desktop_notification_permission() {
    shell::JoinHandle<shell::Result<notifications::NotificationPermission>> handle =
        shell::spawn_blocking(QueryPermission{});
    std::expected<shell::Result<notifications::NotificationPermission>, shell::JoinError> permission =
        co_await std::move(handle);
    if (!permission) co_return shell::fail(permission.error().message());
    if (!*permission) co_return shell::fail(permission->error());
    // Double dereference: first the join's value, then the permission inside its Result.
    co_return notifications::write_notification_permission(**permission);
}

} // namespace quorvelane_desktop::bridge
