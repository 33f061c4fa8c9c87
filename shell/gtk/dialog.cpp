// Message dialogs on GTK 3: a GtkMessageDialog of its own, not tied to any window, so that a page
// in a hidden window and the program's own prompts can show one alike.
#include "shell/dialog.hpp"

#include <gtk/gtk.h>

#include <exception>
#include <utility>
#include <vector>

#include "platform/base/glib_handles.hpp"
#include "shell/diagnostics.hpp"
#include "shell/window.hpp"

namespace shell {

namespace {

using json = ArgsJson; // the arguments' JSON

// GTK's own translations of the standard button labels.
constexpr const char* kGtkDomain = "gtk30";

std::string quoted(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// GTK wants UTF-8; the program's own callers may hand over anything.
std::string valid_utf8(const std::string& text) {
    const auto valid = platform::GCharPtr::adopt(g_utf8_make_valid(text.c_str(), gssize(text.size())));
    return std::string(valid.get());
}

struct DialogButton {
    std::string label;
    bool mnemonic; // a standard label with its access key; custom labels are shown as they are
    int response;
    std::string answer;
};

// The buttons in GTK's order (the cancelling one first), the one that Return chooses, and the answer
// when the dialog is closed without a button.
struct ButtonLayout {
    std::vector<DialogButton> buttons;
    int default_response;
    std::string dismissed;
};

DialogButton standard(const char* label, int response, const char* answer) {
    return {g_dgettext(kGtkDomain, label), true, response, answer};
}

ButtonLayout layout_of(const Buttons& choice) {
    struct Visitor {
        ButtonLayout operator()(const buttons::Ok&) const {
            return {{standard("_OK", GTK_RESPONSE_OK, "Ok")}, GTK_RESPONSE_OK, "Ok"};
        }
        ButtonLayout operator()(const buttons::OkCancel&) const {
            return {{standard("_Cancel", GTK_RESPONSE_CANCEL, "Cancel"), standard("_OK", GTK_RESPONSE_OK, "Ok")},
                    GTK_RESPONSE_OK,
                    "Cancel"};
        }
        ButtonLayout operator()(const buttons::YesNo&) const {
            return {{standard("_No", GTK_RESPONSE_NO, "No"), standard("_Yes", GTK_RESPONSE_YES, "Yes")},
                    GTK_RESPONSE_YES,
                    "No"};
        }
        ButtonLayout operator()(const buttons::OkCustom& b) const {
            return {{{valid_utf8(b.ok), false, GTK_RESPONSE_OK, b.ok}}, GTK_RESPONSE_OK, b.ok};
        }
        ButtonLayout operator()(const buttons::OkCancelCustom& b) const {
            return {{{valid_utf8(b.cancel), false, GTK_RESPONSE_CANCEL, b.cancel},
                     {valid_utf8(b.ok), false, GTK_RESPONSE_OK, b.ok}},
                    GTK_RESPONSE_OK,
                    b.cancel};
        }
    };
    return std::visit(Visitor{}, choice);
}

GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
    case MessageKind::Info: return GTK_MESSAGE_INFO;
    case MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageKind::Error: return GTK_MESSAGE_ERROR;
    }
    return GTK_MESSAGE_INFO;
}

// What a shown dialog waits with: the answers by response and the caller's callback. Owned by the
// response handler's connection, so it goes with the dialog.
struct PendingAnswer {
    std::vector<std::pair<int, std::string>> answers;
    std::string dismissed;
    std::function<void(std::string)> on_answer;
};

void free_pending(gpointer data, GClosure*) { delete static_cast<PendingAnswer*>(data); }

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingAnswer*>(data);
    std::string answer = pending->dismissed;
    for (const auto& [id, text] : pending->answers)
        if (id == response) answer = text;
    auto on_answer = std::exchange(pending->on_answer, nullptr);
    // Destroying the dialog frees `pending`; only the locals are used after it.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (!on_answer) return;
    // The callback runs inside a GTK signal; nothing may unwind through it.
    try {
        on_answer(std::move(answer));
    } catch (const std::exception& error) {
        report("메시지 대화상자의 답을 처리하지 못했다: ", error.what());
    } catch (...) {
        report("메시지 대화상자의 답을 처리하지 못했다: ", "unknown error");
    }
}

