// The signed-update service against a real HTTP server on loopback: the manifest request and its
// reading, the version decision, the download, and what a hostile or broken server gets.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "loopback_http.hpp"
#include "platform/base/utf8.hpp"
#include "temp_home.hpp"
#include "update_test_support.hpp"
#include "shell/updater/updater.hpp"
#include "shell/updater/manifest.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Updater;
using shell::UpdaterConfig;
using shell::updater::read_manifest;
using testing_http::Request;
using testing_http::Response;
using testing_http::Server;

using update_test::fixture;
using update_test::read_file;
using update_test::test_public_key;

// An Update's signature field carries a whole signature file encoded this way, so fixtures are
// read and encoded before use.
std::string base64_of_file(const std::string& name) { return update_test::base64(fixture(name)); }

// Endpoints are kept in the given order and tried in that order; every other setting keeps its
// default unless a test changes it afterwards.
UpdaterConfig config_for(std::vector<std::string> endpoints) {
    UpdaterConfig config;
    config.endpoints = std::move(endpoints);
    config.pubkey = test_public_key();
    return config;
}

// Precondition: the text must parse, because the parse result is dereferenced without a check.
platform::Version version(std::string_view text) { return *platform::Version::parse(text); }

// Every manifest built here has the same notes, date and signature under the windows-x86_64
// platform entry; only the version and the url vary, and check() never fetches that url.
std::string manifest(std::string_view version_text, std::string_view url = "http://127.0.0.1:1/x.exe") {
    return R"({"version":")" + std::string(version_text) + R"(","notes":"n","pub_date":"2024-05-01T12:00:00Z",)" +
           R"("platforms":{"windows-x86_64":{"url":")" + std::string(url) + R"(","signature":"c2ln"}}})";
}

// The short connect and low-speed limits make the broken-server tests end within a few seconds;
// the 20-second overall timeouts stay above anything a working loopback request needs.
shell::UpdaterOptions quick_options() {
    shell::UpdaterOptions options;
    options.connect_timeout = 5s;
    options.low_speed_time = 2s;
    options.download_low_speed_time = 2s;
    options.manifest_timeout = 20s;
    options.download_timeout = 20s;
    return options;
}

// The endpoint mixes raw {{...}} placeholders and percent-encoded ones (%7B%7B...%7D%7D); the one
// request received shows all of them replaced: target windows, arch x86_64, version 0.1.4, bundle
// type exe.
TEST(UpdateService, AsksForJsonAtTheEndpointWithItsPlaceholdersReplaced) {
    Server server([](const Request&) { return testing_http::ok(manifest("0.1.4")); });
    const std::string endpoint =
        server.url("/{{target}}/{{arch}}/{{current_version}}?kind=%7B%7Bbundle_type%7D%7D&v=%7B%7Bcurrent_version%7D%7D");
    Updater updater(config_for({endpoint}), version("0.1.4"));
    auto result = updater.check();
    ASSERT_TRUE(result) << result.error();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/windows/x86_64/0.1.4?kind=exe&v=0.1.4");
    EXPECT_EQ(requests[0].header("accept"), "application/json");
}

TEST(UpdateService, PlaceholdersInBothForms) {
    // The fields are, in this order, the current version, target, arch and bundle type, as the
    // expected results below show.
    const shell::updater::EndpointValues values{"1.2.3-rc.1", "windows", "x86_64", "exe"};
    // A placeholder that appears twice is replaced each time, giving 1.2.3-rc.11.2.3-rc.1; unknown
    // names, lower-case %7b/%7d escapes and single braces are left exactly as they are.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://h/channels/stable.json", "https://h/channels/stable.json"},
        {"https://h/{{target}}-{{arch}}/{{current_version}}", "https://h/windows-x86_64/1.2.3-rc.1"},
        {"https://h/%7B%7Btarget%7D%7D/%7B%7Bbundle_type%7D%7D", "https://h/windows/exe"},
        {"https://h/{{current_version}}{{current_version}}", "https://h/1.2.3-rc.11.2.3-rc.1"},
        {"https://h/{{unknown}}/%7b%7btarget%7d%7d/{target}", "https://h/{{unknown}}/%7b%7btarget%7d%7d/{target}"},
    };
    for (const auto& [endpoint, expected] : cases)
        EXPECT_EQ(shell::updater::replace_placeholders(endpoint, values), expected) << endpoint;
}

