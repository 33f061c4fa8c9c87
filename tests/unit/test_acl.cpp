// The access check of the command bridge and the program's compiled permission data.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.hpp"
#include "platform/base/url.hpp"
#include "shell/acl/acl.hpp"
#include "shell/acl/capabilities.hpp"
#include "shell/acl/glob.hpp"
#include "shell/acl/url_pattern.hpp"

namespace {

using namespace shell;
using quorvelane_desktop::config::build_permission_data;

constexpr std::string_view kProduction = "https://app.quorvelane.example";
constexpr std::string_view kDev = "http://localhost:3000";
constexpr std::string_view kFrontend = "https://app.quorvelane.example/";
// The only plugin command granted. It splits at its first bar into service "dialog" and command
// "message", which is why describe renders its admission as "plugin dialog message".
constexpr std::string_view kMessage = "plugin:dialog|message";

// AllowedMapHasExactlyTheNineCommandsWithTheirContexts sorts this list before comparing it with
// the map keys, so the order here does not matter. The loops over it expect one verdict for all
// nine names, with admitted_as picking the route for each.
const std::vector<std::string> kGrantedCommands = {
    "desktop_autostart",      "desktop_notification_permission", "desktop_notify",
    "desktop_request_notification_permission", "desktop_set_autostart", "desktop_update_check",
    "desktop_update_install", "desktop_update_status",           std::string(kMessage),
};

// When parsing fails, this records a non-fatal failure and returns about:blank, so the test keeps
// running with a page that classifies as remote and matches no grant. That fallback assumes
// about:blank itself parses.
platform::Url url(std::string_view text) {
    auto parsed = platform::Url::parse(text);
    if (!parsed) {
        ADD_FAILURE() << "test URL does not parse: " << text;
        return *platform::Url::parse("about:blank");
    }
    return *parsed;
}

// Only the app address is set, so only pages on the front-end origin classify as local. The
// embedded host and the scheme protocol list stay empty, and the last test shows that default
// rules make nothing local.
LocalOriginRules frontend_rules() {
    LocalOriginRules rules;
    rules.app_address = url(kFrontend);
    return rules;
}

// Turns the decision variant into text so tests can compare plain strings. It checks Refuse, then
// ToAppDispatcher, and otherwise takes ToPluginService; std::get would throw bad_variant_access if
// the variant held anything else.
std::string describe(const AccessDecision& decision) {
    if (const auto* refuse = std::get_if<Refuse>(&decision)) return "refused: " + refuse->message;
    if (std::holds_alternative<ToAppDispatcher>(decision)) return "app";
    const auto& plugin = std::get<ToPluginService>(decision);
    return "plugin " + plugin.service + " " + plugin.command;
}

// Gives the expected admission for a granted name: the dialog message goes to the plugin service
// and every other granted name goes to the app dispatcher.
std::string admitted_as(std::string_view command) {
    if (command == kMessage) return "plugin dialog message";
    return "app";
}

// The refusal text quotes the command exactly as it was sent, including case, spaces and an
// embedded NUL. For example, "plugin:dialog" gives "refused: Command plugin:dialog not allowed by
// ACL".
std::string refused(std::string_view command) {
    return "refused: Command " + std::string(command) + " not allowed by ACL";
}

class AclTest : public ::testing::Test {
protected:
    // Rebuilds the permission data before every test. The ASSERT stops the test when building
    // fails, so test bodies always see fully built data, and a test that edits grants works on a
    // copy.
    void SetUp() override {
        auto built = build_permission_data(kProduction, kDev);
        ASSERT_TRUE(built.has_value()) << built.error();
        data = std::move(*built);
    }

    // The call as the bridge makes it: the page URL classified against the front-end address.
    std::string call(const AccessGrants& grants, std::string_view command, std::string_view window,
                     std::string_view page) const {
        // The window label is passed as both the window and the web view label, so these calls
        // cannot tell window grants from web-view grants. WebviewLabelDoesNotStandInForTheWindow
        // calls decide directly to separate the two.
        const CallOrigin origin = classify_call_origin(url(page), frontend_rules());
        return describe(decide(grants, command, window, window, origin));
    }
    // Uses the compiled grants. DroppingTwoOfTheThreeMessageRepetitionsChangesNothing compares its
    // reduced grants against this overload, which serves as the reference verdict.
    std::string call(std::string_view command, std::string_view window, std::string_view page) const {
        return call(data.grants, command, window, page);
    }

