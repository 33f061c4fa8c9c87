// Where each address goes: stays in the web view, opens in the default program, or is refused.
#include <gtest/gtest.h>

#include "src/web/routing.hpp"

namespace {

using quorvelane_desktop::web::classify_navigation;
using quorvelane_desktop::web::LinkRoute;

struct RouteCase {
    const char* address;
    LinkRoute expected;
};

// The home origin matches with scheme and host in any case and with its default port written out;
// about, data and blob addresses stay, whatever origin a blob names; any other http or https
// origin, mailto and tel open outside; every other scheme is blocked.
TEST(ClassifyNavigation, EveryRowOfTheRule) {
    const auto home = *platform::Url::parse("https://app.quorvelane.example/");
    const RouteCase cases[] = {
        {"https://app.quorvelane.example/", LinkRoute::Stay},
        {"https://app.quorvelane.example:443/chats/1?x=1#m", LinkRoute::Stay},
        {"HTTPS://APP.QUORVELANE.EXAMPLE/login", LinkRoute::Stay},
        {"blob:https://app.quorvelane.example/1b2c", LinkRoute::Stay},
        {"about:blank", LinkRoute::Stay},
        {"about:srcdoc", LinkRoute::Stay},
        {"data:text/html,hi", LinkRoute::Stay},
        {"DATA:text/plain,hi", LinkRoute::Stay},
        {"blob:https://other.example/1b2c", LinkRoute::Stay},
        {"blob:nonsense", LinkRoute::Stay},
        {"http://app.quorvelane.example/", LinkRoute::OpenOutside},
        {"https://app.quorvelane.example:8443/", LinkRoute::OpenOutside},
        {"https://sub.app.quorvelane.example/", LinkRoute::OpenOutside},
        {"https://other.example/x#frag", LinkRoute::OpenOutside},
        {"HTTP://other.example/", LinkRoute::OpenOutside},
        {"mailto:someone@example.com", LinkRoute::OpenOutside},
        {"tel:+821012345678", LinkRoute::OpenOutside},
        {"file:///etc/hostname", LinkRoute::Block},
        {"ftp://app.quorvelane.example/x", LinkRoute::Block},
        {"ws://app.quorvelane.example/", LinkRoute::Block},
        {"wss://app.quorvelane.example/", LinkRoute::Block},
        {"javascript:alert(1)", LinkRoute::Block},
        {"quorvelane:open", LinkRoute::Block},
        {"intent://x", LinkRoute::Block},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Every row must parse, so a failure here points at the address, not at the rule.
        auto address = platform::Url::parse(c.address);
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(classify_navigation(home, *address), c.expected);
    }
}

TEST(ClassifyNavigation, ByTheHomeOriginNotTheHomePath) {
    const auto home = *platform::Url::parse("http://127.0.0.1:47613/app/");
    EXPECT_EQ(classify_navigation(home, *platform::Url::parse("http://127.0.0.1:47613/elsewhere")), LinkRoute::Stay);
    EXPECT_EQ(classify_navigation(home, *platform::Url::parse("http://localhost:47613/app/")), LinkRoute::OpenOutside);
    EXPECT_EQ(classify_navigation(home, *platform::Url::parse("http://127.0.0.1:47614/app/")), LinkRoute::OpenOutside);
    EXPECT_EQ(classify_navigation(home, *platform::Url::parse("https://127.0.0.1:47613/app/")), LinkRoute::OpenOutside);
}

} // namespace
