/*
 * Turns a command's outcome into JSON text and hands it once to a delivery function, and reads a
 * command's arguments as JSON only when first asked. JsonText fetches its text lazily and caches
 * the parsed result or the error, which Invoke::json_body then exposes. The remaining functions
 * build the wording of argument errors.
 */
#include "shell/invoke.hpp"

#include "shell/bridge_request.hpp"

namespace shell {

void Responder::resolve(const nlohmann::json& value) {
    // Compact output (indent -1); invalid UTF-8 in strings is replaced rather than throwing.
    answer(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::resolve(const nlohmann::ordered_json& value) {
    answer(true, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Responder::reject(const std::string& error) {
    // The error is encoded as a JSON string, so a rejection is JSON text too.
    answer(false, nlohmann::json(error).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::answer(bool ok, std::string json) {
    // The exchange lets only the first answer through; later resolve or reject calls are dropped.
    if (answered_.exchange(true)) return;
    if (deliver_) deliver_(ok, std::move(json));
}

JsonText::JsonText(std::string text)
    : fetch_([text = std::move(text)]() mutable -> Result<std::string> { return std::move(text); }) {}

// The text is fetched at most once, because fetch_ is cleared afterwards. A failure is cached like
// a success, so later calls return the same error.
const Result<ArgsJson>& JsonText::value() const {
    if (value_) return *value_;
    auto text = fetch_ ? fetch_() : Result<std::string>(fail("the arguments are gone"));
    fetch_ = nullptr;
    if (!text) return value_.emplace(fail(text.error()));
    // With no callback and exceptions off, bad input yields a discarded value instead of throwing.
    auto parsed = ArgsJson::parse(replace_lone_surrogate_escapes(*text), nullptr, false);
    if (parsed.is_discarded()) return value_.emplace(fail("the arguments are not JSON"));
    return value_.emplace(std::move(parsed));
}

Result<const ArgsJson*> Invoke::json_body() const {
    if (const auto* json = std::get_if<ArgsJson>(&body)) return json;
    if (const auto* text = std::get_if<JsonText>(&body)) {
        const auto& value = text->value();
        if (!value) return fail(value.error());
        return &*value;
    }
    // A body holding neither alternative gives a null pointer, not a failure.
    return nullptr;
}

std::string describe_json_value(const ArgsJson& value) {
    using json = ArgsJson;
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string:
        return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
    }
    return "unknown value";
}

// For example, key "path", command "open" and reason "x" give "invalid args `path` for command
// `open`: x".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

std::string invalid_type_reason(const ArgsJson& found, std::string_view expected) {
    return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

} // namespace shell
