// Opening the pending conversation in the page once the page is ready for it.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/url.hpp"
#include "shell/app.hpp"

namespace quorvelane_desktop::notifications {

// The script that opens a conversation in the page: the page's own function when it has one,
// otherwise its "/chats/<id>" path. The identifier has been checked to hold only letters, digits,
// "_" and "-", so it stands unescaped between the quotes.
std::string open_chat_script(std::string_view conversation_id);

// Whether a page at `page` can take a conversation: on the home origin and not on the path
// "/login" exactly (its query and fragment do not count).
bool page_can_open_chat(const platform::Url& home, const platform::Url& page);

// Opens the pending conversation when the main window's document is committed (no navigation
// pending; its subresources may still be loading) and is on the home origin and not on "/login";
// otherwise leaves it pending. Main thread only.
void open_pending_chat(const shell::App& app);

} // namespace quorvelane_desktop::notifications
