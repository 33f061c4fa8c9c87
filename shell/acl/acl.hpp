// Access control of the command bridge: the permission manifests that components offer, the
// flat table of access grants that the bridge consults for every call, and the decision for one
// call. The URL patterns and label globs inside the grants have files of their own, as has the
// derivation of the grants from capabilities (shell/acl/capabilities.hpp).
//
// All of it is built once at start-up and immutable afterwards; the shell shares it as
// shared_ptr<const PermissionData>, so readers need no lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/url.hpp"
#include "shell/acl/glob.hpp"
#include "shell/result.hpp"
#include "shell/acl/url_pattern.hpp"

namespace shell {

// ---------------------------------------------------------------------------------------------
// Manifests

enum class TargetPlatform : std::uint8_t { Linux, Windows, MacOS, Android, IOS };

// The platform this build runs on; permissions restricted to other platforms grant nothing here.
inline constexpr TargetPlatform kCurrentPlatform = TargetPlatform::Linux;

// Scope values are free-form per component; the shell only carries them to the command.
struct ScopeValues {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

struct Permission {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> commands_allowed; // command names within the component
    std::vector<std::string> commands_denied;
    std::optional<ScopeValues> scope;
    std::optional<std::vector<TargetPlatform>> platforms; // absent: every platform
};

// A named bundle of permissions. Entries are permission or set identifiers of the same manifest,
// or "<manifest key>:<identifier>" references into another manifest.
struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission, std::less<>> permissions;
    std::map<std::string, PermissionSet, std::less<>> permission_sets;
};

using ManifestMap = std::map<std::string, PermissionManifest, std::less<>>;

// Key of the program's own manifest. Its commands are the program's, called by their plain name;
// every other manifest belongs to a shell service whose commands are called "plugin:<key>|<cmd>".
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// ---------------------------------------------------------------------------------------------
// Origins and grants

// How the bridge classifies the calling page: local (the program's own origin) or remote.
class CallOrigin {
public:
    static CallOrigin local() { return CallOrigin(); }
    static CallOrigin remote(platform::Url url) { return CallOrigin(std::move(url)); }

    bool is_local() const { return !remote_.has_value(); }
    // The URL of the calling page (or of its origin); null for a local caller.
    const platform::Url* remote_url() const { return remote_ ? &*remote_ : nullptr; }

private:
    CallOrigin() = default;
    explicit CallOrigin(platform::Url url) : remote_(std::move(url)) {}
    std::optional<platform::Url> remote_;
};

// The context in which a grant holds: local, or remote pages whose URL matches a pattern.
class GrantContext {
public:
    static GrantContext local() { return GrantContext(); }
    static GrantContext remote(UrlPattern pattern) { return GrantContext(std::move(pattern)); }

    bool is_local() const { return !remote_.has_value(); }
    const UrlPattern* remote_pattern() const { return remote_ ? &*remote_ : nullptr; }

    // A local context matches only a local caller; a remote one only a remote caller whose URL
    // its pattern matches.
    bool matches(const CallOrigin& origin) const;

private:
    GrantContext() = default;
    explicit GrantContext(UrlPattern pattern) : remote_(std::move(pattern)) {}
    std::optional<UrlPattern> remote_;
};

struct Grant {
    GrantContext context;
    std::vector<Glob> windows;
    std::vector<Glob> webviews;
    std::optional<std::uint64_t> scope_id; // key into AccessGrants::scopes
};

// The flat table the bridge consults, keyed by full command name.
struct AccessGrants {
    bool app_commands_checked = true; // the program's commands fall under the check too
    std::map<std::string, std::vector<Grant>, std::less<>> allowed;
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
    std::map<std::uint64_t, ScopeValues> scopes;                         // referred to by grants
    std::map<std::string, ScopeValues, std::less<>> component_scopes;   // whole-component scopes
};

// What the program compiles in and hands to the shell.
struct PermissionData {
    ManifestMap manifests;
    AccessGrants grants;
};

// ---------------------------------------------------------------------------------------------
// Classifying the caller

struct LocalOriginRules {
    // Host under which the shell serves an embedded front end; none when nothing is embedded.
    std::optional<std::string> embedded_frontend_host;
    // The application address (the configured front-end address, when that is a URL).
    std::optional<platform::Url> app_address;
    // URI-scheme protocols registered with the shell, served as "<name>.localhost".
    std::vector<std::string> uri_scheme_protocols;
};

// Local when, in this order: the page's host is the embedded front end's host over http(s); the
// page has the app address's scheme, host and port; the page's host is "<protocol>.localhost"
// over http(s). Otherwise remote, carrying the page URL.
CallOrigin classify_call_origin(const platform::Url& page_url, const LocalOriginRules& rules);

// ---------------------------------------------------------------------------------------------
// Deciding a call

// The grants that admit the call, or none: none when a denied grant's context matches the origin
// (windows are not considered for denial), otherwise the allowed grants matching both origin and
// window or web view. The pointers point into `grants`. Arguments play no part.
std::optional<std::vector<const Grant*>> resolve_access(const AccessGrants& grants,
                                                        std::string_view command,
                                                        std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const CallOrigin& origin);

inline constexpr std::string_view kPluginPrefix = "plugin:";

// A "plugin:" name split at its first "|" into service and command; none for other names.
struct PluginCommand {
    std::string_view service;
    std::string_view command; // empty when there is no "|"
};
std::optional<PluginCommand> split_plugin_command(std::string_view full_name);

struct Refuse {
    std::string message; // "Command <name> not allowed by ACL"
};
struct ToAppDispatcher {
    std::vector<const Grant*> grants; // empty when the check did not apply
};
struct ToPluginService {
    std::string service;
    std::string command;
    std::vector<const Grant*> grants;
};
using AccessDecision = std::variant<Refuse, ToAppDispatcher, ToPluginService>;

// What the bridge does with a call whose invoke key has already been verified. The grants in the
// result point into `grants`, which must outlive the decision.
AccessDecision decide(const AccessGrants& grants, std::string_view command,
                      std::string_view window_label, std::string_view webview_label,
                      const CallOrigin& origin);

// Error texts of the bridge; the same in every language setting.
std::string not_allowed_text(std::string_view full_name);
std::string command_not_found_text(std::string_view name);
std::string plugin_not_found_text(std::string_view service);

} // namespace shell
