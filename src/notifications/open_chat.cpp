#include "src/notifications/open_chat.hpp"

#include "shell/diagnostics.hpp"
#include "src/app/main_window.hpp"
#include "src/notifications/notification_state.hpp"
#include "src/web/home.hpp"

namespace quorvelane_desktop::notifications {

std::string open_chat_script(std::string_view conversation_id) {
    return "(() => { const id = '" + std::string(conversation_id) +
           "'; if (typeof window.__QUORVELANE_OPEN_CHAT__ === 'function') window.__QUORVELANE_OPEN_CHAT__(id); "
           "else location.assign('/chats/' + id); })()";
}

bool page_can_open_chat(const platform::Url& home, const platform::Url& page) {
    return web::same_origin(home, page) && page.path() != "/login";
}

void open_pending_chat(const shell::App& app) {
    auto window = app::main_window(app);
    if (!window) return;
    const auto* home = app.try_state<web::Home>();
    if (home == nullptr) return;
    auto page = window->webview.url();
    if (!page || !page_can_open_chat(home->url, *page)) return;
    // Until a navigation commits, the address is that of the coming document, but a script would
    // run in the one that is going: the finished load tries again. Once the document is committed
    // it takes the script, even while its images and other subresources are still loading.
    if (auto navigating = window->webview.is_navigating(); !navigating || *navigating) return;
    auto conversation = app.state<NotificationState>().take();
    if (!conversation) return;
    if (auto evaluated = window->webview.eval(open_chat_script(*conversation)); !evaluated)
        shell::report("알림의 대화방을 열지 못했다: ", evaluated.error());
}

} // namespace quorvelane_desktop::notifications
