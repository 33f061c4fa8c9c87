// The compiled application context of the test configuration, and building it on a thread with
// a large stack.

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/context.hpp"
#include "config/permissions.hpp"
#include "platform/base/url.hpp"
#include "shell/acl/acl.hpp"
#include "shell/context.hpp"
#include "src/main/startup.hpp"

namespace {

using quorvelane_desktop::config::build_application_context;
using quorvelane_desktop::config::build_values;

// The test configuration (tests/CMakeLists.txt).
constexpr std::string_view kTestHome = "http://127.0.0.1:47613/";
constexpr std::string_view kTestUpdateEndpoint = "http://127.0.0.1:47614/channels/stable.json";

// Reads the fixture key file whole and strips trailing newlines, carriage returns and spaces. If
// the file cannot be opened, nothing is extracted and the result is empty, which
// UpdaterSectionExactly asserts against before comparing.
std::string fixture_public_key() {
    std::ifstream in(std::string(QD_FIXTURES_DIR) + "/update-test.pub.b64", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string key = text.str();
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' ')) key.pop_back();
    return key;
}

// Strict standard base64 (padding required, no whitespace); none on any other input.
std::optional<std::string> decode_base64(std::string_view text) {
    // Maps one character to its 6-bit value: A–Z give 0–25, a–z 26–51, digits 52–61, '+' 62 and
    // '/' 63. Anything else, '=' included, gives -1.
    auto value_of = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Every group is four characters, so a length that is not a multiple of 4, such as text
    // missing its '=' or holding a stray newline, is rejected before any decoding.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Padding is accepted only in the final group.
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            // '=' counts as padding only at positions 2 or 3 of the last group. It still shifts
            // the group, so the real bits keep their places: one '=' leaves 18 data bits at the
            // top of the 24-bit group.
            if (c == '=' && last && j >= 2) {
                ++padding;
                group <<= 6;
                continue;
            }
            int v = value_of(c);
            // Once a '=' has been seen, any later real character fails, so "xx=A" is refused while
            // "xx==" and "xxx=" are accepted.
            if (v < 0 || padding > 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        // The first byte is always emitted; one '=' yields two bytes and two '=' yield one. So 56
        // characters with no padding are 14 groups and decode to 42 bytes.
        out.push_back(static_cast<char>((group >> 16) & 0xff));
        if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xff));
        if (padding < 1) out.push_back(static_cast<char>(group & 0xff));
    }
    return out;
}

// Builds the context from the compiled values with a fresh empty asset table. When assets_out is
// given, it receives the table's address before ownership moves into the builder, so a test can
// check that the same object ends up in the context.
shell::Context built_context(shell::EmbeddedAssets** assets_out = nullptr) {
    auto assets = std::make_unique<shell::EmbeddedAssets>();
    if (assets_out) *assets_out = assets.get();
    auto context = build_application_context(build_values(), std::move(assets));
    if (!context) {
        // A build failure is reported as a non-fatal failure and a default Context is returned, so
        // each test still runs its own expectations rather than stopping here.
        ADD_FAILURE() << "the test configuration does not build: " << context.error();
        return {};
    }
    return std::move(*context);
}

TEST(ApplicationContext, Identity) {
    const shell::Context context = built_context();
    const shell::AppConfig& config = context.config;
    EXPECT_EQ(config.identifier, "app.quorvelane.desktop");
    // Product name and version are optional in the configuration, so they are compared wrapped in
    // optionals: a missing value fails as well as a different one.
    EXPECT_EQ(config.product_name, std::optional<std::string>("Quorvelane"));
    EXPECT_EQ(config.version, std::optional<std::string>("0.1.4"));
}

