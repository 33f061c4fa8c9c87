// Chat toasts: the page's `Notice`, its reading from the command's argument, the toast XML and the
// blocking job that shows one toast under the registered identity.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/windows/com/com_base.hpp"
#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace quorvelane_desktop::notifications {

inline constexpr std::string_view kInvalidConversationId = "대화 ID가 올바르지 않습니다.";
inline constexpr std::string_view kToastGroup = "chats";
inline constexpr std::size_t kTitleLength = 80; // characters shown of the title
inline constexpr std::size_t kBodyLength = 180; // and of the body

struct Notice {
    std::string conversation_id;
    std::string title;
    std::string body;
};

// What `show_toast` takes: the identifier unchanged, title and body already shortened.
struct ToastJob {
    std::string conversation_id;
    std::string title;
    std::string body;
};

// "&", "<", ">", the double quote and the apostrophe as entities, "&" first.
std::string xml_escape(std::string_view text);
// The toast XML for already escaped values.
std::string toast_xml(std::string_view launch, std::string_view title, std::string_view body);
// The first `count` characters (Unicode scalar values); nothing is appended.
std::string shorten(std::string_view text, std::size_t count);

// The activation factory of a runtime class; on a thread in no apartment, joins the process's
// multithreaded apartment (CoIncrementMTAUsage) and asks once more.
platform::com::HRESULT activation_factory(std::u16string_view class_id, const platform::com::IID& iid, void** factory);

// Builds and shows one toast. A blocking job: runs on the runtime's pool for blocking jobs. Fails
// with the Windows error text of the failing step, or with "알림 등록이 끝나지 않았습니다.".
shell::Result<void> show_toast(ToastJob job);

} // namespace quorvelane_desktop::notifications

namespace shell {

// A `Notice` from an object with exactly the keys conversationId, title and body, or an array of
// three strings in that order.
template <>
struct ArgReader<quorvelane_desktop::notifications::Notice> {
    static Result<quorvelane_desktop::notifications::Notice> read(const ArgsJson& value);
};

} // namespace shell