TEST(UpdateService, OnlyAStrictlyNewerVersionIsAnUpdate) {
    struct Case {
        std::string running;
        std::string announced;
        bool update;
    };
    // The order follows semantic-version precedence: 0.1.4-rc.1 is older than 0.1.4, and rc.10 is
    // newer than rc.2 because numeric parts compare by value. A build part makes a version newer
    // than the same version without one, but never newer than itself.
    const std::vector<Case> cases = {
        {"0.1.4", "0.1.5", true},
        {"0.1.4", "0.2.0", true},
        {"0.1.4", "1.0.0", true},
        {"0.1.4", "0.1.4", false},
        {"0.1.4", "0.1.3", false},
        {"0.1.4", "0.0.9", false},
        {"0.1.4", "0.1.4-rc.1", false},     // a pre-release ranks below its release
        {"0.1.4", "0.1.5-rc.1", true},
        {"1.0.0-rc.1", "1.0.0", true},
        {"1.0.0-rc.2", "1.0.0-rc.10", true}, // numeric identifiers by value
        {"1.0.0-rc.10", "1.0.0-rc.2", false},
        {"1.0.0-alpha", "1.0.0-alpha.1", true},
        {"0.1.4", "0.1.4+build.7", true},    // then the build part
        {"0.1.4+build.7", "0.1.4", false},
        {"0.1.4+build.7", "0.1.4+build.7", false},
    };
    // The handler may run on the server's own thread, so reads and writes of the announced version
    // are guarded by the mutex.
    std::string announced;
    std::mutex mutex;
    Server server([&](const Request&) {
        std::lock_guard lock(mutex);
        return testing_http::ok(manifest(announced));
    });
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            announced = c.announced;
        }
        // A new Updater for each case, so nothing from the previous check carries over.
        Updater updater(config_for({server.url("/channels/stable.json")}), version(c.running));
        auto result = updater.check();
        ASSERT_TRUE(result) << result.error();
        // The outer result says whether the check itself worked; the inner optional holds an
        // update only when the announced version is strictly newer than the running one.
        EXPECT_EQ(result->has_value(), c.update) << c.running << " -> " << c.announced;
        if (*result) {
            EXPECT_EQ((*result)->version, c.announced);
            EXPECT_EQ((*result)->current_version, c.running);
        }
    }
}

