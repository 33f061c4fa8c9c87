// The origin rules that guard what the program offers the page, and the page script that only
// documents on the home origin see.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "config/context.hpp"
#include "platform/base/url.hpp"
#include "src/app/build_values.hpp"
#include "src/main/setup.hpp"
#include "src/web/home.hpp"

namespace {

using quorvelane_desktop::config::build_values;
using quorvelane_desktop::main::initialization_script;
using quorvelane_desktop::web::is_production_origin;
using quorvelane_desktop::web::same_origin;

// The home that every SameOrigin case is compared with. The trailing slash is only the path and
// plays no part in the origin.
constexpr std::string_view kHome = "https://app.quorvelane.example/";

// Parses a test address. Text that does not parse is a fault of the test itself, so it is
// reported, and an empty Url is returned so the remaining cases still run.
platform::Url url(std::string_view text) {
    auto parsed = platform::Url::parse(text);
    if (!parsed) {
        ADD_FAILURE() << "test address does not parse: " << text << ": " << parsed.error().message;
        return platform::Url{};
    }
    return *parsed;
}

struct OriginCase {
    const char* address;
    bool same;
};

TEST(SameOrigin, AgainstTheHome) {
    // Host case is ignored and port 443 counts as no port for https. A blob: address takes the
    // origin of the address inside it, so it matches only when that inner address is https on the
    // home host and port. The case blob:nonsense has no such address.
    const std::vector<OriginCase> cases = {
        {"https://app.quorvelane.example/", true},
        {"https://app.quorvelane.example:443/", true},
        {"https://app.quorvelane.example:443/chat/42?x=1#top", true},
        {"https://app.quorvelane.example/any/deep/path", true},
        {"https://app.quorvelane.example", true},
        {"https://APP.Quorvelane.EXAMPLE/settings", true},
        {"blob:https://app.quorvelane.example/0b7e2a64-5f1c-4f5e-9d1b-3c2a1e7f9a10", true},
        {"blob:https://app.quorvelane.example:443/uuid", true},

        {"http://app.quorvelane.example/", false},
        {"https://sub.app.quorvelane.example/", false},
        {"https://quorvelane.example/", false},
        {"https://app.quorvelane.example:8443/", false},
        {"https://app.quorvelane.example.evil.example/", false},
        {"wss://app.quorvelane.example/", false},
        {"about:blank", false},
        {"data:text/html,<p>hi</p>", false},
        {"javascript:alert(1)", false},
        {"blob:nonsense", false},
        {"blob:http://app.quorvelane.example/uuid", false},
        {"blob:https://evil.example/uuid", false},
        {"file:///home/user/index.html", false},
    };
    // Each case is checked both ways because same_origin must be symmetric.
    const platform::Url home = url(kHome);
    for (const auto& c : cases) {
        const platform::Url other = url(c.address);
        EXPECT_EQ(same_origin(home, other), c.same) << c.address;
        EXPECT_EQ(same_origin(other, home), c.same) << c.address << " (reversed)";
    }
}

TEST(SameOrigin, TupleOriginsEqualThemselves) {
    // Origins made of scheme, host and port equal themselves, including a bracketed IPv6 host and
    // an explicit non-default port.
    for (std::string_view text : {"https://app.quorvelane.example/", "http://[::1]:8080/x", "http://127.0.0.1:47613/"}) {
        const platform::Url a = url(text);
        EXPECT_TRUE(same_origin(a, a)) << text;
        EXPECT_TRUE(same_origin(a, url(text))) << text;
    }
}

// An opaque origin is fresh every time: two identical addresses with one do not share it, and an
// address does not share it with itself.
TEST(SameOrigin, OpaqueOriginsEqualNothing) {
    for (std::string_view text : {"data:text/html,<p>hi</p>", "about:blank", "javascript:void(0)", "blob:nonsense",
                                  "file:///tmp/x.html"}) {
        const platform::Url a = url(text);
        const platform::Url b = url(text);
        // Neither a second parse of the same text nor the very same object counts as the same
        // origin, so equality cannot come from the address text.
        EXPECT_FALSE(same_origin(a, b)) << text;
        EXPECT_FALSE(same_origin(a, a)) << text;
    }
}

struct ProductionCase {
    const char* home;
    bool production;
};

TEST(IsProductionOrigin, AgainstAGivenOrigin) {
    const std::vector<ProductionCase> cases = {
        {"https://app.quorvelane.example/", true},
        {"https://app.quorvelane.example/any/path?q=1#f", true},
        {"https://app.quorvelane.example:443/", true},
        {"https://APP.quorvelane.example/x", true},

        // Another port is another origin.
        {"https://app.quorvelane.example:8443/", false},
        {"http://app.quorvelane.example/", false},
        {"https://sub.app.quorvelane.example/", false},
        {"http://localhost:3000/", false},
        {"about:blank", false},
        {"data:text/html,x", false},
        {"blob:nonsense", false},
        {"file:///index.html", false},
    };
    // However a release writes the production origin, it is the same origin.
    for (std::string_view written : {"https://app.quorvelane.example", "https://app.quorvelane.example/",
                                     "HTTPS://App.Quorvelane.EXAMPLE", "https://app.quorvelane.example:443/"}) {
        // parse_http_origin turns every spelling of the production origin into the same origin, so
        // the four written forms must give identical answers on every case.
        const auto production = platform::parse_http_origin(written);
        ASSERT_TRUE(production.has_value()) << written << ": " << production.error().message;
        for (const auto& c : cases)
            EXPECT_EQ(is_production_origin(url(c.home), *production), c.production) << written << " / " << c.home;
    }
}

struct OriginTextCase {
    const char* text;
    const char* origin; // nullptr: refused
};

// What the build accepts as its production origin, and what it refuses (the build then fails).
TEST(ParseHttpOrigin, AcceptsOriginsOnly) {
    // Only a scheme, a host and an optional port are accepted, with at most a bare '/' after them.
    // A longer path, a query, a fragment, user info, a scheme other than http or https, or a
    // missing scheme or host is refused. The default port is dropped, and a non-ASCII host comes
    // out in its xn-- ASCII form. The label xn--a is refused.
    const std::vector<OriginTextCase> cases = {
        {"https://app.quorvelane.example", "https://app.quorvelane.example"},
        {"https://app.quorvelane.example/", "https://app.quorvelane.example"},
        {"HTTPS://APP.Quorvelane.example:443", "https://app.quorvelane.example"},
        {"http://127.0.0.1:47613", "http://127.0.0.1:47613"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"https://b\xc3\xbc" "cher.example", "https://xn--bcher-kva.example"},
        {"https://app.quorvelane.example/app", nullptr},
        {"https://app.quorvelane.example/?x", nullptr},
        {"https://app.quorvelane.example/#x", nullptr},
        {"https://user@app.quorvelane.example", nullptr},
        {"ftp://app.quorvelane.example", nullptr},
        {"app.quorvelane.example", nullptr},
        {"https://", nullptr},
        {"https://xn--a.example", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto origin = platform::parse_http_origin(c.text);
        // A null expected origin marks text that must be refused.
        if (c.origin == nullptr) {
            EXPECT_FALSE(origin.has_value()) << c.text << " read as " << origin->ascii_serialization();
        } else {
            ASSERT_TRUE(origin.has_value()) << c.text << ": " << origin.error().message;
            EXPECT_EQ(origin->ascii_serialization(), c.origin) << c.text;
        }
    }
}

// The origin read from this build's values; the test build's is its loopback home.
TEST(IsProductionOrigin, AgainstThisBuild) {
    // build_values() carries this test build's production origin, the loopback home on port 47613.
    // Only that exact scheme, host and port match, whatever the path.
    const platform::Origin production = quorvelane_desktop::app::production_origin(build_values());
    EXPECT_TRUE(is_production_origin(url("http://127.0.0.1:47613/"), production));
    EXPECT_TRUE(is_production_origin(url("http://127.0.0.1:47613/index.html"), production));
    EXPECT_FALSE(is_production_origin(url("http://127.0.0.1:47614/"), production));
    EXPECT_FALSE(is_production_origin(url("https://app.quorvelane.example/"), production));
    EXPECT_FALSE(is_production_origin(url("http://localhost:3000/"), production));
}

struct ScriptCase {
    const char* home;
    const char* expected;
};

TEST(InitializationScript, ExactText) {
    // The home's ASCII-serialised origin is written into a JavaScript string and compared with
    // location.origin. The path therefore never appears, and a port appears only when it is not
    // the default. The window property is defined only when the origins match.
    const std::vector<ScriptCase> cases = {
        {"https://app.quorvelane.example/",
         "if (location.origin === \"https://app.quorvelane.example\") { Object.defineProperty(window, "
         "'__QUORVELANE_DESKTOP__', { value: Object.freeze({ version: 1 }) }); }"},
        // A written default port is dropped, as the page's location.origin drops it.
        {"https://app.quorvelane.example:443/chat",
         "if (location.origin === \"https://app.quorvelane.example\") { Object.defineProperty(window, "
         "'__QUORVELANE_DESKTOP__', { value: Object.freeze({ version: 1 }) }); }"},
        {"https://app.quorvelane.example:8443/x",
         "if (location.origin === \"https://app.quorvelane.example:8443\") { Object.defineProperty(window, "
         "'__QUORVELANE_DESKTOP__', { value: Object.freeze({ version: 1 }) }); }"},
        {"http://[::1]:8080/",
         "if (location.origin === \"http://[::1]:8080\") { Object.defineProperty(window, "
         "'__QUORVELANE_DESKTOP__', { value: Object.freeze({ version: 1 }) }); }"},
        // The ASCII serialization: an international host is compared in its ASCII form.
        {"https://b\xc3\xbc" "cher.example/",
         "if (location.origin === \"https://xn--bcher-kva.example\") { Object.defineProperty(window, "
         "'__QUORVELANE_DESKTOP__', { value: Object.freeze({ version: 1 }) }); }"},
    };
    // The whole script text is compared, so any change to its wording or quoting shows here.
    for (const auto& c : cases) EXPECT_EQ(initialization_script(url(c.home)), c.expected) << c.home;
}

} // namespace
