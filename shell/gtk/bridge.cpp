// The command bridge between a page and the shell. A script of the shell, placed in every
// top-level document, gives the page `__QUORVELANE_INVOKE__(command, args)`; each request carries
// the invoke key, which only that script knows, at its head. Requests with another key are dropped
// unanswered before anything else of them is read. Every admitted request passes the access check
// before its arguments are read or a handler sees it. The answer goes back as the reply to the
// request's own message, so it reaches the document that asked and no other.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "shell/bridge_request.hpp"
#include "shell/diagnostics.hpp"
#include "shell/gtk/app_inner.hpp"
#include "platform/base/utf8.hpp"

namespace shell {

namespace {

std::string js_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The page function. Everything the page could tamper with later is captured before the page's
// own scripts run; the key lives only in this closure. A request is one string: the key, the body
// kind (one digit), the calling document's address, a line feed, the command name as a JSON
// string, a line feed, and the body: JSON text (kind 0), a byte string (1), nothing because it is
// too large (2), or the reason it cannot be written (3). So the shell reads the key before anything
// else and decides on every call before it looks at the arguments. The answer is a string: "1" or
// "0" (resolved or rejected) followed by the JSON of the value.
constexpr std::string_view kBridgeScript = R"js((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[@HANDLER@];
  if (!handler) return;
  var post = handler.postMessage;
  var apply = Reflect.apply;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var defineProperty = Object.defineProperty;
  var PromiseCtor = Promise;
  var then = Promise.prototype.then;
  var reject = Promise.reject;
  var isView = ArrayBuffer.isView;
  var ArrayBufferCtor = ArrayBuffer;
  var Uint8ArrayCtor = Uint8Array;
  var subarray = Uint8Array.prototype.subarray;
  var fromCharCode = String.fromCharCode;
  var StringCtor = String;
  var charCodeAt = String.prototype.charCodeAt;
  var slice = String.prototype.slice;
  var loc = window.location;
  var hrefGetter = Object.getOwnPropertyDescriptor(loc, "href").get;
  var key = @KEY@;
  var limit = @LIMIT@;

  // One character per byte.
  function byteString(value) {
    var bytes = value instanceof ArrayBufferCtor
      ? new Uint8ArrayCtor(value)
      : new Uint8ArrayCtor(value.buffer, value.byteOffset, value.byteLength);
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += apply(fromCharCode, null, apply(subarray, bytes, [i, i + 0x8000]));
    }
    return text;
  }

  // An answer of the shell, as the reply's value or, when it comes later than the request's
  // handler, as its error message: its value, or its error as the rejection. Any other failure
  // is the engine's own.
  function settle(answer) {
    var value = parse(apply(slice, answer, [1]));
    if (apply(charCodeAt, answer, [0]) !== 49) throw value;
    return value;
  }
  function answered(error) {
    var text = error && error.message;
    var head = typeof text === "string" ? apply(charCodeAt, text, [0]) : 0;
    if (head === 48 || head === 49) return settle(text);
    throw StringCtor(text || error);
  }

  defineProperty(window, "__QUORVELANE_INVOKE__", {
    value: function (command, args) {
      var kind, body;
      try {
        if (args instanceof ArrayBufferCtor || isView(args)) {
          kind = args.byteLength > limit ? 2 : 1;
          body = kind === 1 ? byteString(args) : "";
        } else {
          var json = stringify(args === undefined ? {} : args);
          body = json === undefined ? "null" : json;
          kind = 0;
        }
      } catch (e) {
        kind = 3;
        body = StringCtor(e && e.message || e);
      }
      if (kind === 0 && body.length > limit) { kind = 2; body = ""; }
      try {
        var request = key + kind + apply(hrefGetter, loc, []) + "\n" + stringify(StringCtor(command)) + "\n" + body;
        return apply(then, apply(post, handler, [request]), [settle, answered]);
      } catch (e) {
        return apply(reject, PromiseCtor, [StringCtor(e && e.message || e)]);
      }
    }
  });
})();)js";

// How far into a request its head is looked for: room for any document address.
constexpr std::size_t kHeadReach = std::size_t{1} << 20;
// A request this long at the most (in characters) is read whole at once.
constexpr std::size_t kShortRequest = std::size_t{16} << 10;

std::string replace_all(std::string text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void drop_request(std::string_view why) { report("명령 요청을 버렸다: ", why); }

// A string as UTF-8, embedded NULs kept; text that is not valid UTF-8 becomes valid (the page
// script sends well-formed strings).
std::string text_of(JSCValue* string) {
    std::string text;
    if (const auto bytes = platform::GBytesPtr::adopt(jsc_value_to_string_as_bytes(string))) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
        if (g_utf8_validate_len(data, size, nullptr)) {
            text.assign(data, size);
        } else {
            text = platform::utf8_lossy(std::string_view(data, size));
        }
    }
    return text;
}