TEST(ApplicationContext, MainWindowDefinition) {
    const shell::Context context = built_context();
    ASSERT_EQ(context.config.app.windows.size(), 1u);
    const shell::WindowConfig& window = context.config.app.windows.front();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "Quorvelane");
    EXPECT_EQ(window.width, 1200.0);
    EXPECT_EQ(window.height, 820.0);
    EXPECT_EQ(window.min_width, std::optional<double>(720.0));
    EXPECT_EQ(window.min_height, std::optional<double>(560.0));
    // Start-up creates and shows the window itself, once it knows how it was launched.
    EXPECT_FALSE(window.create);
    EXPECT_TRUE(window.center);
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(window.drag_drop_enabled);
    // The window URL target is a variant; holding a string means a page inside the app rather than
    // a URL.
    const auto* page = std::get_if<std::string>(&window.url.target);
    ASSERT_NE(page, nullptr) << "the start page is an external address";
    EXPECT_EQ(*page, "index.html");
}

TEST(ApplicationContext, Addresses) {
    const shell::Context context = built_context();
    const shell::BuildSection& build = context.config.build;

    ASSERT_TRUE(build.dev_url.has_value());
    // serialize gives the parser's normalized form, with the trailing slash after the host.
    EXPECT_EQ(build.dev_url->serialize(), "http://localhost:3000/");
    EXPECT_EQ(build.dev_url->scheme(), "http");
    EXPECT_EQ(build.dev_url->port(), std::optional<std::uint16_t>(3000));

    ASSERT_TRUE(build.frontend_dist.has_value());
    const auto* home = std::get_if<platform::Url>(&build.frontend_dist->value);
    ASSERT_NE(home, nullptr) << "the front-end address is not a URL";
    auto expected = platform::Url::parse(kTestHome);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(*home, *expected);
    // Beyond equality with a freshly parsed URL, the serialized text must equal the constant
    // exactly, trailing slash included.
    EXPECT_EQ(home->serialize(), kTestHome);
}

TEST(ApplicationContext, PackagingIconsInOrder) {
    const shell::Context context = built_context();
    // std::vector equality compares element by element, so the same icons in another order fail.
    const std::vector<std::string> expected = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                               "icons/icon.icns", "icons/icon.ico"};
    EXPECT_EQ(context.config.bundle.icons, expected);
}

TEST(ApplicationContext, UpdaterSectionExactly) {
    const shell::Context context = built_context();
    const std::string key = fixture_public_key();
    ASSERT_FALSE(key.empty()) << "fixture public key missing";

    auto it = context.config.plugins.find("updater");
    ASSERT_NE(it, context.config.plugins.end());
    // Key order matters to readers of the serialized configuration, so compare the text.
    const std::string expected = std::string(R"({"endpoints":[")") + std::string(kTestUpdateEndpoint) +
                                 R"("],"pubkey":")" + key +
                                 R"(","requireSignedVersion":true,"windows":{"installMode":"passive"}})";
    // The whole section is compared as one compact string, so any extra field, reordered key or
    // changed value fails the test.
    EXPECT_EQ(it->second.dump(), expected);
}

// The built-in key is the base64 of a two-line public-key file: a comment line and the key line,
// itself base64 of the "Ed" algorithm tag, an 8-byte key id and a 32-byte key.
TEST(ApplicationContext, UpdaterPublicKeyShape) {
    const shell::Context context = built_context();
    auto it = context.config.plugins.find("updater");
    ASSERT_NE(it, context.config.plugins.end());
    ASSERT_TRUE(it->second.contains("pubkey"));
    ASSERT_TRUE(it->second["pubkey"].is_string());
    const std::string pubkey = it->second["pubkey"].get<std::string>();

    // The key is decoded twice: first into the two-line file, then its second line into the raw
    // key bytes.
    auto file = decode_base64(pubkey);
    ASSERT_TRUE(file.has_value()) << "pubkey is not base64: " << pubkey;
    // 114 bytes are two 56-character lines, with '\n' at offsets 56 and 113.
    ASSERT_EQ(file->size(), 114u);
    ASSERT_EQ((*file)[56], '\n');
    ASSERT_EQ((*file)[113], '\n');
    const std::string first = file->substr(0, 56);
    const std::string second = file->substr(57, 56);
    EXPECT_EQ(first.find('\n'), std::string::npos);
    EXPECT_TRUE(first.starts_with("untrusted comment: ")) << first;
    EXPECT_EQ(second.find('\n'), std::string::npos);

    auto key = decode_base64(second);
    ASSERT_TRUE(key.has_value()) << "key line is not base64: " << second;
    ASSERT_EQ(key->size(), 42u);
    EXPECT_EQ(key->substr(0, 2), "Ed");
}

