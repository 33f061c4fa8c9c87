// Chat toasts: reading the page's Notice, the conversation identifier, shortening, escaping and
// the toast XML.
#include <gtest/gtest.h>

#include "src/notifications/conversation_id.hpp"
#include "src/notifications/toast.hpp"

namespace {

using namespace quorvelane_desktop::notifications;
using json = shell::ArgsJson;

// Calls the Notice reader on a JSON value directly, so failures carry only the bare reason,
// without the argument and command prefix that read_arg adds.
shell::Result<Notice> read(const json& value) { return shell::ArgReader<Notice>::read(value); }

// The object form names conversationId, title and body as keys, and the array form gives the same
// three strings by position in that order; both must yield identical fields.
TEST(NoticeReading, ObjectAndArrayFormsGiveTheSameNotice) {
    for (const json& value : {json{{"conversationId", "c1"}, {"title", "Hello"}, {"body", "World"}},
                              json::array({"c1", "Hello", "World"})}) {
        auto notice = read(value);
        ASSERT_TRUE(notice) << notice.error();
        EXPECT_EQ(notice->conversation_id, "c1");
        EXPECT_EQ(notice->title, "Hello");
        EXPECT_EQ(notice->body, "World");
    }
    // Empty title and body strings are accepted, so only a missing field or a wrong type makes
    // reading fail.
    auto empty = read(json{{"conversationId", "c1"}, {"title", ""}, {"body", ""}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->title, "");
}

// Each case is a value paired with the exact expected message. Together they show that keys match
// case-sensitively and extra keys are refused. Missing fields are reported in field order, so an
// empty object names conversationId. Arrays shorter or longer than three get differently worded
// length errors. A string, null or number where a Notice is expected is reported as "expected
// struct Notice".
TEST(NoticeReading, EveryRefusalHasItsReason) {
    const std::vector<std::pair<json, std::string>> cases = {
        {json{{"title", "t"}, {"body", "b"}}, "missing field `conversationId`"},
        {json{{"conversationId", "c"}, {"body", "b"}}, "missing field `title`"},
        {json{{"conversationId", "c"}, {"title", "t"}}, "missing field `body`"},
        {json::object(), "missing field `conversationId`"},
        {json{{"conversationId", "c"}, {"title", "t"}, {"body", "b"}, {"extra", "x"}},
         "unknown field `extra`, expected one of `conversationId`, `title`, `body`"},
        {json{{"ConversationId", "c"}, {"title", "t"}, {"body", "b"}},
         "unknown field `ConversationId`, expected one of `conversationId`, `title`, `body`"},
        {json{{"conversationId", 5}, {"title", "t"}, {"body", "b"}}, "invalid type: integer `5`, expected a string"},
        {json{{"conversationId", "c"}, {"title", nullptr}, {"body", "b"}}, "invalid type: null, expected a string"},
        {json{{"conversationId", "c"}, {"title", "t"}, {"body", json::array()}}, "invalid type: sequence, expected a string"},
        {json::array({"c1", "Hello"}), "invalid length 2, expected struct Notice with 3 elements"},
        {json::array(), "invalid length 0, expected struct Notice with 3 elements"},
        {json::array({"c1", "a", "b", "c"}), "invalid length 4, expected fewer elements in array"},
        {json::array({"c1", true, "b"}), "invalid type: boolean `true`, expected a string"},
        {json("c1"), "invalid type: string \"c1\", expected struct Notice"},
        {json(nullptr), "invalid type: null, expected struct Notice"},
        {json(1.5), "invalid type: floating point `1.5`, expected struct Notice"},
    };
    for (const auto& [value, reason] : cases) {
        auto notice = read(value);
        // Printing value.dump() on failure shows which case broke, since the loop runs all of them
        // in one test.
        ASSERT_FALSE(notice) << value.dump();
        EXPECT_EQ(notice.error(), reason) << value.dump();
    }
}

// read_arg wraps the reader's reason as "invalid args `notice` for command `desktop_notify`: ...";
// a key absent from the arguments gives its own "missing required key" reason, wrapped the same
// way.
TEST(NoticeReading, TheCommandsArgumentErrorWrapsTheReason) {
    shell::Invoke call;
    call.command = "desktop_notify";
    call.body = json{{"notice", json::array({"c1", "Hello"})}};
    auto notice = shell::read_arg<Notice>(call, "notice");
    ASSERT_FALSE(notice);
    EXPECT_EQ(notice.error(), "invalid args `notice` for command `desktop_notify`: invalid length 2, expected struct Notice with 3 elements");
    call.body = json{{"other", 1}};
    EXPECT_EQ(shell::read_arg<Notice>(call, "notice").error(),
              "invalid args `notice` for command `desktop_notify`: command desktop_notify missing required key notice");
}

// The page's text is read with its keys in the order written: the first bad key as written is the
// one named, whatever its place in the alphabet.
TEST(NoticeReading, TheFirstBadKeyInTheTextIsNamed) {
    const std::string prefix = "invalid args `notice` for command `desktop_notify`: ";
    const std::string unknown = "unknown field `zzz`, expected one of `conversationId`, `title`, `body`";
    // Traced pairwise: in the first case zzz precedes the bad title, so the unknown key is named;
    // in the second the bad title comes first. The third and fourth swap aaa and title, so the
    // message swaps too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"zzz":1,"title":5,"conversationId":"c","body":"b"})", unknown},
        {R"({"title":5,"zzz":1,"conversationId":"c","body":"b"})", "invalid type: integer `5`, expected a string"},
        {R"({"body":"b","title":[],"aaa":1})", "invalid type: sequence, expected a string"},
        {R"({"body":"b","aaa":1,"title":[]})", "unknown field `aaa`, expected one of `conversationId`, `title`, `body`"},
        {R"({"zzz":1,"conversationId":"c","title":"t","body":"b"})", unknown},
    };
    for (const auto& [text, reason] : cases) {
        shell::Invoke call;
        call.command = "desktop_notify";
        // Each Notice text is embedded as the value of "notice" and read from raw text, so the
        // order of the keys is taken from the text.
        call.body = shell::JsonText(R"({"notice":)" + text + "}");
        auto notice = shell::read_arg<Notice>(call, "notice");
        ASSERT_FALSE(notice) << text;
        EXPECT_EQ(notice.error(), prefix + reason) << text;
    }
}

TEST(NoticeReading, DeepNestingIsRefusedWithoutRecursion) {
    // Wraps an array in a new one-element array 100000 times. The reader must refuse the title by
    // its type alone, without descending into it.
    json deep = json::array();
    // Moving the previous level in avoids copying the whole chain on every iteration.
    for (int i = 0; i < 100000; ++i) deep = json::array({std::move(deep)});
    EXPECT_EQ(read(json::array({"c1", std::move(deep), "b"})).error(), "invalid type: sequence, expected a string");
    // The same from the page's text, read and dropped without recursion too.
    shell::Invoke call;
    call.command = "desktop_notify";
    // The title position holds 100000 opening brackets followed by 100000 closing ones; the
    // refusal must match the one for the value built in code.
    call.body = shell::JsonText(R"({"notice":["c1",)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"b"]})");
    EXPECT_EQ(shell::read_arg<Notice>(call, "notice").error(),
              "invalid args `notice` for command `desktop_notify`: invalid type: sequence, expected a string");
}

// The cases accept 1 to 64 bytes of ASCII letters, digits, underscore and hyphen. They refuse an
// empty id, 65 bytes, dot, space, slash, quote, Hangul and an embedded NUL.
TEST(ConversationId, BytesAndLength) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"a", true},
        {std::string(64, 'x'), true},
        {std::string(65, 'x'), false},
        {"Az09_-", true},
        {"a.b", false},
        {"a b", false},
        {"a/b", false},
        {"대화", false},
        {"a'b", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [id, valid] : cases) EXPECT_EQ(is_conversation_id(id), valid) << id;
}