// Runs `release` on the main thread: at once there, later from elsewhere. For the engine's
// objects, which belong to the main thread, when their holder ends on another.
void release_on_main_thread(std::function<void()> release) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(release)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The parts of a request, read with the engine's own string methods in the script context the
// message came in, so that only the parts the shell reads are ever turned into text. No script of
// the shell's is compiled there and nothing of that context is kept past the request's handler:
// the engine makes these contexts and lets them go on its own schedule, and one that the shell
// kept alive past that and ended later has been seen to corrupt the engine's memory as it ended.
// Main thread only.
class RequestParts {
public:
    // The key with the head after it, or the key's place alone when there is no head within reach
    // (as in a message that is not a request); and the body too when the request is short.
    struct Read {
        std::string head;
        std::optional<std::string> body;
    };
    static Read read(JSCValue* request) {
        // Most requests are short: one call gives all of it, or at least its head.
        std::string prefix = text_of_slice(request, 0, int(kShortRequest));
        const bool whole = prefix.size() < kShortRequest; // no fewer bytes than characters
        const std::size_t first = prefix.find('\n', kInvokeKeyLength);
        const std::size_t end = first == std::string::npos ? first : prefix.find('\n', first + 1);
        if (end != std::string::npos) {
            Read read{prefix.substr(0, end + 1), std::nullopt};
            if (whole) read.body = prefix.substr(end + 1);
            return read;
        }
        if (whole) return {prefix.substr(0, std::min(prefix.size(), kInvokeKeyLength)), std::nullopt};
        return {head(request), std::nullopt};
    }

    // Everything after the head.
    static std::string body(JSCValue* request) {
        const int start = index_of_line_feed(request, index_of_line_feed(request, int(kInvokeKeyLength)) + 1) + 1;
        return text_of_slice(request, start, std::nullopt);
    }

private:
    static std::string head(JSCValue* request) {
        const auto within = slice(request, 0, int(kHeadReach));
        if (!within) return {};
        const int end = index_of_line_feed(within.get(), index_of_line_feed(within.get(), int(kInvokeKeyLength)) + 1);
        return text_of_slice(request, 0, end < 0 ? int(kInvokeKeyLength) : end + 1);
    }

    static int index_of_line_feed(JSCValue* string, int from) {
        const auto at = platform::GObjectPtr<JSCValue>::adopt(
            jsc_value_object_invoke_method(string, "indexOf", G_TYPE_STRING, "\n", G_TYPE_INT, from, G_TYPE_NONE));
        return at && jsc_value_is_number(at.get()) ? jsc_value_to_int32(at.get()) : -1;
    }

    static platform::GObjectPtr<JSCValue> slice(JSCValue* string, int from, std::optional<int> to) {
        return platform::GObjectPtr<JSCValue>::adopt(
            to ? jsc_value_object_invoke_method(string, "slice", G_TYPE_INT, from, G_TYPE_INT, *to, G_TYPE_NONE)
               : jsc_value_object_invoke_method(string, "slice", G_TYPE_INT, from, G_TYPE_NONE));
    }

    static std::string text_of_slice(JSCValue* string, int from, std::optional<int> to) {
        const auto part = slice(string, from, to);
        if (!part) return {};
        return jsc_value_is_string(part.get()) ? text_of(part.get()) : std::string();
    }
};

// An admitted request, kept until its answer is sent: its reply, and the page's message while the
// request's handler runs. Nothing of the message's script context is kept past the handler (see
// RequestParts): when the handler returns with the call unanswered and its JSON arguments unread,
// their text is taken out then, for the command to read later, and an answer after the handler
// goes back as text in the reply's error message, which needs no script value; the page's script
// tells it from a failure of the engine's own by its first character. Main thread only, but for
// its end.
class HeldRequest {
public:
    HeldRequest(JSCValue* message, WebKitScriptMessageReply* reply, std::optional<std::string> body)
        : message_(message), reply_(webkit_script_message_reply_ref(reply)), body_(std::move(body)) {}
    HeldRequest(const HeldRequest&) = delete;
    HeldRequest& operator=(const HeldRequest&) = delete;
    ~HeldRequest() {
        release_on_main_thread([reply = reply_] { webkit_script_message_reply_unref(reply); });
    }

    std::string body() {
        if (body_) return *body_;
        if (message_ == nullptr) return {};
        body_read_ = true;
        return RequestParts::body(message_);
    }

    void handler_returned(bool call_pending) {
        if (call_pending && !body_read_ && !body_) body_ = RequestParts::body(message_);
        message_ = nullptr;
    }