TEST(ApplicationContext, PackageInfo) {
    const shell::Context context = built_context();
    const shell::PackageInfo& info = context.package_info;
    EXPECT_EQ(info.name, "Quorvelane");
    // Each version part is checked separately, and the pre-release and build parts must be empty
    // so that to_string gives exactly "0.1.4".
    EXPECT_EQ(info.version.major, 0u);
    EXPECT_EQ(info.version.minor, 1u);
    EXPECT_EQ(info.version.patch, 4u);
    EXPECT_TRUE(info.version.pre.empty());
    EXPECT_TRUE(info.version.build.empty());
    EXPECT_EQ(info.version.to_string(), "0.1.4");
    // Authors and description are expected as empty strings.
    EXPECT_EQ(info.authors, "");
    EXPECT_EQ(info.description, "");
    EXPECT_EQ(info.crate_name, "quorvelane-desktop");
}

TEST(ApplicationContext, EmptyAssetTableIsTakenOver) {
    shell::EmbeddedAssets* given = nullptr;
    const shell::Context context = built_context(&given);
    ASSERT_NE(context.assets, nullptr);
    EXPECT_EQ(context.assets.get(), given);

    // No path finds anything, whether relative, absolute, empty or root, because the table handed
    // in was empty and the builder added none of these entries.
    for (std::string_view path : {"index.html", "/index.html", "", "/", "favicon.ico", "assets/app.js"})
        EXPECT_FALSE(context.assets->get(path).has_value()) << path;
    // The CSP hash lists are empty too, for the whole app and for any page, the empty page name
    // included.
    EXPECT_TRUE(context.assets->global_csp_hashes().empty());
    EXPECT_TRUE(context.assets->page_csp_hashes("index.html").empty());
    EXPECT_TRUE(context.assets->page_csp_hashes("").empty());
}

TEST(ApplicationContext, NoIconsNoServiceScripts) {
    const shell::Context context = built_context();
    EXPECT_FALSE(context.app_icon.has_value());
    EXPECT_FALSE(context.tray_icon.has_value());
    EXPECT_TRUE(context.service_scripts.empty());
}

TEST(ApplicationContext, PermissionData) {
    const shell::Context context = built_context();
    // Absence of the app's manifest is fatal here because the loop below dereferences it.
    auto app = context.permissions.manifests.find(shell::kAppManifestKey);
    ASSERT_NE(app, context.permissions.manifests.end());
    // The count is checked apart from the loop, so permissions beyond the allow/deny pairs also
    // fail.
    EXPECT_EQ(app->second.permissions.size(), 16u);
    for (std::string_view command : quorvelane_desktop::config::kDesktopCommands) {
        // Permission names use hyphens where command names use underscores, e.g. a command
        // desktop_notify needs allow-desktop-notify and deny-desktop-notify.
        std::string id(command);
        for (char& c : id)
            if (c == '_') c = '-';
        EXPECT_TRUE(app->second.permissions.contains("allow-" + id)) << id;
        EXPECT_TRUE(app->second.permissions.contains("deny-" + id)) << id;
    }
}

// The grants are derived from this build's production origin and the development address, not
// from some other address.
TEST(ApplicationContext, GrantsFollowTheCompiledOrigins) {
    const shell::Context context = built_context();
    const shell::AccessGrants& grants = context.permissions.grants;
    // Builds a remote call origin from URL text. A parse failure is recorded and an empty URL is
    // used, so the lambda still returns a value.
    auto remote = [](std::string_view text) {
        auto url = platform::Url::parse(text);
        EXPECT_TRUE(url.has_value()) << text;
        return shell::CallOrigin::remote(url ? *url : platform::Url{});
    };
    // The production origin is granted with any path under it.
    EXPECT_TRUE(shell::resolve_access(grants, "desktop_notify", "main", "main",
                                      remote("http://127.0.0.1:47613/chat/1")).has_value());
    EXPECT_TRUE(shell::resolve_access(grants, "desktop_notify", "main", "main",
                                      remote("http://localhost:3000/")).has_value());
    // An unrelated host is refused. So is the home host on the update port 47614: the port is part
    // of the origin.
    EXPECT_FALSE(shell::resolve_access(grants, "desktop_notify", "main", "main",
                                       remote("https://app.quorvelane.example/")).has_value());
    EXPECT_FALSE(shell::resolve_access(grants, "desktop_notify", "main", "main",
                                       remote("http://127.0.0.1:47614/")).has_value());
}

