// The command bridge between a page and the shell. A script of the shell, placed in every
// top-level document, gives the page `__QUORVELANE_INVOKE__(command, args)`; each request carries
// the invoke key, which only that script knows, at its head. Requests with another key are dropped
// unanswered before anything else of them is read. Every admitted request passes the access check
// before its arguments are read or a handler sees it. The answer goes back as the reply to the
// request's own message, so it reaches the document that asked and no other.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "shell/bridge_request.hpp"
#include "shell/diagnostics.hpp"
#include "shell/gtk/app_inner.hpp"
#include "platform/utf8.hpp"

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

  // An answer of the shell: its value, or its error as the rejection.
  function settle(answer) {
    var value = parse(apply(slice, answer, [1]));
    if (apply(charCodeAt, answer, [0]) !== 49) throw value;
    return value;
  }
  function failure(error) { throw StringCtor(error && error.message || error); }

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
        return apply(then, apply(post, handler, [request]), [settle, failure]);
      } catch (e) {
        return apply(reject, PromiseCtor, [StringCtor(e && e.message || e)]);
      }
    }
  });
})();)js";

// Functions run on a request in the shell's own JavaScript context, so that only the parts the
// shell reads are ever turned into text: the key with the head after it (or the key's place alone
// when there is no head within reach, as in a message that is not a request), then the body.
constexpr const char* kRequestParts = R"js(({
  head: function (request) {
    var within = request.slice(0, @HEAD_REACH@);
    var end = within.indexOf("\n", within.indexOf("\n", @KEY_LENGTH@) + 1);
    return request.slice(0, end < 0 ? @KEY_LENGTH@ : end + 1);
  },
  body: function (request) {
    return request.slice(request.indexOf("\n", request.indexOf("\n", @KEY_LENGTH@) + 1) + 1);
  }
}))js";

// How far into a request its head is looked for: room for any document address.
constexpr std::size_t kHeadReach = std::size_t{1} << 20;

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
    if (GBytes* bytes = jsc_value_to_string_as_bytes(string)) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (g_utf8_validate_len(data, size, nullptr)) {
            text.assign(data, size);
        } else {
            text = platform::utf8_lossy(std::string_view(data, size));
        }
        g_bytes_unref(bytes);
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

// The request-part functions, made once in the context the requests come in. Main thread only.
class RequestParts {
public:
    enum Part { Head, Body };

    // The part of `request` (a string) as UTF-8.
    std::string text(JSCValue* request, Part part) {
        JSCContext* context = jsc_value_get_context(request);
        if (context != context_) load(context);
        JSCValue* value = jsc_value_function_call(functions_[part], JSC_TYPE_VALUE, request, G_TYPE_NONE);
        std::string text = jsc_value_is_string(value) ? text_of(value) : std::string();
        g_object_unref(value);
        return text;
    }

private:
    void load(JSCContext* context) {
        for (JSCValue*& f : functions_)
            if (f != nullptr) g_object_unref(std::exchange(f, nullptr));
        const std::string source = replace_all(replace_all(kRequestParts, "@KEY_LENGTH@", std::to_string(kInvokeKeyLength)),
                                               "@HEAD_REACH@", std::to_string(kHeadReach));
        JSCValue* object = jsc_context_evaluate(context, source.c_str(), gssize(source.size()));
        const char* names[] = {"head", "body"};
        for (int i = 0; i < 2; ++i) functions_[i] = jsc_value_object_get_property(object, names[i]);
        g_object_unref(object);
        context_ = context; // the functions keep it alive
    }

    JSCContext* context_ = nullptr;
    JSCValue* functions_[2] = {nullptr, nullptr};
};

RequestParts& request_parts() {
    static RequestParts parts;
    return parts;
}

// An admitted request, kept until its answer is sent and its arguments have been read or
// dropped: the page's message and its reply.
class HeldRequest {
public:
    HeldRequest(JSCValue* message, WebKitScriptMessageReply* reply)
        : message_(JSC_VALUE(g_object_ref(message))), reply_(webkit_script_message_reply_ref(reply)) {}
    HeldRequest(const HeldRequest&) = delete;
    HeldRequest& operator=(const HeldRequest&) = delete;
    ~HeldRequest() {
        release_on_main_thread([message = message_, reply = reply_] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(message);
        });
    }

    // Main thread only.
    JSCValue* message() const { return message_; }
    void answer(bool ok, const std::string& json) const {
        const std::string text = (ok ? "1" : "0") + json;
        JSCValue* value = jsc_value_new_string(jsc_value_get_context(message_), text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

private:
    JSCValue* message_;
    WebKitScriptMessageReply* reply_;
};

// Fetches JSON text arguments from the page's message when a command first reads one: directly on
// the main thread, through it from a task.
JsonText::Fetch fetch_text(AppInner& app, std::shared_ptr<HeldRequest> held) {
    std::weak_ptr<AppInner> weak_app = app.self;
    return [held = std::move(held), weak_app]() -> Result<std::string> {
        auto app = weak_app.lock();
        if (!app) return fail("the application has ended");
        auto text = App(app).run_on_main_thread_sync(
            [held] { return request_parts().text(held->message(), RequestParts::Body); });
        if (!text) return fail(text.error());
        return std::move(*text);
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
    case BodyKind::Unwritable: return fail("invalid args: " + request_parts().text(held->message(), RequestParts::Body));
    case BodyKind::Bytes: break;
    }
    auto bytes = bytes_from_byte_string(request_parts().text(held->message(), RequestParts::Body));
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
    const std::string head = request_parts().text(request, RequestParts::Head);
    if (!invoke_key_matches(std::string_view(head).substr(0, kInvokeKeyLength), app.invoke_key))
        return drop_request("the invoke key does not match");

    // From here on the call is answered, whatever else it holds.
    auto held = std::make_shared<HeldRequest>(request, reply);
    auto responder = std::make_shared<Responder>(make_delivery(app, held));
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