    PermissionData data;
};

// ---------------------------------------------------------------------------------------------
// Decisions as the page meets them

TEST_F(AclTest, GrantedCommandsFromMainOnOwnAndWebOrigins) {
    // One origin of each kind: local, remote on production and remote on the development server.
    // The paths, queries and fragments show that only the origin takes part in matching.
    const CallOrigin local = CallOrigin::local();
    const CallOrigin on_production = CallOrigin::remote(url("https://app.quorvelane.example/rooms/7?x=1#m"));
    const CallOrigin on_dev = CallOrigin::remote(url("http://localhost:3000/chat"));
    for (const std::string& command : kGrantedCommands) {
        SCOPED_TRACE(command);
        // The front end itself calls as local; the development server is remote and matched by D.
        EXPECT_EQ(call(command, "main", "https://app.quorvelane.example/"), admitted_as(command));
        EXPECT_EQ(call(command, "main", "https://app.quorvelane.example/rooms/7?q#frag"), admitted_as(command));
        EXPECT_EQ(call(command, "main", "http://localhost:3000/"), admitted_as(command));
        // The upper-case host still matches the development pattern, because host comparison
        // ignores case.
        EXPECT_EQ(call(command, "main", "http://LOCALHOST:3000/a/b?c#d"), admitted_as(command));
        // Each context admits on its own, and only through grants of that context.
        for (const CallOrigin* origin : {&local, &on_production, &on_dev}) {
            // resolve_access returns the grants that admit the call. Each one must come from the
            // caller's own kind of context, so a local grant never admits a remote page, and a
            // remote grant never admits the local front end.
            auto grants = resolve_access(data.grants, command, "main", "main", *origin);
            ASSERT_TRUE(grants.has_value());
            for (const Grant* grant : *grants) {
                EXPECT_EQ(grant->context.is_local(), origin->is_local());
                EXPECT_TRUE(grant->context.matches(*origin));
            }
        }
    }
}

// Window labels must match exactly. Case changes, prefixes, longer names, a leading space and the
// empty label are all refused, both on the local front end and on the remote development page.
TEST_F(AclTest, OtherWindowsAreRefused) {
    for (const std::string& command : kGrantedCommands)
        for (std::string_view window : {"Main", "main2", "other", "", " main", "mai", "MAIN"}) {
            SCOPED_TRACE(command + " from window \"" + std::string(window) + "\"");
            EXPECT_EQ(call(command, window, kFrontend), refused(command));
            EXPECT_EQ(call(command, window, "http://localhost:3000/"), refused(command));
        }
}

// Each page misses both the local app origin and the two remote patterns by exactly one part:
// scheme, port, subdomain, a longer host, another loopback name, or an opaque or non-web scheme.
// The dialog message is refused there too.
TEST_F(AclTest, ThirdOriginsAreRefusedMessageDialogIncluded) {
    const std::vector<std::string_view> pages = {
        "https://evil.example/",
        "http://app.quorvelane.example/",          // production host over http
        "https://app.quorvelane.example:8443/",    // production host on another port
        "https://sub.app.quorvelane.example/",
        "https://app.quorvelane.example.evil.example/",
        "http://localhost:3001/",                  // development host on another port
        "https://localhost:3000/",
        "http://127.0.0.1:3000/",
        "http://localhost/",
        "data:text/html,<script>alert(1)</script>", // opaque origin
        "about:blank",
        "file:///home/user/index.html",
    };
    for (const std::string& command : kGrantedCommands)
        for (std::string_view page : pages) {
            SCOPED_TRACE(command + " on " + std::string(page));
            EXPECT_EQ(call(command, "main", page), refused(command));
        }
}

// Near misses of granted names. Lookup is exact, so none of them is admitted, and each refusal
// quotes the name unchanged.
TEST_F(AclTest, UngrantedNamesAreRefusedWithTheNameAsSent) {
    const std::vector<std::string> names = {
        "Desktop_notify",
        "DESKTOP_NOTIFY",
        "desktop-notify",
        "desktop_notify ",
        " desktop_notify",
        std::string("desktop_notify\0", 15),
        "notify",
        "desktop_update",
        "",
        "plugin:dialog",
        "plugin:dialog|",
        "plugin:dialog|open",
        "plugin:dialog|save",
        "plugin:dialog|ask",
        "plugin:dialog|confirm",
        "plugin:dialog|Message",
        "plugin:Dialog|message",
        "plugin:dialog|message ",
        "plugin:dialog|message|x",
        "plugin:updater|check",
        "plugin:|message",
        "dialog|message",
        "plugin:desktop_notify",
        "plugin:__app-acl__|desktop_notify",
    };
    for (const std::string& name : names)
        for (std::string_view page : {kFrontend, std::string_view("http://localhost:3000/")}) {
            SCOPED_TRACE("\"" + name + "\" on " + std::string(page));
            EXPECT_EQ(call(name, "main", page), refused(name));
        }
    // A bare "plugin:dialog" splits into service "dialog" with an empty command, yet the refusal
    // still quotes the whole name as sent.
    EXPECT_EQ(call("plugin:dialog", "main", kFrontend), "refused: Command plugin:dialog not allowed by ACL");
}

TEST_F(AclTest, WebviewLabelDoesNotStandInForTheWindow) {
    // The grants name windows only, so a web view labelled "main" in another window gets nothing.
    const auto decision = decide(data.grants, "desktop_notify", "other", "main", CallOrigin::local());
    EXPECT_EQ(describe(decision), refused("desktop_notify"));
}

// The message command has nine grants: the local, production and development triple, three times
// over. Each pass keeps one block of three at offset 3*keep (keep 1 keeps entries 3 to 5). Every
// verdict must then equal the verdict from the full data, which shows the extra blocks add
// nothing.
TEST_F(AclTest, DroppingTwoOfTheThreeMessageRepetitionsChangesNothing) {
    const std::vector<std::string_view> pages = {
        kFrontend, "http://localhost:3000/x", "https://evil.example/", "http://localhost:3001/"};
    const std::vector<std::string_view> windows = {"main", "Main", "other"};
    std::vector<std::string> commands = kGrantedCommands;
    // An ungranted plugin command, added so that refusals are compared as well as admissions.
    commands.push_back("plugin:dialog|open");

    // at throws if the key is missing, and the size check guarantees that every slice below stays
    // inside the list.
    ASSERT_EQ(data.grants.allowed.at(std::string(kMessage)).size(), 9u);
    for (std::size_t keep = 0; keep < 3; ++keep) {
        AccessGrants reduced = data.grants;
        auto& list = reduced.allowed.at(std::string(kMessage));
        list = std::vector<Grant>(list.begin() + 3 * keep, list.begin() + 3 * keep + 3);
        // Each kept repetition still carries a remote grant for the production pattern.
        const CallOrigin on_production = CallOrigin::remote(url("https://app.quorvelane.example/"));
        EXPECT_EQ(describe(decide(reduced, kMessage, "main", "main", on_production)), "plugin dialog message");
        for (const std::string& command : commands)
            for (std::string_view page : pages)
                for (std::string_view window : windows) {
                    SCOPED_TRACE(command + " " + std::string(window) + " " + std::string(page) +
                                 " keeping repetition " + std::to_string(keep));
                    EXPECT_EQ(call(reduced, command, window, page), call(command, window, page));
                }
    }
}

// ---------------------------------------------------------------------------------------------
// The compiled data

TEST_F(AclTest, AllowedMapHasExactlyTheNineCommandsWithTheirContexts) {
    // Comparing the keys in iteration order with a sorted list expects the allowed map to iterate
    // in sorted key order.
    std::vector<std::string> keys;
    for (const auto& [name, grants] : data.grants.allowed) keys.push_back(name);
    std::vector<std::string> expected = kGrantedCommands;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);

