// The command bridge between a page and the shell. A script of the shell, placed in every
// top-level document, gives the page `__QUORVELANE_INVOKE__(command, args)`; each request carries
// the invoke key, which only that script knows. Requests with another key are dropped unanswered.
// Every admitted request passes the access check before a handler sees it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glib.h>


#include "shell/diagnostics.hpp"
#include "shell/gtk/app_inner.hpp"

namespace shell {

namespace {

std::string js_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The page function and the reply path. Everything the page could tamper with later is captured
// before the page's own scripts run; the key lives only in this closure.
constexpr std::string_view kBridgeScript = R"js((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[@HANDLER@];
  if (!handler) return;
  var post = handler.postMessage;
  var apply = Reflect.apply;
  var stringify = JSON.stringify;
  var defineProperty = Object.defineProperty;
  var PromiseCtor = Promise;
  var MapCtor = Map;
  var mapGet = Map.prototype.get, mapSet = Map.prototype.set, mapDelete = Map.prototype.delete;
  var isView = ArrayBuffer.isView;
  var ArrayBufferCtor = ArrayBuffer;
  var Uint8ArrayCtor = Uint8Array;
  var fromCharCode = String.fromCharCode;
  var toBase64 = window.btoa;
  var StringCtor = String;
  var random = Math.random;
  var loc = window.location;
  var hrefGetter = Object.getOwnPropertyDescriptor(loc, "href").get;
  var key = @KEY@;
  var pending = new MapCtor();
  var documentId = StringCtor(random()).slice(2) + StringCtor(random()).slice(2);
  var counter = 0;

  function bytesToBase64(value) {
    var bytes = value instanceof ArrayBufferCtor
      ? new Uint8ArrayCtor(value)
      : new Uint8ArrayCtor(value.buffer, value.byteOffset, value.byteLength);
    var binary = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      binary += apply(fromCharCode, null, bytes.subarray(i, i + 0x8000));
    }
    return apply(toBase64, window, [binary]);
  }

  defineProperty(window, @REPLY@, {
    value: function (id, ok, payload) {
      var entry = apply(mapGet, pending, [id]);
      if (!entry) return;
      apply(mapDelete, pending, [id]);
      if (ok) entry.resolve(payload); else entry.reject(payload);
    }
  });

  defineProperty(window, "__QUORVELANE_INVOKE__", {
    value: function (command, args) {
      return new PromiseCtor(function (resolve, reject) {
        var body;
        try {
          if (args instanceof ArrayBufferCtor || isView(args)) {
            body = ',"bytes":' + stringify(bytesToBase64(args));
          } else {
            var json = stringify(args === undefined ? {} : args);
            body = ',"args":' + (json === undefined ? "null" : json);
          }
        } catch (e) {
          reject("invalid args: " + StringCtor(e && e.message || e));
          return;
        }
        counter += 1;
        var id = documentId + ":" + counter;
        apply(mapSet, pending, [id, { resolve: resolve, reject: reject }]);
        apply(post, handler, ['{"key":' + stringify(key) + ',"id":' + stringify(id) +
          ',"cmd":' + stringify(StringCtor(command)) + ',"href":' + stringify(apply(hrefGetter, loc, [])) +
          body + '}']);
      });
    }
  });
})();)js";

std::string replace_all(std::string text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Compares in time independent of where the texts differ.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<std::vector<std::uint8_t>> decode_base64(const std::string& text) {
    for (char c : text)
        if (!(g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=')) return std::nullopt;
    gsize size = 0;
    guchar* data = g_base64_decode(text.c_str(), &size);
    std::vector<std::uint8_t> bytes(data, data + size);
    g_free(data);
    return bytes;
}

void drop_request(std::string_view why) { report("명령 요청을 버렸다: ", why); }

// Delivers an answer to the document that asked, through the main thread. A document that has
// gone since has no pending call of that id, so the answer is dropped there.
Responder::Deliver make_delivery(AppInner& app, const std::shared_ptr<WindowImpl>& impl, std::string id) {
    std::weak_ptr<AppInner> weak_app = app.self;
    std::weak_ptr<WindowImpl> weak_window = impl;
    return [weak_app, weak_window, id = std::move(id)](bool ok, std::string json) {
        auto app = weak_app.lock();
        if (!app) return;
        std::string script = "(function(){var f=window[" + js_string(app->reply_function) + "];if(f)f(" +
                             js_string(id) + "," + (ok ? "true" : "false") + "," + json + ");})();";
        (void)App(app).run_on_main_thread([weak_window, script = std::move(script)] {
            auto impl = weak_window.lock();
            if (!impl || impl->webview == nullptr) return;
            webkit_web_view_evaluate_javascript(impl->webview, script.c_str(), gssize(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        });
    };
}

} // namespace

std::string bridge_page_script(const AppInner& app) {
    std::string script(kBridgeScript);
    script = replace_all(script, "@HANDLER@", js_string(kBridgeHandlerName));
    script = replace_all(script, "@REPLY@", js_string(app.reply_function));
    return replace_all(script, "@KEY@", js_string(app.invoke_key));
}

void handle_bridge_message(AppInner& app, const std::shared_ptr<WindowImpl>& impl, std::string_view raw) {
    auto message = nlohmann::json::parse(raw, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return drop_request("not a request");
    auto text_field = [&](const char* name) -> std::optional<std::string> {
        auto it = message.find(name);
        if (it == message.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto key = text_field("key");
    if (!key || !same_key(*key, app.invoke_key)) return drop_request("the invoke key does not match");
    auto id = text_field("id");
    auto command = text_field("cmd");
    auto href = text_field("href");
    if (!id || !command || !href) return drop_request("a field is missing");

    Invoke call;
    call.command = *command;
    call.webview_impl = impl;
    call.responder = std::make_shared<Responder>(make_delivery(app, impl, *id));
    if (auto bytes = text_field("bytes")) {
        auto decoded = decode_base64(*bytes);
        if (!decoded) return call.responder->reject("invalid args: the byte body is not base64");
        call.body = std::move(*decoded);
    } else if (auto args = message.find("args"); args != message.end()) {
        call.body = std::move(*args);
    } else {
        call.body = nlohmann::json::object();
    }

    // The calling page: its own address as its document reports it. Pages whose address does not
    // parse are remote without a URL and match no pattern.
    const auto& config = app.context->config;
    LocalOriginRules rules;
    if (const auto& dist = config.build.frontend_dist)
        if (const auto* url = std::get_if<platform::Url>(&dist->value)) rules.app_address = *url;
    std::optional<CallOrigin> origin;
    if (auto page = platform::Url::parse(*href)) origin = classify_call_origin(*page, rules);

    AccessDecision decision =
        origin ? decide(app.context->permissions.grants, call.command, impl->label, impl->label, *origin)
               : AccessDecision(Refuse{not_allowed_text(call.command)});
    if (const auto* refuse = std::get_if<Refuse>(&decision)) return call.responder->reject(refuse->message);
    if (std::holds_alternative<ToAppDispatcher>(decision)) {
        auto responder = call.responder;
        if (!app.invoke_handler || !app.invoke_handler(call)) responder->reject(command_not_found_text(call.command));
        return;
    }
    const auto& plugin = std::get<ToPluginService>(decision);
    Service* service = app.service(plugin.service);
    if (service == nullptr) return call.responder->reject(plugin_not_found_text(plugin.service));
    auto responder = call.responder;
    if (!service->handle(plugin.command, call)) responder->reject(command_not_found_text(plugin.command));
}

} // namespace shell