// Shortening counts code points: 81 'a' become 80. 80 Hangul syllables are 240 bytes but stay
// whole. 81 four-byte emoji are cut to 80, which is 320 bytes. The body limit cuts 200 ASCII
// characters to 180.
TEST(Shortening, CountsCharactersNotBytesOrUnits) {
    EXPECT_EQ(shorten(std::string(81, 'a'), kTitleLength), std::string(80, 'a'));
    std::string hangul;
    for (int i = 0; i < 80; ++i) hangul += "가";
    EXPECT_EQ(shorten(hangul, kTitleLength), hangul); // 240 bytes, kept whole
    std::string emoji;
    for (int i = 0; i < 81; ++i) emoji += "\xF0\x9F\x98\x80";
    EXPECT_EQ(shorten(emoji, kTitleLength), emoji.substr(0, 320)); // 80 emoji, 160 UTF-16 units
    EXPECT_EQ(shorten("short", kBodyLength), "short");
    EXPECT_EQ(shorten(std::string(200, 'b'), kBodyLength).size(), 180u);
}

// Ampersand is escaped first, so existing entity text is escaped again ("&lt;" becomes
// "&amp;lt;"), while control bytes and non-ASCII pass through unchanged.
TEST(XmlEscape, FiveCharactersAmpersandFirst) {
    EXPECT_EQ(xml_escape("a&b<c>"), "a&amp;b&lt;c&gt;");
    EXPECT_EQ(xml_escape("&lt;"), "&amp;lt;");
    EXPECT_EQ(xml_escape("\"'"), "&quot;&apos;");
    EXPECT_EQ(xml_escape("\x01 대화 \xF0\x9F\x98\x80"), "\x01 대화 \xF0\x9F\x98\x80");
    // Escaping follows shortening: 80 ampersands become 400 characters, not cut again.
    const std::string escaped = xml_escape(shorten(std::string(100, '&'), kTitleLength));
    // Shortening keeps 80 ampersands, and each becomes the five characters "&amp;", which gives
    // 400.
    EXPECT_EQ(escaped.size(), 400u);
    EXPECT_EQ(escaped.substr(0, 10), "&amp;&amp;");
}

TEST(ToastXml, ByteForByte) {
    // Arguments are escaped by the caller beforehand, as here. The second call shows that an empty
    // title and body still produce two text elements.
    EXPECT_EQ(toast_xml(xml_escape("c1"), xml_escape("Hi"), xml_escape("Yo")),
              "<toast launch=\"c1\"><visual><binding template=\"ToastGeneric\"><text>Hi</text><text>Yo</text>"
              "</binding></visual></toast>");
    EXPECT_EQ(toast_xml("c1", "", ""),
              "<toast launch=\"c1\"><visual><binding template=\"ToastGeneric\"><text></text><text></text>"
              "</binding></visual></toast>");
}

} // namespace