// This manifest has only top-level url and signature, with no platforms object, and its date
// carries a +09:00 offset.
TEST(UpdateService, TheDescriptorCarriesTheReleaseAndTheInstallSettings) {
    Server server([](const Request&) {
        return testing_http::ok(R"({"version":"0.2.0","notes":"Fixes","pub_date":"2024-05-01T12:00:00+09:00",)"
                                R"("url":"http://127.0.0.1:9/a b.exe","signature":"c2ln"})");
    });
    UpdaterConfig config = config_for({server.url("/m.json")});
    config.install_mode = shell::InstallMode::Quiet;
    // Set to the opposite of what the settings test expects, so the assertion below shows the
    // value comes from the config.
    config.require_signed_version = false;
    Updater updater(config, version("0.1.4"));
    auto result = updater.check();
    ASSERT_TRUE(result && *result) << (result ? "no update" : result.error());
    const shell::Update& update = **result;
    EXPECT_EQ(update.version, "0.2.0");
    // The space in the manifest's url reaches the descriptor percent-encoded as %20.
    EXPECT_EQ(update.download_url, "http://127.0.0.1:9/a%20b.exe");
    EXPECT_EQ(update.signature, "c2ln");
    EXPECT_EQ(update.notes, "Fixes");
    // The date is passed on as the server wrote it, offset included, not converted.
    EXPECT_EQ(update.date, "2024-05-01T12:00:00+09:00");
    // The key, install mode and signed-version rule come from the config, not from the manifest.
    EXPECT_EQ(update.pubkey, test_public_key());
    EXPECT_EQ(update.install_mode, shell::InstallMode::Quiet);
    EXPECT_FALSE(update.require_signed_version);
}

TEST(UpdateService, ManifestReading) {
    const std::string key = "windows-x86_64";
    struct Case {
        std::string body;
        std::string error; // empty: read
    };
    // Accepted: null notes and pub_date, a wrong-typed top-level url when the platform entry has
    // one, a leap second with fractions and a -05:30 offset, and unknown nested fields. A null url
    // counts as unset. Length: "1.0.0+" is 6 characters, so 58 more make 64 and pass, 59 make 65
    // and fail. The million-character version is quoted with only its first 80 characters,
    // "1.0.0-rc.1+" (11) plus 69, then "...". Trailing text, an invalid UTF-8 byte and a number
    // beyond double range are all JSON errors.
    const std::vector<Case> cases = {
        {R"({"version":"1.0.0","url":"https://d/x.exe","signature":"s"})", ""},
        {R"({"version":"1.0.0","notes":null,"pub_date":null,"url":"https://d/x.exe","signature":"s"})", ""},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://d/x.exe","signature":"s"}}})", ""},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://d/x.exe","signature":"s"}},"url":7})", ""},
        {R"({"version":"1.0.0","pub_date":"2024-02-29T23:59:60.123-05:30","url":"http://d/","signature":"s"})", ""},
        {R"({"version":"1.0.0","extra":{"deep":[1,2,3]},"url":"http://d/","signature":"s"})", ""},
        {R"({"url":"https://d/x.exe","signature":"s"})", "the `version` field was not set on the updater response"},
        {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.0","url":"https://d/x.exe"})", "the `signature` field was not set on the updater response"},
        {R"({"version":"1.0.0","url":null,"signature":"s"})", "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://d/x.exe"}},"signature":"s"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://d/x","signature":"s"}}})",
         "the platform `windows-x86_64` was not found on the response `platforms` object"},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":"https://d/x.exe"}})",
         "the platform `windows-x86_64` of the updater response is not an object but string"},
        {R"({"version":"1.0.0","platforms":[]})", "the `platforms` field of the updater response is not an object but array"},
        {R"({"version":1,"url":"https://d/x.exe","signature":"s"})",
         "the `version` field of the updater response is not a string but number"},
        {R"({"version":"1.0.0","url":"https://d/x.exe","signature":["s"]})",
         "the `signature` field of the updater response is not a string but array"},
        {R"({"version":"1.0.0","notes":5,"url":"https://d/x.exe","signature":"s"})",
         "the `notes` field of the updater response is not a string but number"},
        {R"({"version":"v1.0.0","url":"https://d/x.exe","signature":"s"})",
         "the `version` field of the updater response, \"v1.0.0\", is not a semantic version: unexpected character 'v' at position 0"},
        {R"({"version":"1.0","url":"https://d/x.exe","signature":"s"})",
         "the `version` field of the updater response, \"1.0\", is not a semantic version: missing patch version"},
        // The version is shown in the install prompt: 64 characters at most.
        {R"({"version":"1.0.0+)" + std::string(58, 'b') + R"(","url":"https://d/x.exe","signature":"s"})", ""},
        {R"({"version":"1.0.0+)" + std::string(59, 'b') + R"(","url":"https://d/x.exe","signature":"s"})",
         "the `version` field of the updater response, \"1.0.0+" + std::string(59, 'b') +
             "\", is longer than 64 characters"},
        {R"({"version":"1.0.0-rc.1+)" + std::string(1'000'000, '7') + R"(","url":"https://d/x.exe","signature":"s"})",
         "the `version` field of the updater response, \"1.0.0-rc.1+" + std::string(69, '7') +
             "\"..., is longer than 64 characters"},
        {R"({"version":"1.0.0","pub_date":"yesterday","url":"https://d/x.exe","signature":"s"})",
         "the `pub_date` field of the updater response, \"yesterday\", is not an RFC 3339 date and time"},
        {R"({"version":"1.0.0","pub_date":"2024-13-01T00:00:00Z","url":"https://d/x.exe","signature":"s"})",
         "the `pub_date` field of the updater response, \"2024-13-01T00:00:00Z\", is not an RFC 3339 date and time"},
        {R"({"version":"1.0.0","url":"file:///etc/passwd","signature":"s"})",
         "the `url` field of the updater response, \"file:///etc/passwd\", is not an http or https address"},
        {R"({"version":"1.0.0","url":"not a url\n","signature":"s"})",
         "the `url` field of the updater response, \"not a url\\n\", is not an http or https address"},
        {R"(["1.0.0"])", "the update manifest is not a JSON object but array"},
        {R"("text")", "the update manifest is not a JSON object but string"},
        {"", "the update manifest is not valid JSON: "},
        {"<html>502</html>", "the update manifest is not valid JSON: "},
        {R"({"version":"1.0.0",)", "the update manifest is not valid JSON: "},
        {"{\"version\":\"1.0.0\xff\",\"url\":\"https://d/\",\"signature\":\"s\"}", "the update manifest is not valid JSON: "},
        {R"({"version":"1.0.0","url":"https://d/","signature":"s"} trailing)", "the update manifest is not valid JSON: "},
        {R"({"version":"1.0.0","size":1e99999,"url":"https://d/","signature":"s"})",
         "the update manifest is not valid JSON: "},
    };
    // An expected error ending in ": " is followed by the JSON parser's own message, so only that
    // prefix is compared; other errors must match whole.
    for (const auto& c : cases) {
        auto result = read_manifest(c.body, key);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.body << ": " << result.error();
        } else if (c.error.ends_with(": ")) {
            ASSERT_FALSE(result) << c.body;
            EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
        } else {
            ASSERT_FALSE(result) << c.body;
            EXPECT_EQ(result.error(), c.error) << c.body;
        }
    }
    // The platform entry wins over the top-level fields.
    auto both = read_manifest(R"({"version":"1.0.0","url":"https://top/","signature":"top",)"
                              R"("platforms":{"windows-x86_64":{"url":"https://entry/","signature":"entry"}}})",
                              key);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->url, "https://entry/");
    EXPECT_EQ(both->signature, "entry");
    // A long or multi-line value from the server is shown escaped and cut short.
    for (const std::string& body : {R"({"version":")" + std::string(500, 'x') + "\n\"}",
                                    R"({"version":")" + std::string(500, 'x') + "\",\"url\":\"\n\"}",
                                    "{\"version\":\"" + std::string(500, '\xff') + "\"}"}) {
        // The three bodies fail on a 500-character version, a url holding a newline, and 500
        // invalid UTF-8 bytes; each error must stay under 350 bytes and contain no raw newline.
        auto long_value = read_manifest(body, key);
        ASSERT_FALSE(long_value);
        EXPECT_LT(long_value.error().size(), 350u) << long_value.error();
        EXPECT_EQ(long_value.error().find('\n'), std::string::npos);
        // utf8_lossy leaving the message unchanged shows that no invalid byte from the server was
        // copied into it.
        EXPECT_EQ(platform::utf8_lossy(long_value.error()), long_value.error());
    }
}

TEST(UpdateService, ServerFailuresAreClearErrors) {
    struct Case {
        std::string name;
        Response response;
        std::string error_part;
    };
    // 2 << 20 is 2097152 bytes, twice the 1048576-byte limit named in the expected error.
    Response too_large_announced = testing_http::ok(std::string(2 << 20, ' '));
    Response too_large_unannounced;
    // This raw reply has no Content-Length, so its size is found only while reading; 3 << 20 is
    // 3145728 bytes.
    too_large_unannounced.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(3 << 20, ' ');
    Response redirect_to_file;
    redirect_to_file.status = 302;
    redirect_to_file.reason = "Found";
    redirect_to_file.headers = {{"Location", "file:///etc/passwd"}};
    Response teapot;
    teapot.status = 418;
    teapot.reason = "Short and stout";
    const std::vector<Case> cases = {
        {"server error", [] { Response r; r.status = 500; r.reason = "Oops"; return r; }(),
         "Update manifest request failed with status: 500 Internal Server Error"},
        {"not found", [] { Response r; r.status = 404; r.reason = "Nope"; return r; }(),
         "Update manifest request failed with status: 404 Not Found"},
        {"a status of its own", teapot, "Update manifest request failed with status: 418 I'm a teapot"},
        {"garbage", testing_http::ok("\x01\x02garbage", "text/html"), "the update manifest is not valid JSON"},
        {"no url", testing_http::ok(R"({"version":"9.0.0","signature":"s"})"),
         "the `url` field was not set on the updater response"},
        {"no signature", testing_http::ok(R"({"version":"9.0.0","url":"http://x/"})"),
         "the `signature` field was not set on the updater response"},
        {"announced too large", too_large_announced, "the update manifest is larger than the limit of 1048576 bytes"},
        {"too large without a length", too_large_unannounced,
         "the update manifest is larger than the limit of 1048576 bytes"},
        {"redirect to a local file", redirect_to_file, "failed"},
        {"cut off", [] { Response r; r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ver"; return r; }(),
         "failed"},
        {"not HTTP", [] { Response r; r.raw = "hello\r\n\r\n"; return r; }(), "failed"},
    };
    for (const auto& c : cases) {
        // A new server for each case; the handler captures c by reference, which holds because the
        // server ends with the iteration.
        Server server([&](const Request&) { return c.response; });
        Updater updater(config_for({server.url("/m.json")}), version("0.1.4"), quick_options());
        auto result = updater.check();
        // The redirect to a file, the cut-off body and the non-HTTP reply are only required to
        // produce a message containing "failed".
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().find(c.error_part), std::string::npos) << c.name << ": " << result.error();
    }
}

// A TCP listener that never accepts: a connection made to it waits in its queue, so the test can
// tell afterwards whether anything connected.
class ConnectionCounter {
public:
    // Binding to port 0 on loopback lets the system choose a free port, which getsockname then
    // reads back. The socket is non-blocking, so accept4 fails at once when no connection is
    // queued.
    ConnectionCounter() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~ConnectionCounter() { ::close(fd_); }
    int port() const { return port_; }
    int connections() const {
        int count = 0;
        // Accepts and closes queued connections until accept4 fails on an empty queue; this drains
        // the queue, so a second call counts only newer connections.
        for (int client; (client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count) ::close(client);
        return count;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(UpdateService, RedirectsToSchemesOtherThanTheWebAreRefusedAndNothingConnects) {
    ConnectionCounter ftp;
    const std::string target = "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/";
    Server server([&](const Request&) {
        Response r;
        r.status = 302;
        r.reason = "Found";
        r.headers = {{"Location", target}};
        return r;
    });
    // The overall limits are cut to 5 seconds so that a refused redirect which hung would fail the
    // test quickly.
    shell::UpdaterOptions options = quick_options();
    options.manifest_timeout = 5s;
    options.download_timeout = 5s;

    Updater updater(config_for({server.url("/m.json")}), version("0.1.4"), options);
    auto checked = updater.check();
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().starts_with("the request for the update manifest at " + server.url("/m.json") + " failed: "))
        << checked.error();

    shell::Update update;
    update.version = "0.2.0";
    update.current_version = "0.1.4";
    update.download_url = server.url("/release.exe");
    update.signature = base64_of_file("update/payload.bin.minisig");
    update.pubkey = test_public_key();
    // prepare_install is called without an Updater, so the network limits travel in the Update
    // itself.
    update.options = options;
    auto prepared = shell::prepare_install(update);
    ASSERT_FALSE(prepared);
    EXPECT_TRUE(prepared.error().starts_with("the request for the update at " + server.url("/release.exe") + " failed: "))
        << prepared.error();

    // One request from check() and one from prepare_install: neither retries or follows the
    // redirect, and the ftp listener gets no connection.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(ftp.connections(), 0);
}

// A silent server sends nothing at all; the request must end through its limits in an error that
// names the address.
TEST(UpdateService, ASilentServerEndsInAnError) {
    Server server([](const Request&) {
        Response r;
        r.silent = true;
        return r;
    });
    Updater updater(config_for({server.url("/m.json")}), version("0.1.4"), quick_options());
    auto result = updater.check();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("the request for the update manifest at " + server.url("/m.json") + " failed: "),
              std::string::npos)
        << result.error();
}

TEST(UpdateService, NoServerAndBadEndpointsAreErrorsAndTheNextEndpointIsTried) {
    // The port comes from a server that has already been destroyed, so a connection there is
    // normally refused.
    int free_port;
    {
        Server gone([](const Request&) { return Response{}; });
        free_port = gone.port();
    }
    const std::string nobody = "http://127.0.0.1:" + std::to_string(free_port) + "/m.json";
    Updater lone(config_for({nobody}), version("0.1.4"), quick_options());
    auto refused = lone.check();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("the request for the update manifest at " + nobody + " failed: "))
        << refused.error();

    Updater local_file(config_for({"file:///etc/hostname"}), version("0.1.4"));
    auto not_web = local_file.check();
    ASSERT_FALSE(not_web);
    EXPECT_EQ(not_web.error(), "the update endpoint \"file:///etc/hostname\" is not an http or https address");

    Server server([](const Request&) { return testing_http::ok(manifest("0.3.0")); });
    // The first endpoint fails and the second answers; the failure does not end the check as long
    // as an endpoint remains to try.
    Updater fallback(config_for({nobody, server.url("/m.json")}), version("0.1.4"), quick_options());
    auto found = fallback.check();
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    EXPECT_EQ((*found)->version, "0.3.0");
}

TEST(UpdaterSettings, AreReadFromTheSection) {
    // The install mode sits in a nested windows object; the endpoints must be a non-empty list of
    // strings.
    nlohmann::ordered_json section = {{"endpoints", {"https://d/channels/stable.json"}},
                                      {"pubkey", test_public_key()},
                                      {"requireSignedVersion", true},
                                      {"windows", {{"installMode", "passive"}}}};
    auto config = shell::read_updater_config(section);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->endpoints, std::vector<std::string>{"https://d/channels/stable.json"});
    EXPECT_EQ(config->install_mode, shell::InstallMode::Passive);
    EXPECT_TRUE(config->require_signed_version);

    // An empty endpoints list gets the same error as a missing one; a pubkey of "AAAA" fails
    // because the key text must be lines each ending with a line feed.
    const std::vector<std::pair<std::function<void(nlohmann::ordered_json&)>, std::string>> broken = {
        {[](auto& s) { s.erase("endpoints"); }, "the updater settings have no `endpoints` list"},
        {[](auto& s) { s["endpoints"] = nlohmann::ordered_json::array(); }, "the updater settings have no `endpoints` list"},
        {[](auto& s) { s["endpoints"] = {1}; }, "an updater endpoint is not a text"},
        {[](auto& s) { s.erase("pubkey"); }, "the updater settings have no `pubkey`"},
        {[](auto& s) { s["pubkey"] = "AAAA"; }, "the update public key: line 1 does not end with a line feed"},
        {[](auto& s) { s["requireSignedVersion"] = "yes"; }, "the updater's `requireSignedVersion` is not a boolean"},
        {[](auto& s) { s["windows"]["installMode"] = "silent"; },
         "the updater's `installMode` is not one of \"passive\", \"basicUi\", \"quiet\""},
    };
    // Each edit works on a fresh copy, so the broken cases do not add up.
    for (const auto& [edit, error] : broken) {
        auto copy = section;
        edit(copy);
        auto result = shell::read_updater_config(copy);
        ASSERT_FALSE(result) << error;
        EXPECT_EQ(result.error(), error);
    }
}

// The download: from a release whose manifest the test serves.
class UpdateDownload : public ::testing::Test {
protected:
    // With TMPDIR pointing at this test's home, the install folder is made there and the tests can
    // check that nothing is left.
    void SetUp() override {
        home_.set("TMPDIR", temp_.string());
    }

    // The default signature fixture is the one made for version 0.2.0, the version set here; tests
    // change one field to get each failure.
    shell::Update release(const std::string& url, const std::string& signature_fixture = "update/payload.bin.minisig") {
        shell::Update update;
        update.version = "0.2.0";
        update.current_version = "0.1.4";
        update.download_url = url;
        update.signature = base64_of_file(signature_fixture);
        update.pubkey = test_public_key();
        update.options = quick_options();
        return update;
    }

    bool temp_is_empty() const { return fs::is_empty(temp_); }

    test_support::TempHome home_{"qd-update-download"};
    const fs::path temp_ = home_.path();
};

// The payload is served with a matching signature; the request asks for application/octet-stream,
// and the installer is recognized as an executable.
TEST_F(UpdateDownload, AVerifiedPayloadIsWrittenIntoAPrivateFolder) {
    const std::string payload = fixture("update/payload.bin");
    Server server([&](const Request&) { return testing_http::ok(payload, "application/octet-stream"); });
    {
        auto prepared = shell::prepare_install(release(server.url("/release.exe")));
        ASSERT_TRUE(prepared) << prepared.error();
        EXPECT_EQ(server.requests().at(0).header("accept"), "application/octet-stream");
        EXPECT_EQ(prepared->installer.kind, shell::updater::PayloadKind::Executable);
        const fs::path folder = prepared->folder.path();
        // The folder is made directly in TMPDIR, named with the fixed prefix plus a variable part.
        EXPECT_EQ(folder.parent_path(), temp_);
        EXPECT_TRUE(folder.filename().string().starts_with("quorvelane-update-"));
        struct stat info{};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // Masking with 0777 keeps only the permission bits; 0700 means only the owner may read,
        // write or enter the folder.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(prepared->installer.path, (folder / "installer.exe").string());
        EXPECT_EQ(read_file(prepared->installer.path), payload);
    }
    // The folder goes with the prepared install.
    EXPECT_TRUE(temp_is_empty());
}

// Each case fails at a different step, from the HTTP status through the signature checks to the
// size limit; in each, nothing may remain in the temporary folder.
TEST_F(UpdateDownload, RefusedDownloadsWriteNothing) {
    const std::string payload = fixture("update/payload.bin");
    std::string tampered = payload;
    // XOR with 1 flips the lowest bit of the last byte: a one-bit change the signature check must
    // catch.
    tampered.back() = static_cast<char>(tampered.back() ^ 1);
    struct Case {
        std::string name;
        Response response;
        std::string signature_fixture;
        std::string version;
        std::size_t max_payload;
        std::string error_part;
    };
    const std::string good = "update/payload.bin.minisig";
    const std::vector<Case> cases = {
        {"not found", [] { Response r; r.status = 404; r.reason = "x"; return r; }(), good, "0.2.0", 1 << 20,
         "Download request failed with status: 404 Not Found"},
        {"server error", [] { Response r; r.status = 503; r.reason = "x"; return r; }(), good, "0.2.0", 1 << 20,
         "Download request failed with status: 503 Service Unavailable"},
        {"one bit changed", testing_http::ok(tampered), good, "0.2.0", 1 << 20, "does not match its content"},
        {"another key", testing_http::ok(payload), "update/payload.bin.otherkey.minisig", "0.2.0", 1 << 20,
         "signed with another key"},
        {"signed for another version", testing_http::ok(payload), good, "0.2.1", 1 << 20,
         "the update signature was made for version 0.2.0, not for version 0.2.1"},
        {"no signed version", testing_http::ok(payload), "update/payload.bin.noversion.minisig", "0.2.0", 1 << 20,
         "does not name the version"},
        {"too large", testing_http::ok(payload), good, "0.2.0", 1000, "the update is larger than the limit of 1000 bytes"},
    };
    for (const auto& c : cases) {
        Server server([&](const Request&) { return c.response; });
        shell::Update update = release(server.url("/release.exe"), c.signature_fixture);
        update.version = c.version;
        // The size limit is 1 << 20 = 1048576 bytes in every case except "too large", where 1000
        // bytes is below the payload's size.
        update.options.max_payload_bytes = c.max_payload;
        auto prepared = shell::prepare_install(update);
        ASSERT_FALSE(prepared) << c.name;
        EXPECT_NE(prepared.error().find(c.error_part), std::string::npos) << c.name << ": " << prepared.error();
        EXPECT_TRUE(temp_is_empty()) << c.name;
    }
}

// The second payload starts like an archive but is not one; both payloads must fail with the
// signature error, which shows that verification comes before anything is written or unpacked.
TEST_F(UpdateDownload, APayloadThatFailsVerificationIsNeitherWrittenNorUnpacked) {
    std::string tampered = fixture("update/payload.bin");
    tampered.back() = static_cast<char>(tampered.back() ^ 1);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a tampered executable", tampered},
        // Unpacking it first would fail on the archive instead.
        {"a damaged archive", std::string("PK\x03\x04", 4) + " not really an archive"},
    };
    for (const auto& [what, payload] : cases) {
        Server server([&](const Request&) { return testing_http::ok(payload, "application/octet-stream"); });
        // Anything made in the temporary folder, even if removed again, shows here.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // IN_CREATE and IN_MOVED_TO cover a file made in place and one renamed into the folder.
        ASSERT_GE(::inotify_add_watch(watch, temp_.c_str(), IN_CREATE | IN_MOVED_TO), 0);
        auto prepared = shell::prepare_install(release(server.url("/release.exe")));
        char events[4096];
        // The watch is non-blocking, so read returns -1 when no event is queued; any event means
        // something was made in the folder.
        const ssize_t seen = ::read(watch, events, sizeof events);
        ::close(watch);
        ASSERT_FALSE(prepared) << what;
        EXPECT_NE(prepared.error().find("does not match its content"), std::string::npos) << what << ": " << prepared.error();
        EXPECT_EQ(seen, -1) << what << ": something was made in the temporary folder";
        EXPECT_TRUE(temp_is_empty()) << what;
    }
}

TEST_F(UpdateDownload, ASilentDownloadServerEndsInAnError) {
    Server server([](const Request&) {
        Response r;
        r.silent = true;
        return r;
    });
    auto prepared = shell::prepare_install(release(server.url("/release.exe")));
    ASSERT_FALSE(prepared);
    EXPECT_NE(prepared.error().find("the request for the update at"), std::string::npos) << prepared.error();
    EXPECT_TRUE(temp_is_empty());
}

// Each signature here can be rejected before the download starts, so the server must see no
// request at all. The edited copy gets an extra field inserted before the version in its trusted
// comment, which breaks that comment's own signature.
TEST_F(UpdateDownload, ASignatureThatCannotBeValidDownloadsNothing) {
    const std::string good = update_test::base64(fixture("update/payload.bin.minisig"));
    std::string edited_comment = fixture("update/payload.bin.minisig");
    edited_comment.insert(edited_comment.find("\tversion:"), "\tchannel:beta");
    struct Case {
        std::string name;
        std::string signature;
        std::string version;
        std::string error_part;
    };
    // The signature text must decode from base64 and have four lines; the signed version must name
    // the version being installed.
    const std::vector<Case> cases = {
        {"not base64", "c2ln!!", "0.2.0", "is not valid base64"},
        {"one line", update_test::base64("untrusted comment: x\n"), "0.2.0", "has 1 lines instead of 4"},
        {"another key", base64_of_file("update/payload.bin.otherkey.minisig"), "0.2.0", "signed with another key"},
        {"edited trusted comment", update_test::base64(edited_comment), "0.2.0",
         "the trusted comment of the update signature does not verify"},
        {"signed for another version", good, "0.2.1", "the update signature was made for version 0.2.0"},
        {"no signed version", base64_of_file("update/payload.bin.noversion.minisig"), "0.2.0",
         "does not name the version"},
    };
    const std::string payload = fixture("update/payload.bin");
    for (const auto& c : cases) {
        Server server([&](const Request&) { return testing_http::ok(payload, "application/octet-stream"); });
        shell::Update update = release(server.url("/release.exe"));
        update.signature = c.signature;
        update.version = c.version;
        auto prepared = shell::prepare_install(update);
        ASSERT_FALSE(prepared) << c.name;
        EXPECT_NE(prepared.error().find(c.error_part), std::string::npos) << c.name << ": " << prepared.error();
        // No request at all: the signature's format, key, trusted comment and version are all
        // checked before anything is downloaded.
        EXPECT_TRUE(server.requests().empty()) << c.name;
        EXPECT_TRUE(temp_is_empty()) << c.name;
    }
}

// The first case sends 1 byte every 250 ms, 4 bytes a second, far below the 1024 bytes a second
// required over 2 seconds, so its 40 bytes would take 10 seconds. The second sends 4000 bytes
// every 100 ms, 40000 bytes a second, well above 1 byte a second, but its 400000 bytes take 10
// seconds, past the 3-second overall timeout.
TEST_F(UpdateDownload, ADownloadThatDripsOrNeverEndsIsAbandoned) {
    struct Case {
        std::string name;
        std::size_t body_size;
        std::size_t drip_bytes;
        std::chrono::milliseconds drip_every;
        long low_speed_bytes;
        std::chrono::seconds download_timeout;
        std::string error_part;
    };
    // Each body would take 10 seconds or more to arrive in full, and it is not the signed payload:
    // only the limits end these downloads with these errors.
    const std::vector<Case> cases = {
        {"4 bytes a second", 40, 1, 250ms, 1024, 20s, "Operation too slow"},
        {"fast enough, never done", 400'000, 4000, 100ms, 1, 3s, "Operation timed out"},
    };
    for (const auto& c : cases) {
        Server server([&](const Request&) {
            // The body starts with "MZ" and is padded to exactly body_size bytes, so only its pace
            // differs between the cases.
            Response r = testing_http::ok("MZ" + std::string(c.body_size - 2, 'x'), "application/octet-stream");
            r.drip_bytes = c.drip_bytes;
            r.drip_every = c.drip_every;
            return r;
        });
        shell::Update update = release(server.url("/release.exe"));
        update.options.download_low_speed_bytes = c.low_speed_bytes;
        update.options.download_low_speed_time = 2s;
        update.options.download_timeout = c.download_timeout;
        auto prepared = shell::prepare_install(update);
        ASSERT_FALSE(prepared) << c.name;
        EXPECT_NE(prepared.error().find("the request for the update at " + server.url("/release.exe") + " failed: "),
                  std::string::npos)
            << c.name << ": " << prepared.error();
        EXPECT_NE(prepared.error().find(c.error_part), std::string::npos) << c.name << ": " << prepared.error();
        // Exactly one request: an abandoned download is not retried.
        EXPECT_EQ(server.requests().size(), 1u) << c.name;
        EXPECT_TRUE(temp_is_empty()) << c.name;
    }
}

} // namespace