void present(const MessageDialog& request, std::function<void(std::string)> on_answer) {
    const std::string text = valid_utf8(request.text);
    GtkWidget* widget = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), message_type(request.kind),
                                               GTK_BUTTONS_NONE, "%s", text.c_str());
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, valid_utf8(request.title).c_str());
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    ButtonLayout layout = layout_of(request.buttons);
    auto* pending = new PendingAnswer{{}, std::move(layout.dismissed), std::move(on_answer)};
    for (auto& button : layout.buttons) {
        GtkWidget* child = button.mnemonic ? gtk_button_new_with_mnemonic(button.label.c_str())
                                           : gtk_button_new_with_label(button.label.c_str());
        gtk_widget_set_can_default(child, TRUE);
        gtk_widget_show(child);
        gtk_dialog_add_action_widget(GTK_DIALOG(widget), child, button.response);
        pending->answers.emplace_back(button.response, std::move(button.answer));
    }
    gtk_dialog_set_default_response(GTK_DIALOG(widget), layout.default_response);
    g_signal_connect_data(widget, "response", G_CALLBACK(on_response), pending, free_pending, GConnectFlags(0));
    gtk_window_present(window);
}

// An optional argument: none when absent or null. Only called once a required argument has shown
// the body to be an object of arguments.
const json* optional_argument(const Invoke& call, std::string_view key) {
    auto read = call.json_body();
    const json* body = read ? *read : nullptr;
    if (body == nullptr || !body->is_object()) return nullptr;
    auto it = body->find(std::string(key));
    if (it == body->end() || it->is_null()) return nullptr;
    return &*it;
}

template <class T>
Result<std::optional<T>> read_optional(const Invoke& call, std::string_view key) {
    const json* value = optional_argument(call, key);
    if (value == nullptr) return std::optional<T>();
    auto read = ArgReader<T>::read(*value);
    if (!read) return fail(invalid_args_text(key, call.command, read.error()));
    return std::optional<T>(std::move(*read));
}

// The page's text arguments. A reader of the dialog's own rather than a shell-wide one.
struct Text {
    std::string value;
};

} // namespace

template <>
struct ArgReader<Text> {
    static Result<Text> read(const json& value) {
        if (!value.is_string()) return fail(invalid_type_reason(value, "a string"));
        return Text{value.get<std::string>()};
    }
};

Result<MessageKind> ArgReader<MessageKind>::read(const json& value) {
    if (!value.is_string()) return fail(invalid_type_reason(value, "a string"));
    const auto& name = value.get_ref<const std::string&>();
    if (name == "info") return MessageKind::Info;
    if (name == "warning") return MessageKind::Warning;
    if (name == "error") return MessageKind::Error;
    return fail("unknown kind " + quoted(name) + ", expected one of \"info\", \"warning\", \"error\"");
}

