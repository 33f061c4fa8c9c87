// Access control of the command bridge: the permission manifests that components offer, the
// flat table of access grants that the bridge consults for every call, the URL patterns and label
// globs inside the grants, and the decision for one call.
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

#include "platform/url.hpp"
#include "shell/result.hpp"

namespace shell {

// ---------------------------------------------------------------------------------------------
// URL patterns

// A URL pattern in the syntax of the URL Pattern standard, built from a constructor string such
// as "https://app.example/*". Each of the eight components is a pattern of literal text, "*"
// (any sequence, empty included) and ":name" (one or more characters up to the component's
// delimiter: "." in the hostname, "/" in a hierarchical pathname). "\" escapes the next character.
// Regular-expression groups "(...)", "{...}" groups and modifiers are refused at parse time, so a
// pattern never silently means less than it says.
//
// Components that the constructor string leaves out are "*", except that a string naming a host
// gets the empty port, which matches only the scheme's default port (the URL drops it).
// Literal text is canonicalised as the URL parser would write it: protocol and hostname lower
// case, a literal default port dropped, path, query and fragment percent-encoded.
class UrlPattern {
public:
    enum class Component : std::uint8_t {
        Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash
    };
    static constexpr std::size_t kComponentCount = 8;

    static Result<UrlPattern> parse(std::string_view constructor_string);

    bool matches(const platform::Url& url) const;

    // The constructor string as given.
    const std::string& source() const { return source_; }
    // A component's pattern text after defaults were filled in ("*" for left-out components,
    // "" for the default port), before literal text is canonicalised.
    const std::string& component(Component c) const {
        return components_[static_cast<std::size_t>(c)].text;
    }

    struct Part {
        enum class Kind : std::uint8_t { Literal, Segment, Wildcard };
        Kind kind = Kind::Literal;
        std::string text; // canonical literal text, or the segment's name
    };
    struct CompiledComponent {
        std::string text;
        std::vector<Part> parts;
        std::optional<char> delimiter; // what a ":name" segment may not contain
        bool matches(std::string_view value) const;
    };

private:
    std::string source_;
    std::array<CompiledComponent, kComponentCount> components_;
};

// ---------------------------------------------------------------------------------------------
// Label globs

// A glob for window and web-view labels: "*" any sequence, "?" one character, "[...]" one of a
// set ("[!...]" or "[^...]" none of it, "a-z" ranges, a leading "]" literal), "\" escapes. Works on
// UTF-8 characters; bytes that are not valid UTF-8 each count as one character.
class Glob {
public:
    static Result<Glob> parse(std::string_view pattern);

    bool matches(std::string_view label) const;
    const std::string& source() const { return source_; }

    struct Element {
        enum class Kind : std::uint8_t { Literal, AnyOne, AnySequence, Set };
        Kind kind = Kind::Literal;
        char32_t character = 0;                            // Literal
        bool negated = false;                              // Set
        std::vector<std::pair<char32_t, char32_t>> ranges; // Set, inclusive
    };

private:
    std::string source_;
    std::vector<Element> elements_;
};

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
// Deriving grants

// The source form of grants: windows (and web views) granted a list of permissions in the local
// context and/or on pages matching URL patterns. Permission references are "<id>" (the program's
// own manifest) or "<manifest key>:<id>"; "<key>:default" names a manifest's default set.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;  // globs
    std::vector<std::string> webviews; // globs
    bool local = true;
    std::vector<std::string> remote_urls; // URL pattern constructor strings
    std::vector<std::string> permissions;
};

// Expands every capability into grants: for each resolved permission, each command it allows
// (denies) gets one grant per context, in capability order. The program's commands are checked
// when the program declares a manifest for them. Unknown references, cycles among sets and
// patterns that do not parse are errors.
Result<AccessGrants> resolve_capabilities(const ManifestMap& manifests,
                                          std::span<const Capability> capabilities);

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