    void answer(bool ok, const std::string& json) const {
        const std::string text = (ok ? "1" : "0") + json;
        if (message_ == nullptr) return webkit_script_message_reply_return_error_message(reply_, text.c_str());
        const auto value =
            platform::GObjectPtr<JSCValue>::adopt(jsc_value_new_string(jsc_value_get_context(message_), text.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

private:
    JSCValue* message_;
    WebKitScriptMessageReply* reply_;
    std::optional<std::string> body_;
    bool body_read_ = false;
};

// Fetches JSON text arguments when a command first reads one: directly on the main thread,
// through it from a task.
JsonText::Fetch fetch_text(AppInner& app, std::shared_ptr<HeldRequest> held) {
    std::weak_ptr<AppInner> weak_app = app.self;
    return [held = std::move(held), weak_app]() -> Result<std::string> {
        auto app = weak_app.lock();
        if (!app) return fail("the application has ended");
        return App(app).run_on_main_thread_sync([held] { return held->body(); });
    };
}

// Delivers an answer as the reply of the request: at once on the main thread, through it from
// elsewhere. Once the document that asked has gone, the engine drops the reply.
Responder::Deliver make_delivery(AppInner& app, std::shared_ptr<HeldRequest> held) {
    std::weak_ptr<AppInner> weak_app = app.self;
    return [weak_app, held = std::move(held)](bool ok, std::string json) {
        auto app = weak_app.lock();
        if (!app) return;
        App handle(app);
        if (handle.on_main_thread()) return held->answer(ok, json);
        (void)handle.run_on_main_thread([held, ok, json = std::move(json)] { held->answer(ok, json); });
    };
}

// The call's body, read only now that the call is admitted. JSON text stays in the page's message
// until a command reads an argument; the page's script has bounded its length.
Result<InvokeBody> read_body(AppInner& app, const std::shared_ptr<HeldRequest>& held, BodyKind kind) {
    switch (kind) {
    case BodyKind::Json: return InvokeBody(JsonText(fetch_text(app, held)));
    case BodyKind::TooLarge: return fail(std::string(kArgumentsTooLarge));
    case BodyKind::Unwritable: return fail("invalid args: " + held->body());
    case BodyKind::Bytes: break;
    }
    auto bytes = bytes_from_byte_string(held->body());
    if (!bytes) return fail("invalid args: the byte body is not one character per byte");
    if (bytes->size() > kMaxArgumentBytes) return fail(std::string(kArgumentsTooLarge));
    return InvokeBody(std::move(*bytes));
}

} // namespace

std::string bridge_page_script(const AppInner& app) {
    std::string script(kBridgeScript);
    script = replace_all(script, "@HANDLER@", js_string(kBridgeHandlerName));
    script = replace_all(script, "@LIMIT@", std::to_string(kMaxArgumentBytes));
    return replace_all(script, "@KEY@", js_string(app.invoke_key));
}

void handle_bridge_message(AppInner& app, const std::shared_ptr<WindowImpl>& impl, JSCValue* request,
                           WebKitScriptMessageReply* reply) {
    // The key first: a message without it costs no more than this.
    if (!jsc_value_is_string(request)) return drop_request("not a request");
    auto [head, short_body] = RequestParts::read(request);
    if (!invoke_key_matches(std::string_view(head).substr(0, kInvokeKeyLength), app.invoke_key))
        return drop_request("the invoke key does not match");

    // From here on the call is answered, whatever else it holds.
    auto held = std::make_shared<HeldRequest>(request, reply, std::move(short_body));
    auto responder = std::make_shared<Responder>(make_delivery(app, held));
    struct HandlerEnd {
        HeldRequest& held;
        const Responder& responder;
        ~HandlerEnd() { held.handler_returned(!responder.answered()); }
    } handler_end{*held, *responder};
    auto fields = read_request_head(std::string_view(head).substr(kInvokeKeyLength));
    if (!fields) return responder->reject("invalid request: the page script's request does not read");

    // The calling page: its own document's address, as that document reported it. Pages whose
    // address does not parse are remote without a URL and match no pattern.
    const auto& config = app.context->config;
    LocalOriginRules rules;
    if (const auto& dist = config.build.frontend_dist)
        if (const auto* url = std::get_if<platform::Url>(&dist->value)) rules.app_address = *url;
    std::optional<CallOrigin> origin;
    if (auto page = platform::Url::parse(fields->href)) origin = classify_call_origin(*page, rules);

    AccessDecision decision =
        origin ? decide(app.context->permissions.grants, fields->command, impl->label, impl->label, *origin)
               : AccessDecision(Refuse{not_allowed_text(fields->command)});
    if (const auto* refuse = std::get_if<Refuse>(&decision)) return responder->reject(refuse->message);

    auto body = read_body(app, held, fields->kind);
    if (!body) return responder->reject(body.error());
    Invoke call;
    call.command = std::move(fields->command);
    call.body = std::move(*body);
    call.webview_impl = impl;
    call.responder = responder;

    if (std::holds_alternative<ToAppDispatcher>(decision)) {
        if (!app.invoke_handler || !app.invoke_handler(call)) responder->reject(command_not_found_text(call.command));
        return;
    }
    const auto& plugin = std::get<ToPluginService>(decision);
    Service* service = app.service(plugin.service);
    if (service == nullptr) return responder->reject(plugin_not_found_text(plugin.service));
    if (!service->handle(plugin.command, call)) responder->reject(command_not_found_text(plugin.command));
}

} // namespace shell
