// What the bridge reads from a request before a handler sees it: the invoke key, the arguments'
// JSON text as the page's script writes it, and byte bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/bridge_request.hpp"
#include "shell/invoke.hpp"

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(InvokeKey, OnlyTheExactKeyMatches) {
    ASSERT_EQ(kKey.size(), shell::kInvokeKeyLength);
    std::string one_byte_changed = kKey;
    one_byte_changed[40] = 'e';
    std::string last_byte_changed = kKey;
    last_byte_changed.back() = 'e';
    const std::vector<std::string> forged = {
        "",
        kKey.substr(0, 1),
        kKey.substr(0, 63),
        one_byte_changed,
        last_byte_changed,
        kKey + "0",
        kKey + std::string(1, '\0'),
        std::string(1, '\0') + kKey.substr(1),
        "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
    };
    for (const auto& key : forged) EXPECT_FALSE(shell::invoke_key_matches(key, kKey)) << '"' << key << '"';
    EXPECT_TRUE(shell::invoke_key_matches(kKey, kKey));
}

struct EscapeCase {
    const char* text;
    const char* read;
};

TEST(PageJson, LoneSurrogateEscapesStandForTheReplacementCharacter) {
    const std::vector<EscapeCase> cases = {
        {R"({"a":"x"})", R"({"a":"x"})"},
        {R"({"a":"\ud800"})", R"({"a":"\ufffd"})"},
        {R"({"a":"\uDC00x"})", R"({"a":"\ufffdx"})"},
        {R"({"\udfff":1})", R"({"\ufffd":1})"},
        // A pair stays a pair; a high surrogate followed by another high one is lone.
        {R"({"a":"\ud83d\ude00"})", R"({"a":"\ud83d\ude00"})"},
        {R"({"a":"\ud83d\ud83d\ude00"})", R"({"a":"\ufffd\ud83d\ude00"})"},
        {R"({"a":"\ude00\ud83d"})", R"({"a":"\ufffd\ufffd"})"},
        // An escaped backslash before "u" is not an escape of a code unit.
        {R"({"a":"\\ud800"})", R"({"a":"\\ud800"})"},
        {R"({"a":"\\\ud800"})", R"({"a":"\\\ufffd"})"},
        {R"({"a":"\u0041\n"})", R"({"a":"\u0041\n"})"},
        // Cut short at the end: left for the JSON reader to refuse.
        {R"("\ud8)", R"("\ud8)"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::replace_lone_surrogate_escapes(c.text), c.read) << c.text;
}

TEST(PageJson, ArgumentsAreReadOnlyWhenAskedFor) {
    shell::Invoke call;
    call.command = "desktop_set_autostart";
    call.body = shell::JsonText(R"({"enabled":true,"note":"\ud800"})");
    auto enabled = shell::read_arg<bool>(call, "enabled");
    ASSERT_TRUE(enabled.has_value()) << enabled.error();
    EXPECT_TRUE(*enabled);
    auto body = call.json_body();
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ((**body)["note"].get<std::string>(), "\xEF\xBF\xBD");

    call.body = shell::JsonText(R"({"enabled":)");
    EXPECT_EQ(shell::read_arg<bool>(call, "enabled").error(),
              "invalid args `enabled` for command `desktop_set_autostart`: the arguments are not JSON");
    call.body = shell::JsonText("[true]");
    EXPECT_EQ(shell::read_arg<bool>(call, "enabled").error(),
              "invalid args `enabled` for command `desktop_set_autostart`: command desktop_set_autostart missing "
              "required key enabled");
}

TEST(RequestHead, ReadsKindAddressAndCommand) {
    auto head = shell::read_request_head("0http://127.0.0.1:47613/x?a#b\n\"desktop_autostart\"\n");
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->kind, shell::BodyKind::Json);
    EXPECT_EQ(head->href, "http://127.0.0.1:47613/x?a#b");
    EXPECT_EQ(head->command, "desktop_autostart");

    // The command as sent: line feeds, NULs, and a lone surrogate read as U+FFFD.
    head = shell::read_request_head("1about:blank\n\"a\\nb\\u0000c\\ud800d\"\n");
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->kind, shell::BodyKind::Bytes);
    EXPECT_EQ(head->command, std::string("a\nb\0c\xEF\xBF\xBD" "d", 9));

    for (std::string_view bad : {"", "0", "0http://h/\n", "4http://h/\n\"x\"\n", "0http://h/\n\"x\"",
                                 "0http://h/\nx\n", "0http://h/\n7\n", "xhttp://h/\n\"x\"\n"})
        EXPECT_FALSE(shell::read_request_head(bad).has_value()) << bad;
}

TEST(ByteBody, OneCharacterPerByte) {
    // U+0000, U+007F, U+0080 and U+00FF in UTF-8.
    const std::string text("\x00\x7F\xC2\x80\xC3\xBF", 6);
    auto bytes = shell::bytes_from_byte_string(text);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0x00, 0x7F, 0x80, 0xFF}));
    EXPECT_EQ(shell::bytes_from_byte_string(""), std::vector<std::uint8_t>{});
    for (std::string bad : {"\xC4\x80", "\xE2\x82\xAC", "\xC3", "\x80", "\xC3\x41"})
        EXPECT_FALSE(shell::bytes_from_byte_string(bad).has_value()) << bad;
}

} // namespace
