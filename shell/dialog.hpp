// Native message dialogs: the program's own (update prompts and the like) through
// `show_message_dialog`, and the page's through the "dialog" service, which also stands in for the
// page's `alert` and `confirm`.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace shell {

enum class MessageKind { Info, Warning, Error };

// The button sets of a message dialog. The answer names the button chosen: "Ok", "Cancel", "Yes",
// "No", or a custom label.
namespace buttons {
struct Ok {};
struct OkCancel {};
struct YesNo {};
struct OkCustom {
    std::string ok;
};
struct OkCancelCustom {
    std::string ok;
    std::string cancel;
};
} // namespace buttons

using Buttons = std::variant<buttons::Ok, buttons::OkCancel, buttons::YesNo, buttons::OkCustom,
                             buttons::OkCancelCustom>;

struct MessageDialog {
    std::string title;
    std::string text;
    MessageKind kind = MessageKind::Info;
    Buttons buttons = buttons::Ok{};
};

// Shows a non-modal message dialog that belongs to no window. Callable from any thread: hands the
// dialog to the main thread and returns at once, without waiting for the user. `on_answer` runs on
// the main thread once the user answers, with the chosen button; closing the dialog answers as its
// cancelling button would ("Cancel" or the cancel label, "No"), or as the only button. It never
// runs when the event loop ends first. Fails only when the dialog cannot be handed to the main
// thread.
Result<void> show_message_dialog(const App& app, MessageDialog dialog,
                                 std::function<void(std::string answer)> on_answer);

// The page's arguments: kind "info" | "warning" | "error"; buttons "Ok" | "OkCancel" | "YesNo" |
// {"OkCustom": label} | {"OkCancelCustom": [ok label, cancel label]}.
template <>
struct ArgReader<MessageKind> {
    static Result<MessageKind> read(const ArgsJson& value);
};

template <>
struct ArgReader<Buttons> {
    static Result<Buttons> read(const ArgsJson& value);
};

// The page's message dialogs. Command "message" with {message, title?, kind?, buttons?} shows one
// and answers with the chosen button once the user answers; the title defaults to the product name.
// Its page script makes `alert` show a message without blocking and `confirm` a promise of whether
// the user chose OK.
class DialogService final : public Service {
public:
    std::string_view name() const override { return "dialog"; }
    std::string page_script(const App& app) const override;
    bool handle(std::string_view command, Invoke& call) override;
};

} // namespace shell