    // remote_pattern() is dereferenced only for a remote context. source() gives the pattern text
    // as the builder wrote it.
    auto context_of = [](const Grant& g) {
        return g.context.is_local() ? std::string("local") : g.context.remote_pattern()->source();
    };
    // The order in which the builder emits contexts for every command: local first, then
    // production, then development.
    const std::vector<std::string> triple = {"local", "https://app.quorvelane.example/*",
                                             "http://localhost:3000/*"};
    for (const auto& [name, grants] : data.grants.allowed) {
        SCOPED_TRACE(name);
        std::vector<std::string> contexts;
        for (const Grant& g : grants) {
            contexts.push_back(context_of(g));
            ASSERT_EQ(g.windows.size(), 1u);
            EXPECT_EQ(g.windows[0].source(), "main");
            EXPECT_TRUE(g.webviews.empty());
            EXPECT_FALSE(g.scope_id.has_value());
        }
        std::vector<std::string> expected_contexts = triple;
        if (name == kMessage)
            for (int i = 0; i < 2; ++i) expected_contexts.insert(expected_contexts.end(), triple.begin(), triple.end());
        EXPECT_EQ(contexts, expected_contexts);
    }
    // No denials are compiled. app_commands_checked being true means app commands must find a
    // grant; with it false, any local app command passes, as
    // AppCommandsGoUncheckedOnlyLocallyWithoutAnAppManifest shows.
    EXPECT_TRUE(data.grants.denied.empty());
    EXPECT_TRUE(data.grants.app_commands_checked);
    EXPECT_TRUE(data.grants.scopes.empty());
    EXPECT_TRUE(data.grants.component_scopes.empty());
}

// Each of the eight app commands has an allow- and a deny- permission, giving 8 × 2 = 16. Each
// suffix is the command name with its underscores turned into hyphens.
TEST_F(AclTest, AppManifestHasTheSixteenPermissions) {
    struct Row {
        std::string_view suffix;
        std::string_view command;
    };
    const Row rows[] = {
        {"desktop-autostart", "desktop_autostart"},
        {"desktop-notification-permission", "desktop_notification_permission"},
        {"desktop-notify", "desktop_notify"},
        {"desktop-request-notification-permission", "desktop_request_notification_permission"},
        {"desktop-set-autostart", "desktop_set_autostart"},
        {"desktop-update-check", "desktop_update_check"},
        {"desktop-update-install", "desktop_update_install"},
        {"desktop-update-status", "desktop_update_status"},
    };
    // kAppManifestKey is the manifest that unprefixed permission names such as
    // "allow-desktop-notify" resolve against.
    const auto it = data.manifests.find(kAppManifestKey);
    ASSERT_NE(it, data.manifests.end());
    const PermissionManifest& app = it->second;
    EXPECT_FALSE(app.default_set.has_value());
    EXPECT_TRUE(app.permission_sets.empty());
    EXPECT_EQ(app.permissions.size(), 16u);
    for (const Row& row : rows) {
        const std::string command(row.command);
        const auto allow = app.permissions.find("allow-" + std::string(row.suffix));
        const auto deny = app.permissions.find("deny-" + std::string(row.suffix));
        ASSERT_NE(allow, app.permissions.end()) << row.suffix;
        ASSERT_NE(deny, app.permissions.end()) << row.suffix;
        // Each permission's identifier must equal its key in the map.
        EXPECT_EQ(allow->second.identifier, allow->first);
        EXPECT_EQ(allow->second.commands_allowed, std::vector<std::string>{command});
        EXPECT_TRUE(allow->second.commands_denied.empty());
        EXPECT_EQ(deny->second.commands_denied, std::vector<std::string>{command});
        EXPECT_TRUE(deny->second.commands_allowed.empty());
        for (const Permission* p : {&allow->second, &deny->second}) {
            EXPECT_FALSE(p->description.has_value());
            EXPECT_FALSE(p->scope.has_value());
            EXPECT_FALSE(p->platforms.has_value());
        }
    }
}