Result<Buttons> ArgReader<Buttons>::read(const json& value) {
    static const std::string expected =
        "expected one of \"Ok\", \"OkCancel\", \"YesNo\", {\"OkCustom\": label}, "
        "{\"OkCancelCustom\": [ok label, cancel label]}";
    auto label = [](const json& text, const char* which) -> Result<std::string> {
        if (!text.is_string()) return fail(invalid_type_reason(text, std::string("a string (the ") + which + " label)"));
        if (text.get_ref<const std::string&>().empty()) return fail(std::string("the ") + which + " label is empty");
        return text.get<std::string>();
    };
    if (value.is_string()) {
        const auto& name = value.get_ref<const std::string&>();
        if (name == "Ok") return buttons::Ok{};
        if (name == "OkCancel") return buttons::OkCancel{};
        if (name == "YesNo") return buttons::YesNo{};
        if (name == "OkCustom" || name == "OkCancelCustom")
            return fail("the buttons " + quoted(name) + " need their labels, " + expected);
        return fail("unknown buttons " + quoted(name) + ", " + expected);
    }
    if (!value.is_object()) return fail(invalid_type_reason(value, "a string or a map"));
    if (value.size() != 1) return fail("buttons given as a map need exactly one key, " + expected);
    const auto& [name, labels] = *value.items().begin();
    if (name == "OkCustom") {
        auto ok = label(labels, "OK");
        if (!ok) return fail(ok.error());
        return buttons::OkCustom{std::move(*ok)};
    }
    if (name == "OkCancelCustom") {
        static const std::string two_labels = "a sequence of two strings (the OK and Cancel labels)";
        if (!labels.is_array()) return fail(invalid_type_reason(labels, two_labels));
        if (labels.size() != 2)
            return fail("invalid length " + std::to_string(labels.size()) + ", expected " + two_labels);
        auto ok = label(labels[0], "OK");
        if (!ok) return fail(ok.error());
        auto cancel = label(labels[1], "Cancel");
        if (!cancel) return fail(cancel.error());
        return buttons::OkCancelCustom{std::move(*ok), std::move(*cancel)};
    }
    return fail("unknown buttons " + quoted(name) + ", " + expected);
}

Result<void> show_message_dialog(const App& app, MessageDialog dialog,
                                 std::function<void(std::string answer)> on_answer) {
    return app.run_on_main_thread(
        [dialog = std::move(dialog), on_answer = std::move(on_answer)]() mutable {
            present(dialog, std::move(on_answer));
        });
}

// alert shows its message and returns at once, as the page cannot be kept waiting on a native
// dialog; confirm therefore gives a promise. The invoke function is fixed before the page's own
// scripts run, so the page cannot redirect these calls.
std::string DialogService::page_script(const App&) const {
    return R"js((function () {
  "use strict";
  var invoke = window.__QUORVELANE_INVOKE__;
  if (typeof invoke !== "function") return;
  var apply = Reflect.apply;
  var then = Promise.prototype.then;
  var StringCtor = String;
  function ask(args) { return apply(invoke, window, ["plugin:dialog|message", args]); }
  function ignore() {}
  window.alert = function alert(message) {
    var text = arguments.length ? StringCtor(message) : "";
    apply(then, ask({message: text}), [ignore, ignore]);
  };
  window.confirm = async function confirm(message) {
    var text = arguments.length ? StringCtor(message) : "";
    try {
      return (await ask({message: text, buttons: "OkCancel"})) === "Ok";
    } catch (e) {
      return false;
    }
  };
})();)js";
}

namespace {

// The dialog a "message" call asks for, or the argument error text.
Result<MessageDialog> read_message_request(const Invoke& call, const App& app) {
    auto text = read_arg<Text>(call, "message");
    if (!text) return fail(text.error());
    auto title = read_optional<Text>(call, "title");
    if (!title) return fail(title.error());
    auto kind = read_optional<MessageKind>(call, "kind");
    if (!kind) return fail(kind.error());
    auto choice = read_optional<Buttons>(call, "buttons");
    if (!choice) return fail(choice.error());

    MessageDialog dialog;
    if (*title) {
        dialog.title = std::move((*title)->value);
    } else {
        const auto& product = app.config().product_name;
        dialog.title = product ? *product : app.package_info().name;
    }
    dialog.text = std::move(text->value);
    dialog.kind = kind->value_or(MessageKind::Info);
    if (*choice) dialog.buttons = std::move(**choice);
    return dialog;
}

} // namespace

bool DialogService::handle(std::string_view command, Invoke& call) {
    if (command != "message") return false;
    auto responder = call.responder;
    if (!call.webview_impl) {
        responder->reject("the message dialog needs the calling web view");
        return true;
    }
    App app = call.webview().app();
    auto dialog = read_message_request(call, app);
    if (!dialog) {
        responder->reject(dialog.error());
        return true;
    }
    auto shown = show_message_dialog(app, std::move(*dialog),
                                     [responder](std::string answer) { responder->resolve(json(answer)); });
    if (!shown) responder->reject(shown.error());
    return true;
}

} // namespace shell
