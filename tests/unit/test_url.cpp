/*
 * These tests cover the URL parser, the serializer, the host kinds and the origins, mostly through
 * tables of input and expected serialization. check_parse_cases parses each input, optionally
 * against a base, and requires the exact output. It then reparses that output with no base and
 * requires it to come back unchanged. Rejected inputs must fail with an "invalid URL: " message
 * that has more text after the prefix. must_parse supplies ready URLs for the component, base and
 * origin tests. The origin tests check the ASCII serialization and require same_origin_with to
 * give the same answer in both directions and to depend on host kind, not text alone.
 */
#include "platform/base/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using platform::Host;
using platform::Origin;
using platform::Url;

namespace {

// href is nullptr when the input must be rejected.
struct ParseCase {
    // This is a C string, so the input ends at its first NUL. Inputs with embedded NULs are tested
    // separately with explicit lengths.
    const char* input;
    const char* href;
};

// Every case shares the same base. Accepted URLs are reparsed without a base, so each
// serialization must be absolute and complete on its own.
void check_parse_cases(const Url* base, std::initializer_list<ParseCase> cases) {
    for (const auto& c : cases) {
        // The trace names the input and, when there is one, the base in any failure message,
        // because a single test runs dozens of cases.
        SCOPED_TRACE(std::string("input: \"") + c.input + "\"" +
                     (base ? " base: " + base->serialize() : std::string()));
        const auto url = Url::parse(c.input, base);
        if (c.href == nullptr) {
            // If an input that should fail parses anyway, the failure shows what it became.
            ASSERT_FALSE(url.has_value()) << "parsed as " << url->serialize();
            EXPECT_TRUE(url.error().message.starts_with("invalid URL: ")) << url.error().message;
            // The message must carry detail past the prefix, not the prefix alone.
            EXPECT_GT(url.error().message.size(), std::string_view("invalid URL: ").size());
            continue;
        }
        ASSERT_TRUE(url.has_value()) << url.error().message;
        EXPECT_EQ(url->serialize(), c.href);
        // What the serializer writes must read back as the same URL.
        const auto again = Url::parse(url->serialize());
        ASSERT_TRUE(again.has_value()) << again.error().message;
        EXPECT_EQ(again->serialize(), c.href);
    }
}

// A parse failure is recorded, but a default Url is returned so the test keeps running. Later
// expectations then fail on the empty URL instead of aborting.
Url must_parse(std::string_view input) {
    auto url = Url::parse(input);
    EXPECT_TRUE(url.has_value()) << input;
    return url.value_or(Url{});
}

// A port equal to the scheme's default is dropped after numeric parsing. For example, "0080" on
// http reads as 80 and vanishes, while 443 stays on http and on the non-special sc. Ports above
// 65535, ports that overflow and ports with non-digits are refused, and an empty port after ':' is
// ignored. Special schemes accept missing, extra or backslashed slashes before the host. Scheme
// names are lowercased and must start with a letter.
TEST(UrlParse, SchemeHostAndPort) {
    check_parse_cases(nullptr, {
        {"https://example.com", "https://example.com/"},
        {"HTTPS://EXAMPLE.com:443/a/../b", "https://example.com/b"},
        {"https://h:443", "https://h/"},
        {"http://h:80/", "http://h/"},
        {"http://h:0080/", "http://h/"},
        {"http://h:443/", "http://h:443/"},
        {"https://h:80/", "https://h:80/"},
        {"ws://h:80/", "ws://h/"},
        {"wss://h:443/", "wss://h/"},
        {"ftp://h:21/", "ftp://h/"},
        {"sc://h:443/", "sc://h:443/"},
        {"http://h:0/", "http://h:0/"},
        {"http://h:65535/", "http://h:65535/"},
        {"http://h:/", "http://h/"},
        {"http://h:65536/", nullptr},
        {"http://h:99999999999999999999999/", nullptr},
        {"http://h:8a/", nullptr},
        {"http://h:-1/", nullptr},
        {"a+b-c.d://h", "a+b-c.d://h"},
        {"JavaScript:x", "javascript:x"},
        {"http:///x", "http://x/"},
        {"http:/x", "http://x/"},
        {"http:\\\\x\\y", "http://x/y"},
        {"https:\\\\h\\a", "https://h/a"},
        {"http://", nullptr},
        {"http:", nullptr},
        {"http://?x", nullptr},
        {"http://:80/", nullptr},
        {"x", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"/x", nullptr},
        {"1http://h/", nullptr},
        {"://h", nullptr},
    });
}

// The last '@' ends the userinfo, so an earlier '@' is encoded as %40. Only the first ':' splits
// user from password, so later colons become %3A. An empty user together with an empty password
// drops the '@' entirely. Userinfo followed by no host is refused.
TEST(UrlParse, Userinfo) {
    check_parse_cases(nullptr, {
        {"https://a:b@h/", "https://a:b@h/"},
        {"https://a@h/", "https://a@h/"},
        {"https://:b@h/", "https://:b@h/"},
        {"https://:@h/", "https://h/"},
        {"https://a@b@h/", "https://a%40b@h/"},
        {"https://a:b:c@h/", "https://a:b%3Ac@h/"},
        {"https://a b;=@h/", "https://a%20b%3B%3D@h/"},
        {"https://a@/", nullptr},
        {"https://a@", nullptr},
        {"https://a:b@h:8080/", "https://a:b@h:8080/"},
    });
}

// Percent-escapes in a special host are decoded before validation, so "%41" becomes a letter and
// is then lowercased. Escapes that decode to a space, '%' or a control code point are refused. A
// trailing dot and empty labels are kept as written. Raw and percent-encoded spellings of the same
// bytes get the same verdict.
TEST(UrlParse, Domains) {
    check_parse_cases(nullptr, {
        {"https://h.example./", "https://h.example./"},
        {"https://a..b/", "https://a..b/"},
        {"https://_x-y.example/", "https://_x-y.example/"},
        {"https://ex%41mple.com/", "https://example.com/"},
        {"https://bücher.example/", "https://xn--bcher-kva.example/"},
        {"https://BÜCHER.Example/", "https://xn--bcher-kva.example/"},
        {"https://b%C3%BCcher.example/", "https://xn--bcher-kva.example/"},
        {"https://XN--BCHER-KVA.example/", "https://xn--bcher-kva.example/"},
        // Non-transitional processing keeps the sharp s.
        {"https://faß.de/", "https://xn--fa-hia.de/"},
        // The ideographic full stop separates labels.
        {"https://bücher\xE3\x80\x82" "example/", "https://xn--bcher-kva.example/"},
        // Hyphens at label ends are allowed in URLs even next to an international label.
        {"https://ü.-x.example/", "https://xn--tda.-x.example/"},
        {"http://a b/", nullptr},
        {"http://a%20b/", nullptr},
        {"http://a%25b/", nullptr},
        {"http://a%b/", nullptr},
        {"http://a<b/", nullptr},
        {"http://a^b/", nullptr},
        {"http://a|b/", nullptr},
        {"http://a%00b/", nullptr},
        {"http://a%7Fb/", nullptr},
        // A soft hyphen maps to nothing, leaving no host.
        {"http://%C2%AD/", nullptr},
        // Mapped by IDNA to a forbidden '<'.
        {"http://a\xEF\xBC\x9C" "b/", nullptr},
        {"http://xn--a.example/", nullptr},
        {"http://\xFF/", nullptr},
        {"http://%FF/", nullptr},
        {"http://h\xC3/", nullptr},
        {"http://%C3%28/", nullptr},
    });
}

// International hosts go through UTS #46 as the URL Standard sets it up (non-transitional, bidi
// and joiner checks, no STD3 rules, no hyphen or length checks). Every expected value is what the
// web engine (WebKitGTK 2.50 on ICU 72) gives for the same input, so that link routing and the
// engine never read a host differently.
TEST(UrlParse, InternationalHosts) {
    check_parse_cases(nullptr, {
        // Emoji and symbols: valid in URLs, refused by hostname rules.
        {"http://\xF0\x9F\x92\xA9.la/", "http://xn--ls8h.la/"},
        {"http://xn--ls8h.la:47613/x", "http://xn--ls8h.la:47613/x"},
        {"http://XN--LS8H.la/", "http://xn--ls8h.la/"},
        {"http://\xE2\x98\x83.net/", "http://xn--n3h.net/"},
        {"http://\xE2\x99\xA5.com/", "http://xn--g6h.com/"},
        {"http://\xF0\x9F\x98\x80\xF0\x9F\x98\x80.com/", "http://xn--e28ha.com/"},
        {"http://xn--ls8h.xn--ls8h/", "http://xn--ls8h.xn--ls8h/"},
        // Full-width letters and the three other full stops.
        {"http://\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3\xEF\xBC\x8E\xEF\xBD\x85\xEF\xBD\x98/", "http://abc.ex/"},
        {"http://a\xE3\x80\x82" "b\xEF\xBD\xA1" "c\xEF\xBC\x8E" "d/", "http://a.b.c.d/"},
        {"http://\xEF\xBD\x98\xEF\xBD\x8E--ls8h.la/", "http://xn--ls8h.la/"},
        // Mapping: compatibility forms, case, final sigma, dotted I, default ignorables.
        {"http://\xE2\x91\xA0.com/", "http://1.com/"},
        {"http://\xEF\xAC\x80.com/", "http://ff.com/"},
        {"http://\xCE\xA3.com/", "http://xn--4xa.com/"},
        {"http://\xCF\x82.gr/", "http://xn--3xa.gr/"},
        {"http://\xC4\xB0.com/", "http://xn--i-9bb.com/"},
        {"http://a\xC2\xAD" "b/", "http://ab/"},
        {"http://ab\xEF\xB8\x8F.com/", "http://ab.com/"},
        {"http://\xE2\x80\x8B.com/", "http://.com/"},
        {"http://\xE3\x80\x82.com/", "http://..com/"},
        {"http://ex\xCC\x81" "ample.com/", "http://xn--example-uge.com/"},
        // Mixed scripts are not a URL parser's concern.
        {"http://\xD1\x80\xD0\xB0\xD1\x83\xD1\x80\xD0\xB0l.com/", "http://xn--l-7sba6dbr.com/"},
        {"http://\xD0\xB0pple.com/", "http://xn--pple-43d.com/"},
        // Long labels: no DNS length check.
        {"http://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com/",
         "http://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com/"},
        // Hyphens anywhere (CheckHyphens off).
        {"http://-a-.com/", "http://-a-.com/"},
        {"http://\xC3\xBC-.com/", "http://xn----dha.com/"},
        {"http://-\xC3\xBC.com/", "http://xn----eha.com/"},
        {"http://\xC3\xBC" "b--x.com/", "http://xn--b--x-zra.com/"},
        // Joiners where their context allows them; right-to-left labels that keep the bidi rule.
        {"http://\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7.com/", "http://xn--11b2ezcw70k.com/"},
        {"http://\xD8\xA7\xD9\x84\xE2\x80\x8C\xD9\x85.com/", "http://xn--mgb2dd905x.com/"},
        {"http://\xD7\x90\xD7\x91.com/", "http://xn--4dbc.com/"},
        {"http://xn--nxasmq6b.com/", "http://xn--nxasmq6b.com/"},
        // Refused: invalid punycode, joiners out of context, broken bidi, disallowed code points.
        {"http://xn--a.com/", nullptr},
        {"http://xn--/", nullptr},
        {"http://xn---a.com/", nullptr},
        {"http://xn--ls8h--.la/", nullptr},
        {"http://xn--ab--cd.com/", nullptr},
        {"http://xn--1ug.com/", nullptr},
        {"http://xn--a-ecp.ru/", nullptr},
        {"http://a\xE2\x80\x8D" "b.com/", nullptr},
        {"http://a\xE2\x80\x8C" "b.com/", nullptr},
        {"http://ab\xD7\x90.com/", nullptr},
        {"http://\xD7\x90" "a.com/", nullptr},
        {"http://1\xD7\x90.com/", nullptr},
        {"http://\xD9\xA1\xD9\xA2.com/", nullptr},
        {"http://\xE2\x92\x88.com/", nullptr},
        {"http://a\xE2\x80\xA4" "b/", nullptr},
        {"http://\xC2\xAD/", nullptr},
    });
    // A label of 70 international letters: 80 bytes of ASCII, more than DNS allows in a label.
    std::string long_label;
    // Each pass appends one two-byte UTF-8 sequence, so the label holds 70 letters.
    for (int i = 0; i < 70; ++i) long_label += "\xC3\xBC";
    const auto long_host = Url::parse("http://" + long_label + ".com/");
    ASSERT_TRUE(long_host.has_value()) << long_host.error().message;
    // The host is accepted despite its length, which shows no DNS length limit is applied. The
    // expected label is assembled from pieces to avoid spelling out the run of 'a's.
    EXPECT_EQ(long_host->serialize(), "http://xn--" + std::string("tda") + std::string(69, 'a') + ".com/");
}

TEST(UrlParse, IPv4Hosts) {
    check_parse_cases(nullptr, {
        {"http://127.0.0.1/", "http://127.0.0.1/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://127.1/", "http://127.0.0.1/"},
        {"http://0300.0250.1.1/", "http://192.168.1.1/"},
        {"http://1.2.3.4./", "http://1.2.3.4/"},
        {"http://0X7F.0x0.00.01/", "http://127.0.0.1/"},
        {"http://0x/", "http://0.0.0.0/"},
        {"http://4294967295/", "http://255.255.255.255/"},
        {"http://0xffffffff/", "http://255.255.255.255/"},
        {"http://037777777777/", "http://255.255.255.255/"},
        {"http://1.2.65535/", "http://1.2.255.255/"},
        {"http://%30x7f.1/", "http://127.0.0.1/"},
        // Full-width digits map to ASCII ones first.
        {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", "http://127.0.0.1/"},
        {"http://4294967296/", nullptr},
        {"http://0x100000000/", nullptr},
        {"http://256.256.256.256.256/", nullptr},
        {"http://1.2.3.4.5/", nullptr},
        {"http://256.0.0.1/", nullptr},
        {"http://1.2.3.256/", nullptr},
        {"http://1.2.65536/", nullptr},
        {"http://1.16777216/", nullptr},
        {"http://1.09/", nullptr},
        {"http://08/", nullptr},
        {"http://foo.1/", nullptr},
        {"http://foo.0x/", nullptr},
        {"http://99999999999999999999999/", nullptr},
        // Not ending in a number: a domain.
        {"http://09.example/", "http://09.example/"},
        {"http://1.2.3.4.example/", "http://1.2.3.4.example/"},
        {"http://1.2.3.4../", "http://1.2.3.4../"},
        {"http://0xg/", "http://0xg/"},
        // Non-special URLs have no IPv4 hosts.
        {"sc://127.1/", "sc://127.1/"},
    });
}

TEST(UrlParse, IPv6Hosts) {
    check_parse_cases(nullptr, {
        {"http://[::1]/", "http://[::1]/"},
        {"http://[0:0:0:0:0:0:0:1]:80/", "http://[::1]/"},
        {"http://[::1]:8080/", "http://[::1]:8080/"},
        {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
        {"http://[::1.2.3.4]/", "http://[::102:304]/"},
        {"http://[1:2:3:4:5:6:1.2.3.4]/", "http://[1:2:3:4:5:6:102:304]/"},
        // Two runs of equal length: the first one is compressed.
        {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
        {"http://[1:0:0:0:2:0:0:0]/", "http://[1::2:0:0:0]/"},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        {"http://[0:0:1:0:0:0:0:0]/", "http://[0:0:1::]/"},
        // A single zero piece is not compressed.
        {"http://[1:0:2:0:3:0:4:0]/", "http://[1:0:2:0:3:0:4:0]/"},
        {"http://[ABCD::00EF]/", "http://[abcd::ef]/"},
        {"http://[::]/", "http://[::]/"},
        {"sc://[::1]/", "sc://[::1]/"},
        {"http://[::1/", nullptr},
        {"http://[::1]x/", nullptr},
        {"http://[]/", nullptr},
        {"http://[1::2::3]/", nullptr},
        {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
        {"http://[1:2:3:4:5:6:7]/", nullptr},
        {"http://[:1]/", nullptr},
        {"http://[1:]/", nullptr},
        {"http://[12345::]/", nullptr},
        {"http://[g::]/", nullptr},
        {"http://[::1.2.3.256]/", nullptr},
        {"http://[::01.2.3.4]/", nullptr},
        {"http://[::1.2.3]/", nullptr},
        {"http://[::1.2.3.4.5]/", nullptr},
        {"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr},
        {"http://[1:2:3:4:5:6:1.2.3.4.5]/", nullptr},
        {"sc://[x]/", nullptr},
    });
}

TEST(UrlParse, PathsAndDotSegments) {
    check_parse_cases(nullptr, {
        {"https://h", "https://h/"},
        {"https://h/a/./b/../c", "https://h/a/c"},
        {"https://h/a/%2e%2E/b", "https://h/b"},
        {"https://h/a/.%2e", "https://h/"},
        {"https://h/a/b/.", "https://h/a/b/"},
        {"https://h/a/%2E/b", "https://h/a/b"},
        {"https://h/../../x", "https://h/x"},
        {"https://h/..", "https://h/"},
        {"https://h\\a\\..\\b", "https://h/b"},
        {"https://h/a?b/../c", "https://h/a?b/../c"},
        {"https://h/a..b/...", "https://h/a..b/..."},
        {"https://h/%zz%41", "https://h/%zz%41"},
        {"sc://h/a/./b/../c", "sc://h/a/c"},
        {"sc://h/..", "sc://h/"},
        {"sc:/a/%2e%2E/b", "sc:/b"},
        // A path that starts with an empty segment gets "/." so it cannot read as a host.
        {"sc:/.//x", "sc:/.//x"},
        {"sc:/a/../..//x", "sc:/.//x"},
        {"sc://h\\a/", nullptr},
        {"sc:/a\\b", "sc:/a\\b"},
    });
}

// A non-special host is opaque. Case and percent-escapes are kept, and non-ASCII is
// percent-encoded instead of converted to punycode, though the bytes must still form valid UTF-8.
// An empty host is allowed, but a port with no host is refused, as is a second '@' in the
// userinfo.
TEST(UrlParse, NonSpecialAuthority) {
    check_parse_cases(nullptr, {
        {"sc://H/A", "sc://H/A"},
        {"sc://h:8080/p?q#f", "sc://h:8080/p?q#f"},
        {"sc://", "sc://"},
        {"sc:///x", "sc:///x"},
        {"sc://%41/", "sc://%41/"},
        {"sc://é/", "sc://%C3%A9/"},
        {"sc://a b/", nullptr},
        {"sc://a@b@/", nullptr},
        {"sc://:1/", nullptr},
        {"sc://\xFF/", nullptr},
        // Overlong form of '/', and a UTF-16 surrogate: not UTF-8 either.
        {"sc://\xC0\xAF/", nullptr},
        {"sc://a\xED\xA0\x80/", nullptr},
        {"sc://\xF4\x90\x80\x80/", nullptr},
        {"sc://\xF0\x9F\x98\x80/", "sc://%F0%9F%98%80/"},
    });
}

// With no slash after the scheme, the path is opaque: no dot segments are removed and inner spaces
// stay. Control bytes, 0x7F and non-ASCII bytes are percent-encoded. The query and fragment of an
// opaque URL still encode their spaces.
TEST(UrlParse, OpaquePaths) {
    check_parse_cases(nullptr, {
        {"about:blank", "about:blank"},
        {"data:text/html,x", "data:text/html,x"},
        {"data:text/plain,hi", "data:text/plain,hi"},
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"javascript:alert('a b')", "javascript:alert('a b')"},
        {"mailto:a@b", "mailto:a@b"},
        {"tel:+1", "tel:+1"},
        {"blob:https://h/uuid", "blob:https://h/uuid"},
        {"mailto:A@B?subject=hi there#x y", "mailto:A@B?subject=hi%20there#x%20y"},
        // A space just before '?' or '#' is encoded so that it survives as a trailing space; the
        // spaces before it stay. This is what the web engine gives too.
        {"data:x y ?z", "data:x y%20?z"},
        {"non-special:opaque  ?hi", "non-special:opaque %20?hi"},
        {"non-special:opaque  #hi", "non-special:opaque %20#hi"},
        {"sc:x   #y", "sc:x  %20#y"},
        {"mailto:a ?b", "mailto:a%20?b"},
        {"sc:\x01\x7F" "é", "sc:%01%7F%C3%A9"},
    });
}

// A '|' after a drive letter becomes ':', and ".." stops at the drive. A drive letter in host
// position moves into the path. localhost, in any case, turns into an empty host. Other hosts,
// including IPv4 and IPv6 hosts, are kept, but they are validated like special hosts, so "%20" is
// refused.
TEST(UrlParse, FileUrls) {
    check_parse_cases(nullptr, {
        {"file:///C:/x", "file:///C:/x"},
        {"file:///C|/x", "file:///C:/x"},
        {"file://C:/x", "file:///C:/x"},
        {"file:C:/x", "file:///C:/x"},
        {"file:///C:/a/../../..", "file:///C:/"},
        {"file:///x/../../y", "file:///y"},
        {"file://localhost/x", "file:///x"},
        {"file://LocalHost/x", "file:///x"},
        {"file://server/share", "file://server/share"},
        {"file://1.2.3.4/x", "file://1.2.3.4/x"},
        {"file://[::1]/x", "file://[::1]/x"},
        {"FILE:/x", "file:///x"},
        {"file:x", "file:///x"},
        {"file:", "file:///"},
        {"file:\\\\h\\x", "file://h/x"},
        {"file://h%20x/", nullptr},
    });
}

// Leading and trailing spaces and control bytes are stripped, and tabs and newlines are removed
// anywhere, even inside the scheme. Each component has its own encode set. The path encodes space,
// '"', '<', '>', '`', '{', '}' and '^' but keeps ''', '|' and the brackets. A special query also
// encodes ''' but keeps '`', '{' and '}', while sc keeps '''. The fragment encodes '`' and keeps
// '{', '}' and a second '#'.
TEST(UrlParse, InputCleanupAndPercentEncoding) {
    check_parse_cases(nullptr, {
        {"h\ttt\np://h\r.example/p\ta?q\t#f\n", "http://h.example/pa?q#f"},
        {"  \t\x01https://h/x \x1f ", "https://h/x"},
        {"https://h/a b", "https://h/a%20b"},
        {"https://h/ä b\"<>`{}^", "https://h/%C3%A4%20b%22%3C%3E%60%7B%7D%5E"},
        {"https://h/a'b|c[d]!$&()*+,;=:@~", "https://h/a'b|c[d]!$&()*+,;=:@~"},
        {"https://h/?a b'\"<>`é{}", "https://h/?a%20b%27%22%3C%3E`%C3%A9{}"},
        {"sc://h/?a b'\"<>", "sc://h/?a%20b'%22%3C%3E"},
        {"https://h/#a b\"<>`é#{}", "https://h/#a%20b%22%3C%3E%60%C3%A9#{}"},
        {"https://h/?#", "https://h/?#"},
        {"https://h/?a?b", "https://h/?a?b"},
        // Bytes that are not UTF-8 are kept, percent-encoded.
        {"https://h/\xFF?\xFE#\xC3", "https://h/%FF?%FE#%C3"},
    });
}

// Explicit lengths are passed so the NULs reach the parser, and "sizeof - 1" drops the literal's
// own terminator. A NUL is encoded as %00 in the path, the query and the fragment. In a host it is
// refused, for both special and non-special schemes.
TEST(UrlParse, EmbeddedNulBytes) {
    static constexpr char kInner[] = "https://h/a\0b?c\0#d\0e";
    const auto path = Url::parse(std::string_view(kInner, sizeof kInner - 1));
    ASSERT_TRUE(path.has_value()) << path.error().message;
    EXPECT_EQ(path->serialize(), "https://h/a%00b?c%00#d%00e");
    // A trailing NUL is a C0 control and is stripped like a trailing space.
    EXPECT_EQ(Url::parse(std::string_view("https://h/\0", 11))->serialize(), "https://h/");
    EXPECT_FALSE(Url::parse(std::string_view("https://a\0b/", 12)).has_value());
    EXPECT_FALSE(Url::parse(std::string_view("sc://a\0b/", 9)).has_value());
}

// The base carries userinfo, a port, a query and a fragment, so each case shows which parts it
// inherits. "?q" swaps only the query, "#f" keeps the query, and "" drops only the fragment.
// "//other" replaces the whole authority, userinfo and port included. "https:d" shares the base's
// scheme and is read as relative, while "http:d" is absolute with d as its host.
TEST(UrlParse, RelativeToSpecialBase) {
    const Url base = must_parse("https://u:p@h:8080/a/b/c?x#y");
    check_parse_cases(&base, {
        {"../../../../x", "https://u:p@h:8080/x"},
        {"?q", "https://u:p@h:8080/a/b/c?q"},
        {"?", "https://u:p@h:8080/a/b/c?"},
        {"#f", "https://u:p@h:8080/a/b/c?x#f"},
        {"", "https://u:p@h:8080/a/b/c?x"},
        {" \t?q\n ", "https://u:p@h:8080/a/b/c?q"},
        {"d", "https://u:p@h:8080/a/b/d"},
        {"./d/.", "https://u:p@h:8080/a/b/d/"},
        {"..", "https://u:p@h:8080/a/"},
        {"/d", "https://u:p@h:8080/d"},
        {"\\d", "https://u:p@h:8080/d"},
        {"//other/x", "https://other/x"},
        {"\\\\other\\x", "https://other/x"},
        {"///other", "https://other/"},
        {"//", nullptr},
        {"https:d", "https://u:p@h:8080/a/b/d"},
        {"https://x", "https://x/"},
        {"http:d", "http://d/"},
        {"sc:d", "sc:d"},
        {"mailto:a@b", "mailto:a@b"},
    });
}

// An opaque base accepts only a fragment-only reference, so "", "x" and "?q" are refused. Against
// a drive-letter file base, rooted paths keep the drive, and ".." stops at it. Against the home
// file base, "/x" replaces the whole path.
TEST(UrlParse, RelativeToOtherBases) {
    const Url non_special = must_parse("sc://h/a/b");
    check_parse_cases(&non_special, {
        {"../c", "sc://h/c"},
        {"//o/x", "sc://o/x"},
        {"?q", "sc://h/a/b?q"},
    });
    const Url opaque = must_parse("mailto:a@b?s");
    check_parse_cases(&opaque, {
        {"#f", "mailto:a@b?s#f"},
        {"x", nullptr},
        {"?q", nullptr},
        {"", nullptr},
    });
    const Url drive = must_parse("file:///C:/a/b");
    check_parse_cases(&drive, {
        {"/x", "file:///C:/x"},
        {"..", "file:///C:/"},
        {"../../..", "file:///C:/"},
        {"D|/y", "file:///D:/y"},
        // "D:" reads as a scheme, not as a drive.
        {"D:/y", "d:/y"},
        {"/D:/y", "file:///D:/y"},
        {"?q", "file:///C:/a/b?q"},
        {"x", "file:///C:/a/x"},
        {"//srv/x", "file://srv/x"},
    });
    const Url home = must_parse("file:///home/u/f");
    check_parse_cases(&home, {
        {"x", "file:///home/u/x"},
        {"/x", "file:///x"},
    });
}

// port() is empty when the port equals the default, and port_or_default fills the default back in.
// An absent query or fragment is std::nullopt, not an empty string. serialize(true) leaves the
// fragment out. An IPv4 host is stored as one 32-bit number with the first part in the high byte.
// An IPv6 host is stored as eight pieces with the compressed run written out as zeros.
TEST(UrlParse, Components) {
    const Url full = must_parse("https://u:p@Example.com:8080/p/q?x#y");
    EXPECT_EQ(full.scheme(), "https");
    EXPECT_EQ(full.username(), "u");
    EXPECT_EQ(full.password(), "p");
    ASSERT_TRUE(full.host().has_value());
    EXPECT_EQ(full.host()->kind, Host::Kind::Domain);
    EXPECT_EQ(full.host()->text, "example.com");
    EXPECT_EQ(full.port(), 8080);
    EXPECT_EQ(full.port_or_default(), 8080);
    EXPECT_EQ(full.path(), "/p/q");
    EXPECT_EQ(full.query(), "x");
    EXPECT_EQ(full.fragment(), "y");
    EXPECT_TRUE(full.is_special());
    EXPECT_FALSE(full.has_opaque_path());
    EXPECT_EQ(full.serialize(true), "https://u:p@example.com:8080/p/q?x");

    const Url defaulted = must_parse("https://h:443/");
    EXPECT_EQ(defaulted.port(), std::nullopt);
    EXPECT_EQ(defaulted.port_or_default(), 443);
    EXPECT_EQ(defaulted.query(), std::nullopt);
    EXPECT_EQ(defaulted.fragment(), std::nullopt);

    const Url mail = must_parse("mailto:a@b");
    EXPECT_FALSE(mail.host().has_value());
    EXPECT_TRUE(mail.has_opaque_path());
    EXPECT_FALSE(mail.is_special());
    EXPECT_EQ(mail.path(), "a@b");
    EXPECT_EQ(mail.port_or_default(), std::nullopt);

    const Url file = must_parse("file:///x");
    ASSERT_TRUE(file.host().has_value());
    EXPECT_EQ(file.host()->kind, Host::Kind::Empty);
    EXPECT_EQ(file.path(), "/x");

    const Url v4 = must_parse("http://1.2.3.4/");
    ASSERT_TRUE(v4.host().has_value());
    EXPECT_EQ(v4.host()->kind, Host::Kind::IPv4);
    EXPECT_EQ(v4.host()->ipv4, 0x01020304u);

    const Url v6 = must_parse("http://[1:2::8]/");
    ASSERT_TRUE(v6.host().has_value());
    EXPECT_EQ(v6.host()->kind, Host::Kind::IPv6);
    EXPECT_EQ(v6.host()->ipv6, (std::array<std::uint16_t, 8>{1, 2, 0, 0, 0, 0, 0, 8}));

    const Url opaque_host = must_parse("sc://H%41/");
    ASSERT_TRUE(opaque_host.host().has_value());
    EXPECT_EQ(opaque_host.host()->kind, Host::Kind::Opaque);
    EXPECT_EQ(opaque_host.host()->text, "H%41");

    const Url empty_host = must_parse("sc:///x");
    ASSERT_TRUE(empty_host.host().has_value());
    EXPECT_EQ(empty_host.host()->kind, Host::Kind::Empty);
}

// The lookup is case-sensitive, so "HTTP" has no default port, and a scheme must be lowercased
// before it is looked up, as the parser does. file and sc have none.
TEST(UrlParse, DefaultPorts) {
    EXPECT_EQ(Url::default_port("http"), 80);
    EXPECT_EQ(Url::default_port("ws"), 80);
    EXPECT_EQ(Url::default_port("https"), 443);
    EXPECT_EQ(Url::default_port("wss"), 443);
    EXPECT_EQ(Url::default_port("ftp"), 21);
    EXPECT_EQ(Url::default_port("file"), std::nullopt);
    EXPECT_EQ(Url::default_port("HTTP"), std::nullopt);
    EXPECT_EQ(Url::default_port("sc"), std::nullopt);
}

// The origin keeps the scheme, the host and any non-default port, and drops the userinfo, path,
// query and fragment. A blob: URL takes the origin of the https URL after it, unwrapping nested
// blob: prefixes. It gives "null" when the inner text does not parse or is an sc, file or data
// URL. Every file URL has an opaque origin here.
TEST(UrlOrigin, AsciiSerialization) {
    struct Case {
        const char* input;
        const char* origin;
    };
    const Case cases[] = {
        {"https://example.com/a?b#c", "https://example.com"},
        {"HTTPS://EXAMPLE.com:443/a/../b", "https://example.com"},
        {"https://h:8443/", "https://h:8443"},
        {"http://h:80/", "http://h"},
        {"http://h:443/", "http://h:443"},
        {"https://a:b@h/", "https://h"},
        {"https://h.example./", "https://h.example."},
        {"https://bücher.example/", "https://xn--bcher-kva.example"},
        {"http://0x7f.1/", "http://127.0.0.1"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]"},
        {"ws://h/", "ws://h"},
        {"wss://h:443", "wss://h"},
        {"ftp://h:2121/", "ftp://h:2121"},
        {"blob:https://h/uuid", "https://h"},
        {"blob:https://h:8443/uuid", "https://h:8443"},
        {"blob:HTTPS://H:443/uuid", "https://h"},
        {"blob:blob:https://h/uuid", "https://h"},
        {"blob:not a url", "null"},
        {"blob:", "null"},
        {"blob:sc://h/x", "null"},
        {"blob:file:///x", "null"},
        {"blob:data:text/html,x", "null"},
        {"blob://h/x", "null"},
        {"about:blank", "null"},
        {"data:text/html,x", "null"},
        {"javascript:alert(1)", "null"},
        {"mailto:a@b", "null"},
        {"tel:+1", "null"},
        {"file:///C:/x", "null"},
        {"file://h/x", "null"},
        {"sc://h/", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Url url = must_parse(c.input);
        const Origin origin = url.origin();
        EXPECT_EQ(origin.ascii_serialization(), c.origin);
        // The opaque flag must match the text: it is true exactly when the serialization is
        // "null".
        EXPECT_EQ(origin.opaque, std::string_view(c.origin) == "null");
    }
}

// Origins are compared after parsing, so different spellings of the same scheme, host and
// effective port match. A trailing dot, another scheme, another port, a subdomain or an
// IPv4-mapped IPv6 host each make two origins differ. Opaque origins never match.
TEST(UrlOrigin, SameOrigin) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"https://example.com/a", "https://example.com:443/b?x#y", true},
        {"HTTPS://Example.COM", "https://example.com", true},
        {"https://a:b@h/", "https://h/", true},
        {"https://bücher.example/", "https://xn--bcher-kva.example/", true},
        {"http://127.0.0.1/", "http://0x7f.1/", true},
        {"http://127.0.0.1/", "http://2130706433/", true},
        {"http://[::1]/", "http://[0:0::1]:80/", true},
        {"blob:https://h/uuid", "https://h/", true},
        {"blob:https://h/uuid", "blob:https://h/other", true},
        {"ws://h:8080/", "ws://h:8080/x", true},
        {"https://example.com", "http://example.com", false},
        {"https://example.com", "wss://example.com", false},
        {"http://h", "ws://h", false},
        {"https://example.com", "https://example.com:8443", false},
        {"http://h:8080", "http://h:8081", false},
        {"http://h", "http://h:443", false},
        {"https://h.example./", "https://h.example/", false},
        {"https://app.example/", "https://app.example.evil/", false},
        {"https://app.example/", "https://evil-app.example/", false},
        {"https://app.example/", "https://sub.app.example/", false},
        {"http://127.0.0.1/", "http://localhost/", false},
        {"http://[::ffff:7f00:1]/", "http://127.0.0.1/", false},
        {"blob:https://h/uuid", "http://h/", false},
        {"blob:not a url", "blob:not a url", false},
        {"data:text/html,x", "data:text/html,x", false},
        {"about:blank", "about:blank", false},
        {"file:///x", "file:///x", false},
        {"sc://h/", "sc://h/", false},
        {"https://h/", "data:text/html,x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const Origin a = must_parse(c.a).origin();
        const Origin b = must_parse(c.b).origin();
        EXPECT_EQ(a.same_origin_with(b), c.same);
        // Both directions are checked, so the comparison must be symmetric.
        EXPECT_EQ(b.same_origin_with(a), c.same);
    }
}

// Eight blob: prefixes are still unwrapped down to the https origin.
TEST(UrlOrigin, NestedBlobUrls) {
    std::string nested;
    for (int i = 0; i < 8; ++i) nested += "blob:";
    EXPECT_EQ(must_parse(nested + "https://h/x").origin().ascii_serialization(), "https://h");
    // Deeper nesting is not unwrapped (each level costs a parse of the rest): opaque.
    EXPECT_TRUE(must_parse("blob:" + nested + "https://h/x").origin().opaque);
}

// An opaque origin does not match even itself, so two opaque origins can never be treated as the
// same site.
TEST(UrlOrigin, OpaqueOriginIsNotSameWithItself) {
    const Origin origin = must_parse("data:text/html,x").origin();
    EXPECT_TRUE(origin.opaque);
    EXPECT_FALSE(origin.same_origin_with(origin));
}

TEST(UrlOrigin, HostKindMatters) {
    Host domain;
    domain.kind = Host::Kind::Domain;
    domain.text = "127.0.0.1";
    Host ipv4;
    ipv4.kind = Host::Kind::IPv4;
    ipv4.ipv4 = 0x7F000001;
    Host opaque;
    opaque.kind = Host::Kind::Opaque;
    opaque.text = "127.0.0.1";
    EXPECT_EQ(domain.serialize(), ipv4.serialize());
    EXPECT_FALSE(domain == ipv4);
    EXPECT_FALSE(domain == opaque);
    EXPECT_TRUE(ipv4 == must_parse("http://127.1/").host().value());

    const Origin by_number = must_parse("http://127.0.0.1/").origin();
    Origin by_name = by_number;
    by_name.host = domain;
    EXPECT_EQ(by_name.ascii_serialization(), by_number.ascii_serialization());
    EXPECT_FALSE(by_name.same_origin_with(by_number));
    EXPECT_FALSE(by_number.same_origin_with(by_name));
}

} // namespace