// The core manifest has an empty default set and no permissions of its own.
TEST_F(AclTest, ShellManifestsOfferOnlyWhatTheShellHas) {
    ASSERT_TRUE(data.manifests.contains("core"));
    const PermissionManifest& core = data.manifests.at("core");
    ASSERT_TRUE(core.default_set.has_value());
    EXPECT_EQ(core.default_set->identifier, "default");
    EXPECT_TRUE(core.default_set->permissions.empty());
    EXPECT_TRUE(core.permissions.empty());

    ASSERT_TRUE(data.manifests.contains("dialog"));
    const PermissionManifest& dialog = data.manifests.at("dialog");
    ASSERT_TRUE(dialog.default_set.has_value());
    EXPECT_EQ(dialog.default_set->identifier, "default");
    std::vector<std::string> allowing_message;
    // Collects every permission whose allowed list is exactly {"message"}. allow-ask and
    // allow-confirm both reach the shell's message command, while the names "plugin:dialog|ask"
    // and "plugin:dialog|confirm" themselves stay refused.
    for (const auto& [id, p] : dialog.permissions)
        if (p.commands_allowed == std::vector<std::string>{"message"}) allowing_message.push_back(id);
    EXPECT_EQ(allowing_message, (std::vector<std::string>{"allow-ask", "allow-confirm", "allow-message"}));
    // The file dialogs exist as permissions, but no grant names them.
    EXPECT_TRUE(dialog.permissions.contains("allow-open"));
    EXPECT_TRUE(dialog.permissions.contains("allow-save"));
    EXPECT_FALSE(data.grants.allowed.contains("plugin:dialog|open"));
    EXPECT_FALSE(data.grants.allowed.contains("plugin:dialog|save"));
}

TEST_F(AclTest, DenyPermissionsTakeEffectOnlyWhenGranted) {
    // Granted alongside the allow, a deny wins, whatever window it names; so its absence from the
    // compiled grants is what keeps the commands callable.
    Capability allow{.identifier = "allow", .windows = {"main"}, .permissions = {"allow-desktop-notify"}};
    Capability deny{.identifier = "deny", .windows = {"elsewhere"}, .permissions = {"deny-desktop-notify"}};
    const std::vector<Capability> caps = {allow, deny};
    // The two capabilities are resolved on their own, outside the compiled data, to show what
    // granting the deny would do.
    auto grants = resolve_capabilities(data.manifests, caps);
    ASSERT_TRUE(grants.has_value()) << grants.error();
    // The deny names the window "elsewhere", yet it still refuses a call from main, because
    // denials are matched on origin alone.
    EXPECT_EQ(describe(decide(*grants, "desktop_notify", "main", "main", CallOrigin::local())),
              refused("desktop_notify"));
    // The same command passes under the compiled data, where no deny was granted.
    EXPECT_EQ(call("desktop_notify", "main", kFrontend), "app");
}

// ---------------------------------------------------------------------------------------------
// The check itself, on small hand-made grants

TEST(AccessCheck, DenialMatchesOnOriginOnly) {
    // A hand-built app manifest, so that the unprefixed names "allow-x" and "deny-x" resolve.
    ManifestMap manifests;
    manifests[std::string(kAppManifestKey)].permissions = {
        {"allow-x", Permission{.identifier = "allow-x", .commands_allowed = {"x"}}},
        {"deny-x", Permission{.identifier = "deny-x", .commands_denied = {"x"}}},
    };
    // Capability a sets no local flag and still admits local calls, so local is on by default; d
    // is remote-only and names a different window.
    const std::vector<Capability> caps = {
        {.identifier = "a", .windows = {"main"}, .remote_urls = {"http://localhost:3000/*"},
         .permissions = {"allow-x"}},
        {.identifier = "d", .windows = {"elsewhere"}, .local = false, .remote_urls = {"http://localhost:3000/*"},
         .permissions = {"deny-x"}},
    };
    auto grants = resolve_capabilities(manifests, caps);
    ASSERT_TRUE(grants.has_value()) << grants.error();
    // The local call passes because the deny covers only the remote origin. The remote call is
    // refused even though the deny's window differs from main.
    EXPECT_EQ(describe(decide(*grants, "x", "main", "main", CallOrigin::local())), "app");
    EXPECT_EQ(describe(decide(*grants, "x", "main", "main", CallOrigin::remote(url("http://localhost:3000/")))),
              refused("x"));
}

