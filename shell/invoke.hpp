// One command call of a page, as the command bridge hands it to a handler, with its responder
// and the reader of its declared arguments.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/result.hpp"

namespace shell {

struct WindowImpl;
class Webview;

// Arguments as the page sent them, JSON text that is fetched and read only when a command first
// asks for an argument: a command that reads none never pays for them. Not thread-safe; a call is
// handled by one thread at a time.
// Arguments as JSON. Objects keep their keys in the order the page wrote them, so that an argument
// error names the first bad key as written.
using ArgsJson = nlohmann::ordered_json;

class JsonText {
public:
    using Fetch = std::function<Result<std::string>()>;
    explicit JsonText(std::string text);
    // The text is fetched on first use, on the calling thread, from where the bridge left it.
    explicit JsonText(Fetch fetch) : fetch_(std::move(fetch)) {}
    // The JSON value, read on first use; the reason when the text cannot be had or is not JSON.
    const Result<ArgsJson>& value() const;

private:
    mutable Fetch fetch_;
    mutable std::optional<Result<ArgsJson>> value_;
};

// The body of a call: JSON (an object of named arguments for our commands), JSON text as the page
// sent it, or raw bytes. Read it through `read_arg` or `Invoke::json_body`, which read JSON text.
using InvokeBody = std::variant<ArgsJson, std::vector<std::uint8_t>, JsonText>;

// Accepts exactly one answer; later answers are ignored. Thread-safe. The answer reaches the page
// through the main thread; an answer for a document or web view that is gone is dropped.
class Responder {
public:
    using Deliver = std::function<void(bool ok, std::string json)>;
    explicit Responder(Deliver deliver) : deliver_(std::move(deliver)) {}

    void resolve(const nlohmann::json& value);
    void resolve(const nlohmann::ordered_json& value);
    void reject(const std::string& error);
    bool answered() const { return answered_.load(); }

private:
    void answer(bool ok, std::string json);
    Deliver deliver_;
    std::atomic<bool> answered_{false};
};

struct Invoke {
    std::string command;
    InvokeBody body;
    std::shared_ptr<WindowImpl> webview_impl;
    std::shared_ptr<Responder> responder;

    Webview webview() const;

    // The body as JSON (JSON text is read on first use); null for a byte body; the reason when
    // the page's text is not JSON.
    Result<const ArgsJson*> json_body() const;
};

// Describes a JSON value for an argument error ("string \"true\"", "integer `1`", "null", ...).
std::string describe_json_value(const ArgsJson& value);

// The argument error texts.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
std::string invalid_type_reason(const ArgsJson& found, std::string_view expected);

// How a declared argument of type T is read from its JSON value: `read(value)` gives the value or
// the reason it cannot be read. Specialised for the argument types of the commands.
template <class T>
struct ArgReader;

template <>
struct ArgReader<bool> {
    static Result<bool> read(const ArgsJson& value) {
        if (value.is_boolean()) return value.get<bool>();
        return fail(invalid_type_reason(value, "a boolean"));
    }
};

// Reads the declared argument `key` of type T, or gives the complete argument error text.
template <class T>
Result<T> read_arg(const Invoke& call, std::string_view key) {
    auto body = call.json_body();
    if (!body) return fail(invalid_args_text(key, call.command, body.error()));
    const ArgsJson* json = *body;
    if (json == nullptr)
        return fail(invalid_args_text(key, call.command, bytes_payload_reason(call.command, key)));
    if (!json->is_object())
        return fail(invalid_args_text(key, call.command, missing_key_reason(call.command, key)));
    auto it = json->find(std::string(key));
    if (it == json->end())
        return fail(invalid_args_text(key, call.command, missing_key_reason(call.command, key)));
    auto value = ArgReader<T>::read(*it);
    if (!value) return fail(invalid_args_text(key, call.command, value.error()));
    return value;
}

} // namespace shell