// --- build_context_on_thread ----------------------------------------------------------------

std::atomic<std::size_t> g_builder_stack_size{0};
std::atomic<bool> g_builder_ran_elsewhere{false};
// -1 marks that the builder never ran, since pthread_getattr_np returns 0 on success. The three
// values are atomic because the builder writes them on another thread.
std::atomic<int> g_builder_attr_error{-1};
// Set by the test before build_context_on_thread is called, so the builder can compare its own
// thread against it.
pthread_t g_caller_thread;

shell::Result<shell::Context> measuring_builder() {
    g_builder_ran_elsewhere = !pthread_equal(pthread_self(), g_caller_thread);
    pthread_attr_t attr;
    // pthread_getattr_np is a glibc extension that reports the calling thread's actual attributes,
    // stack size included. The attribute object is destroyed only when this call succeeded.
    int error = pthread_getattr_np(pthread_self(), &attr);
    g_builder_attr_error = error;
    if (error == 0) {
        std::size_t size = 0;
        // The stack size stays 0 if reading it fails, so the size expectation fails rather than
        // passing on a value from an earlier run.
        if (pthread_attr_getstacksize(&attr, &size) == 0) g_builder_stack_size = size;
        pthread_attr_destroy(&attr);
    }
    shell::Context context;
    // Marker values let the test see that this exact context came back through the thread.
    context.config.identifier = "built-by-the-measuring-builder";
    context.service_scripts = {"marker"};
    return context;
}

TEST(BuildContextOnThread, RunsOnAnotherThreadWithLargeStackAndReturnsTheResult) {
    // Globals are reset before each run so values left by an earlier run cannot satisfy the
    // expectations.
    g_caller_thread = pthread_self();
    g_builder_stack_size = 0;
    g_builder_ran_elsewhere = false;
    g_builder_attr_error = -1;

    shell::Context context = quorvelane_desktop::main::build_context_on_thread(measuring_builder);

    EXPECT_TRUE(g_builder_ran_elsewhere);
    ASSERT_EQ(g_builder_attr_error, 0);
    // The builder's stack must be at least 8 * 1024 * 1024 = 8388608 bytes.
    EXPECT_GE(g_builder_stack_size.load(), std::size_t{8} * 1024 * 1024);
    EXPECT_EQ(context.config.identifier, "built-by-the-measuring-builder");
    EXPECT_EQ(context.service_scripts, std::vector<std::string>{"marker"});
}

TEST(BuildContextOnThread, ReturnsTheCompiledContext) {
    // The real builder is used here, showing that a successful Result from
    // build_application_context is unwrapped and returned.
    shell::Context context = quorvelane_desktop::main::build_context_on_thread(
        [] { return build_application_context(build_values(), std::make_unique<shell::EmbeddedAssets>()); });
    EXPECT_EQ(context.config.identifier, "app.quorvelane.desktop");
    EXPECT_EQ(context.config.app.windows.size(), 1u);
}

TEST(BuildContextOnThreadDeathTest, FailedBuildStopsWith101AndItsReason) {
    // The threadsafe style re-executes the test binary for the death test instead of forking a
    // process that already holds threads, which suits a function that starts one itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must exit with code 101, and its stderr must match the failure reason.
    EXPECT_EXIT(quorvelane_desktop::main::build_context_on_thread(
                    []() -> shell::Result<shell::Context> { return shell::fail("boom-reason-7"); }),
                ::testing::ExitedWithCode(101), "boom-reason-7");
}

} // namespace