// This capability lists web-view patterns only, so decide matches the web view label against
// "panel-*" and ignores the window label.
TEST(AccessCheck, WebviewPatternsAdmitByWebviewLabel) {
    ManifestMap manifests;
    manifests[std::string(kAppManifestKey)].permissions = {
        {"allow-x", Permission{.identifier = "allow-x", .commands_allowed = {"x"}}}};
    const std::vector<Capability> caps = {
        {.identifier = "panel", .webviews = {"panel-*"}, .permissions = {"allow-x"}}};
    auto grants = resolve_capabilities(manifests, caps);
    ASSERT_TRUE(grants.has_value()) << grants.error();
    // Window "main" with web view "panel-1" is admitted; swapping the two labels is refused.
    EXPECT_EQ(describe(decide(*grants, "x", "main", "panel-1", CallOrigin::local())), "app");
    EXPECT_EQ(describe(decide(*grants, "x", "panel-1", "main", CallOrigin::local())), refused("x"));
}

// With no app manifest, app_commands_checked is false. Local calls to any non-plugin name then
// pass whatever the window, remote calls are refused, and plugin commands still need a grant.
TEST(AccessCheck, AppCommandsGoUncheckedOnlyLocallyWithoutAnAppManifest) {
    ManifestMap manifests;
    manifests["dialog"].permissions = {
        {"allow-message", Permission{.identifier = "allow-message", .commands_allowed = {"message"}}}};
    const std::vector<Capability> caps = {
        {.identifier = "c", .windows = {"main"}, .permissions = {"dialog:allow-message"}}};
    auto grants = resolve_capabilities(manifests, caps);
    ASSERT_TRUE(grants.has_value()) << grants.error();
    EXPECT_FALSE(grants->app_commands_checked);
    const CallOrigin remote = CallOrigin::remote(url("https://example.com/"));
    EXPECT_EQ(describe(decide(*grants, "anything", "other", "other", CallOrigin::local())), "app");
    EXPECT_EQ(describe(decide(*grants, "anything", "main", "main", remote)), refused("anything"));
    EXPECT_EQ(describe(decide(*grants, "plugin:x|y", "main", "main", CallOrigin::local())), refused("plugin:x|y"));
    EXPECT_EQ(describe(decide(*grants, "plugin:dialog|message", "main", "main", CallOrigin::local())),
              "plugin dialog message");
}

// Naming "svc:default" expands the default set, including the nested set "inner" by its name.
// Granted plugin commands are keyed as "plugin:svc|a".
TEST(AccessCheck, SetsExpandAndForeignPlatformPermissionsGrantNothing) {
    ManifestMap manifests;
    auto& svc = manifests["svc"];
    svc.permissions = {
        {"allow-a", Permission{.identifier = "allow-a", .commands_allowed = {"a"}}},
        {"allow-b", Permission{.identifier = "allow-b", .commands_allowed = {"b"}}},
        {"allow-w", Permission{.identifier = "allow-w", .commands_allowed = {"w"},
                               .platforms = std::vector{TargetPlatform::Windows}}},
    };
    // The PermissionSet fields in order are identifier, description and member names.
    svc.permission_sets = {{"inner", PermissionSet{"inner", "", {"allow-b"}}}};
    svc.default_set = PermissionSet{"default", "", {"allow-a", "inner", "allow-w"}};
    const std::vector<Capability> caps = {{.identifier = "c", .windows = {"main"}, .permissions = {"svc:default"}}};
    auto grants = resolve_capabilities(manifests, caps);
    ASSERT_TRUE(grants.has_value()) << grants.error();
    EXPECT_TRUE(grants->allowed.contains("plugin:svc|a"));
    EXPECT_TRUE(grants->allowed.contains("plugin:svc|b"));
    // The test expects allow-w, limited to Windows, to add no grant, which treats Windows as a
    // foreign platform wherever these tests run.
    EXPECT_FALSE(grants->allowed.contains("plugin:svc|w"));
}

TEST(AccessCheck, ResolvingBadSourcesFails) {
    ManifestMap manifests;
    auto& svc = manifests["svc"];
    svc.permissions = {{"allow-a", Permission{.identifier = "allow-a", .commands_allowed = {"a"}}}};
    // The set names itself through "svc:loop", and resolution must report this rather than expand
    // it.
    svc.permission_sets = {{"loop", PermissionSet{"loop", "", {"allow-a", "svc:loop"}}}};
    struct Case {
        Capability capability;
        std::string_view error_part;
    };
    // A name without a prefix fails here because there is no app manifest. "no window" is a
    // capability with neither windows nor web views, and "no context" is local set to false with
    // no remote URLs.
    const Case cases[] = {
        {{.identifier = "c", .windows = {"main"}, .permissions = {"svc:allow-nope"}}, "unknown permission"},
        {{.identifier = "c", .windows = {"main"}, .permissions = {"nope:allow-a"}}, "unknown manifest"},
        {{.identifier = "c", .windows = {"main"}, .permissions = {"allow-a"}}, "unknown manifest"},
        {{.identifier = "c", .windows = {"main"}, .permissions = {"svc:loop"}}, "contains itself"},
        {{.identifier = "c", .windows = {"[main"}, .permissions = {"svc:allow-a"}}, "invalid glob"},
        {{.identifier = "c", .windows = {"main"}, .remote_urls = {"https://x.example/(\\d+)"},
          .permissions = {"svc:allow-a"}},
         "invalid URL pattern"},
        {{.identifier = "c", .permissions = {"svc:allow-a"}}, "no window"},
        {{.identifier = "c", .windows = {"main"}, .local = false, .permissions = {"svc:allow-a"}}, "no context"},
    };
    for (const Case& c : cases) {
        const std::vector<Capability> caps = {c.capability};
        auto grants = resolve_capabilities(manifests, caps);
        ASSERT_FALSE(grants.has_value()) << c.error_part;
        // Only a fragment of each error is checked, so the wording around it can change.
        EXPECT_NE(grants.error().find(c.error_part), std::string::npos) << grants.error();
    }
}

// The split happens at the first bar only, so later bars stay in the command. A name with no bar
// gives an empty command, and the "plugin:" prefix is case-sensitive.
TEST(AccessCheck, PluginNamesSplitAtTheFirstBar) {
    struct Case {
        std::string_view name;
        bool plugin;
        std::string_view service;
        std::string_view command;
    };
    const Case cases[] = {
        {"plugin:dialog|message", true, "dialog", "message"},
        {"plugin:dialog", true, "dialog", ""},
        {"plugin:a|b|c", true, "a", "b|c"},
        {"plugin:", true, "", ""},
        {"plugin:|x", true, "", "x"},
        {"desktop_notify", false, "", ""},
        {"Plugin:dialog|message", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        auto split = split_plugin_command(c.name);
        ASSERT_EQ(split.has_value(), c.plugin);
        if (!split) continue;
        EXPECT_EQ(split->service, c.service);
        EXPECT_EQ(split->command, c.command);
    }
    // The not-found texts follow their own forms, which differ from the ACL refusal text.
    EXPECT_EQ(command_not_found_text("desktop_x"), "Command desktop_x not found");
    EXPECT_EQ(plugin_not_found_text("dialog"), "plugin dialog not found");
}

TEST(PermissionDataBuild, BuilderUsesOriginsAndRejectsNonWebAddresses) {
    // The builder keeps only each address's origin, so "/ignored/path" is dropped and the
    // development address's trailing slash makes no difference. grants[0] is the local grant.
    auto built = build_permission_data("https://app.quorvelane.example/ignored/path", "http://localhost:3000/");
    ASSERT_TRUE(built.has_value()) << built.error();
    const auto& grants = built->grants.allowed.at("desktop_notify");
    ASSERT_EQ(grants.size(), 3u);
    EXPECT_EQ(grants[1].context.remote_pattern()->source(), "https://app.quorvelane.example/*");
    EXPECT_EQ(grants[2].context.remote_pattern()->source(), "http://localhost:3000/*");

    // Each pair has one bad address: text that does not parse, an empty string, a data: URL or a
    // file: URL. Any one of them makes the whole build fail.
    const std::pair<std::string_view, std::string_view> bad[] = {
        {"not a url", kDev}, {kProduction, ""}, {"data:text/html,x", kDev}, {kProduction, "file:///srv/app"}};
    for (const auto& [production, dev] : bad) {
        auto failed = build_permission_data(production, dev);
        EXPECT_FALSE(failed.has_value()) << production << " / " << dev;
    }
}

// ---------------------------------------------------------------------------------------------
// URL patterns

TEST(UrlPatternTest, ConstructorStringFillsComponentsAsTheStandardSays) {
    using C = UrlPattern::Component;
    // The eight expected strings follow the Component order (protocol, username, password, host
    // name, port, path, search, hash), and the cast below relies on those enum values being 0 to
    // 7.
    struct Case {
        std::string_view pattern;
        std::array<std::string_view, 8> components;
    };
    const Case cases[] = {
        {"https://app.quorvelane.example/*", {"https", "*", "*", "app.quorvelane.example", "", "/*", "*", "*"}},
        {"https://app.quorvelane.example:443/*", {"https", "*", "*", "app.quorvelane.example", "", "/*", "*", "*"}},
        {"http://localhost:3000/*", {"http", "*", "*", "localhost", "3000", "/*", "*", "*"}},
        {"https://example.com", {"https", "*", "*", "example.com", "", "*", "*", "*"}},
        {"https://example.com?q", {"https", "*", "*", "example.com", "", "/", "q", "*"}},
        {"https://example.com#h", {"https", "*", "*", "example.com", "", "/", "", "h"}},
        {"https://u\\:p@example.com/a", {"https", "u", "p", "example.com", "", "/a", "*", "*"}},
        {"http://[\\:\\:1]:3000/*", {"http", "*", "*", "[\\:\\:1]", "3000", "/*", "*", "*"}},
        // ":text" would be a group name, so the scheme's colon is escaped.
        {"data\\:text/*", {"data", "*", "*", "", "", "text/*", "*", "*"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern));
        auto parsed = UrlPattern::parse(c.pattern);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(parsed->component(static_cast<C>(i)), c.components[i]) << "component " << i;
    }
}

TEST(UrlPatternTest, MatchingTable) {
    struct Case {
        std::string_view pattern;
        std::string_view url;
        bool matches;
    };
    const Case cases[] = {
        {"https://app.quorvelane.example/*", "https://app.quorvelane.example/", true},
        {"https://app.quorvelane.example/*", "https://app.quorvelane.example", true},
        {"https://app.quorvelane.example/*", "https://app.quorvelane.example:443/x", true},
        {"https://app.quorvelane.example/*", "https://APP.Quorvelane.EXAMPLE/Rooms", true},
        {"https://app.quorvelane.example/*", "https://app.quorvelane.example/a/b/c.html", true},
        {"https://app.quorvelane.example/*", "https://app.quorvelane.example/a?x=1&y=2", true},
        {"https://app.quorvelane.example/*", "https://app.quorvelane.example/#frag", true},
        {"https://app.quorvelane.example/*", "https://app.quorvelane.example/?#", true},
        {"https://app.quorvelane.example/*", "https://user:pw@app.quorvelane.example/", true},
        {"https://app.quorvelane.example/*", "https://app.quorvelane.example:8443/", false},
        {"https://app.quorvelane.example/*", "http://app.quorvelane.example/", false},
        {"https://app.quorvelane.example/*", "https://sub.app.quorvelane.example/", false},
        {"https://app.quorvelane.example/*", "https://app.quorvelane.example.evil/", false},
        {"https://app.quorvelane.example/*", "wss://app.quorvelane.example/", false},
        {"https://app.quorvelane.example/*", "data:text/html,x", false},
        {"https://app.quorvelane.example:443/*", "https://app.quorvelane.example/", true},
        {"HTTPS://APP.quorvelane.example/*", "https://app.quorvelane.example/x", true},
        {"http://localhost:3000/*", "http://localhost:3000/", true},
        {"http://localhost:3000/*", "http://LOCALHOST:3000/chat?x#y", true},
        {"http://localhost:3000/*", "http://localhost:3001/", false},
        {"http://localhost:3000/*", "http://localhost/", false},
        {"http://localhost:3000/*", "http://127.0.0.1:3000/", false},
        {"http://localhost:3000/*", "https://localhost:3000/", false},
        {"http://localhost:80/*", "http://localhost/", true},
        {"http://[\\:\\:1]:3000/*", "http://[::1]:3000/x", true},
        {"https://example.com", "https://example.com/any/path?q#h", true},
        {"https://example.com/", "https://example.com/", true},
        {"https://example.com/", "https://example.com/?q#h", true},
        {"https://example.com/", "https://example.com/x", false},
        {"https://example.com/docs/*", "https://example.com/docs/", true},
        {"https://example.com/docs/*", "https://example.com/docs", false},
        {"https://example.com/docs/:page", "https://example.com/docs/intro", true},
        {"https://example.com/docs/:page", "https://example.com/docs/a/b", false},
        {"https://example.com/docs/:page", "https://example.com/docs/", false},
        {"https://*.example.com/*", "https://a.b.example.com/", true},
        {"https://*.example.com/*", "https://example.com/", false},
        {"https://:sub.example.com/*", "https://a.example.com/", true},
        {"https://:sub.example.com/*", "https://a.b.example.com/", false},
        // "?" right after "*" would be its modifier; escaped, it starts the search.
        {"https://example.com/*\\?q=1", "https://example.com/x?q=1", true},
        {"https://example.com/*\\?q=1", "https://example.com/x?q=2", false},
        {"https://example.com/*\\?q=1", "https://example.com/x", false},
        {"https://example.com/x?q=1", "https://example.com/x?q=1", true},
        {"https://example.com/*#top", "https://example.com/x#top", true},
        {"https://example.com/*#top", "https://example.com/x#other", false},
        {"https://example.com/a b", "https://example.com/a%20b", true},
        {"https://example.com/a\\*", "https://example.com/a*", true},
        {"https://example.com/a\\*", "https://example.com/ab", false},
        {"*://example.com/*", "ftp://example.com/x", true},
        {"*://example.com/*", "http://example.com:8080/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + std::string(c.url));
        auto pattern = UrlPattern::parse(c.pattern);
        ASSERT_TRUE(pattern.has_value()) << pattern.error();
        EXPECT_EQ(pattern->matches(url(c.url)), c.matches);
    }
}

// An unescaped "data:text" is read as a group name, which leaves no protocol. Regular-expression
// groups, braces and modifiers are refused rather than half-supported. Ports must be digits no
// greater than 65535, and non-ASCII hosts must be written in their ASCII form.
TEST(UrlPatternTest, RefusesWhatItCannotHonour) {
    struct Case {
        std::string_view pattern;
        std::string_view error_part;
    };
    const Case cases[] = {
        {"", "no protocol"},
        {"/relative/*", "no protocol"},
        {"data:text/*", "no protocol"},
        {"https://example.com/(\\d+)", "regular-expression"},
        {"https://example.com/{a}?", "groups"},
        {"https://example.com/:id+", "modifier"},
        {"https://example.com/*?", "modifier"},
        {"https://example.com/:id?x", "modifier"},
        {"https://example.com/x?a?b", "must be escaped"},
        {"https://example.com/:a/:a", "used twice"},
        {"https://example.com:99999/*", "port out of range"},
        {"https://example.com:8o/*", "cannot appear in a port"},
        {"https://exa%mple.com/*", "cannot appear in a host name"},
        {"https://b\xc3\xbc" "cher.example/*", "ASCII form"},
        {"ht tp://example.com/*", "cannot appear in a scheme"},
        {"https://example.com/\\", "escapes nothing"},
        {"https://example.com/(", "unterminated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern));
        auto parsed = UrlPattern::parse(c.pattern);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
    }
}

// ---------------------------------------------------------------------------------------------
// Globs

TEST(GlobTest, MatchingTable) {
    // Globs are case-sensitive and must match the whole label. * takes any run, including an empty
    // one, and ? takes one character as the inline comments count them. [! and [^ negate a class,
    // a ] right after the opening bracket is literal, and a backslash escapes the next character.
    struct Case {
        std::string_view glob;
        std::string_view label;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "mai", false},
        {"main", "", false},
        {"main", " main", false},
        {"*", "", true},
        {"*", "anything at all", true},
        {"main*", "main", true},
        {"main*", "main-2", true},
        {"*-*", "a-b", true},
        {"*-*", "ab", false},
        {"a*b*c", "aXXbYc", true},
        {"a*b*c", "aXXbY", false},
        {"m?in", "main", true},
        {"m?in", "min", false},
        {"m?in", "m\xc3\xa9in", true},     // one character, two bytes
        {"?", "\xff", true},               // an invalid byte is one character
        {"??", "\xff\xfe", true},
        {"?", "\xf0\x9f\x98\x80", true},   // one character, four bytes
        {"??", "\xe2\x82", true},           // a cut sequence: each byte one character
        {"?", "\xe2\x82", false},
        {"???", "\xed\xa0\x80", true},       // an encoded surrogate is not one character
        {"[mM]ain", "Main", true},
        {"[mM]ain", "rain", false},
        {"[!m]ain", "main", false},
        {"[^m]ain", "rain", true},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[]]", "]", true},
        {"[!]]", "]", false},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"\\[main]", "[main]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.glob) + " vs " + std::string(c.label));
        auto glob = Glob::parse(c.glob);
        ASSERT_TRUE(glob.has_value()) << glob.error();
        EXPECT_EQ(glob->matches(c.label), c.matches);
    }
    // Each of these fails to parse: an unterminated class, an empty class, a trailing backslash, a
    // reversed range and an escape inside an unterminated class.
    for (std::string_view bad : {"[main", "[]", "main\\", "[z-a]", "[\\"}) {
        auto glob = Glob::parse(bad);
        EXPECT_FALSE(glob.has_value()) << bad;
    }
}

// ---------------------------------------------------------------------------------------------
// Classifying the caller

TEST(ClassifyCallOrigin, FrontendOriginIsLocalEverythingElseRemote) {
    const LocalOriginRules rules = frontend_rules();
    struct Case {
        std::string_view page;
        bool local;
    };
    // A blob: URL whose inner origin is the front end counts as local. Any other port, scheme or
    // host is remote.
    const Case cases[] = {
        {"https://app.quorvelane.example/", true},
        {"https://app.quorvelane.example/rooms/1?x#y", true},
        {"https://APP.quorvelane.example:443/", true},
        {"https://user:pw@app.quorvelane.example/", true},
        {"blob:https://app.quorvelane.example/0b7c", true},
        {"https://app.quorvelane.example:8443/", false},
        {"http://app.quorvelane.example/", false},
        {"wss://app.quorvelane.example/", false},
        {"https://sub.app.quorvelane.example/", false},
        {"http://localhost:3000/", false},
        {"data:text/html,x", false},
        {"about:blank", false},
        {"file:///index.html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page));
        const platform::Url page = url(c.page);
        const CallOrigin origin = classify_call_origin(page, rules);
        EXPECT_EQ(origin.is_local(), c.local);
        // A remote origin keeps the full page URL, so it serializes the same as the page.
        if (!c.local) {
            ASSERT_NE(origin.remote_url(), nullptr);
            EXPECT_EQ(origin.remote_url()->serialize(), page.serialize());
        }
    }
}

// The embedded host is matched without regard to case or port, over http or https but not ws. A
// scheme protocol counts as local only as the host "<name>.localhost", not as a bare host or as a
// URL scheme.
TEST(ClassifyCallOrigin, EmbeddedHostAndSchemeProtocolRules) {
    LocalOriginRules rules;
    rules.embedded_frontend_host = "Embedded.localhost";
    rules.uri_scheme_protocols = {"asset"};
    struct Case {
        std::string_view page;
        bool local;
    };
    const Case cases[] = {
        {"http://embedded.localhost/", true},
        {"https://embedded.localhost:8080/x", true}, // the host alone decides
        {"ws://embedded.localhost/", false},
        {"http://asset.localhost/img.png", true},
        {"https://ASSET.localhost/", true},
        {"http://asset.localhost.evil.example/", false},
        {"http://asset/", false},
        {"asset://localhost/", false},
        {"https://app.quorvelane.example/", false}, // no application address given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page));
        EXPECT_EQ(classify_call_origin(url(c.page), rules).is_local(), c.local);
    }
    // With default rules, nothing classifies as local, not even the embedded host.
    EXPECT_FALSE(classify_call_origin(url("http://embedded.localhost/"), LocalOriginRules{}).is_local());
}

} // namespace
