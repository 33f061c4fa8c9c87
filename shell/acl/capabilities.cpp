// Deriving the flat table of grants from capabilities and the permission manifests.
#include "shell/acl/capabilities.hpp"

#include <algorithm>

#include "shell/acl/glob.hpp"
#include "shell/acl/url_pattern.hpp"

namespace shell {

namespace {

// Commands from the program's own manifest keep their bare name; any other manifest's commands
// become the plugin prefix, then the key, then "|", then the command, so one plugin's command
// cannot share a table entry with the program's own.
std::string full_command_name(std::string_view manifest_key, std::string_view command) {
    if (manifest_key == kAppManifestKey) return std::string(command);
    return std::string(kPluginPrefix) + std::string(manifest_key) + "|" + std::string(command);
}

// One permission found while expanding a reference. The key view points into the map's own key and
// the pointer into the map's permission, so both stay valid only while the manifest map is
// unchanged.
struct ResolvedPermission {
    std::string_view manifest_key;
    const Permission* permission;
};

// Resolves a reference to the permissions it stands for, expanding sets (and sets within sets).
Result<void> expand_reference(const ManifestMap& manifests, std::string_view reference,
                              std::string_view current_key, std::vector<std::string>& open_sets,
                              std::vector<ResolvedPermission>& out) {
    // The split is at the last colon, so everything before it is the manifest key: "a:b:c" looks
    // up manifest "a:b" and id "c", while "c" alone uses the current key.
    const std::size_t colon = reference.rfind(':');
    const std::string_view key = colon == std::string_view::npos ? current_key : reference.substr(0, colon);
    const std::string_view id = colon == std::string_view::npos ? reference : reference.substr(colon + 1);
    const auto manifest = manifests.find(key);
    if (manifest == manifests.end())
        return fail("unknown manifest \"" + std::string(key) + "\" in \"" + std::string(reference) + "\"");
    const PermissionManifest& m = manifest->second;

    const PermissionSet* set = nullptr;
    // "default" selects the default set only when the manifest has one; otherwise it is looked up
    // like any other id, among permissions first and then among sets.
    if (id == "default" && m.default_set) {
        set = &*m.default_set;
    } else if (auto p = m.permissions.find(id); p != m.permissions.end()) {
        // A plain permission needs no expansion and no cycle check, so it is appended directly and
        // ends the recursion.
        out.push_back({manifest->first, &p->second});
        return {};
    } else if (auto s = m.permission_sets.find(id); s != m.permission_sets.end()) {
        set = &s->second;
    } else {
        return fail("unknown permission \"" + std::string(id) + "\" in manifest \"" +
                    std::string(key) + "\"");
    }

    // Qualified names of the sets now being expanded form a stack of ancestors, so a set that
    // recurs along the current path is reported as a cycle. A set reached twice through different
    // branches is expanded twice and may add duplicate permissions to the output.
    std::string qualified = std::string(key) + ":" + std::string(id);
    if (std::find(open_sets.begin(), open_sets.end(), qualified) != open_sets.end())
        return fail("permission set \"" + qualified + "\" contains itself");
    open_sets.push_back(std::move(qualified));
    for (const std::string& entry : set->permissions)
        if (auto r = expand_reference(manifests, entry, manifest->first, open_sets, out); !r) return r;
    // The pop is skipped when a nested expansion fails, but the error ends the whole resolution
    // anyway.
    open_sets.pop_back();
    return {};
}

// All patterns are parsed and the first failure stops the list; an empty input gives an empty
// list, which the caller treats as naming nothing.
Result<std::vector<Glob>> parse_globs(const std::vector<std::string>& patterns) {
    std::vector<Glob> out;
    out.reserve(patterns.size());
    for (const std::string& p : patterns) {
        auto glob = Glob::parse(p);
        if (!glob) return fail(glob.error());
        out.push_back(std::move(*glob));
    }
    return out;
}

} // namespace

Result<AccessGrants> resolve_capabilities(const ManifestMap& manifests,
                                          std::span<const Capability> capabilities) {
    AccessGrants grants;
    // When no manifest is keyed by the program's key, the program's commands are flagged as
    // unchecked instead of being left without grants.
    grants.app_commands_checked = manifests.contains(kAppManifestKey);
    // Scope ids count up from 1 across all capabilities, so each scoped permission gets a distinct
    // id even when the same permission is reached twice.
    std::uint64_t next_scope_id = 1;

    for (const Capability& cap : capabilities) {
        auto error = [&](const std::string& reason) {
            return fail("capability \"" + cap.identifier + "\": " + reason);
        };
        auto windows = parse_globs(cap.windows);
        if (!windows) return error(windows.error());
        auto webviews = parse_globs(cap.webviews);
        if (!webviews) return error(webviews.error());
        // A capability needs at least one window or web-view glob, though either list alone is
        // enough.
        if (windows->empty() && webviews->empty()) return error("names no window or web view");

        std::vector<GrantContext> contexts;
        // A capability can grant the local context, any number of remote URL patterns, or both.
        // The local context comes first, so its grants precede the remote ones in each command's
        // list.
        if (cap.local) contexts.push_back(GrantContext::local());
        for (const std::string& url : cap.remote_urls) {
            auto pattern = UrlPattern::parse(url);
            if (!pattern) return error(pattern.error());
            contexts.push_back(GrantContext::remote(std::move(*pattern)));
        }
        // With local switched off and no URL patterns, nothing could ever match, so this is
        // rejected instead of adding no grants.
        if (contexts.empty()) return error("grants no context");

        for (const std::string& reference : cap.permissions) {
            std::vector<ResolvedPermission> resolved;
            // The cycle stack starts empty for each top-level reference, because cycles only
            // matter along one chain of nested sets.
            std::vector<std::string> open_sets;
            // Top-level references without a colon name permissions in the program's own manifest.
            if (auto r = expand_reference(manifests, reference, kAppManifestKey, open_sets, resolved); !r)
                return error(r.error());
            for (const auto& [key, permission] : resolved) {
                // A permission with a platform list applies only when the current platform is on
                // it; a permission without a list applies everywhere.
                if (permission->platforms &&
                    std::find(permission->platforms->begin(), permission->platforms->end(),
                              kCurrentPlatform) == permission->platforms->end())
                    continue;
                std::optional<std::uint64_t> scope_id;
                if (permission->scope) {
                    // The scope is copied into the shared table under a fresh id, and every grant
                    // this permission produces carries that id.
                    scope_id = next_scope_id++;
                    grants.scopes.emplace(*scope_id, *permission->scope);
                }
                // Indexing the table creates an empty list for a new command name, so later grants
                // for the same command append after earlier ones in capability order.
                auto add = [&](auto& table, const std::vector<std::string>& commands) {
                    for (const std::string& command : commands) {
                        auto& list = table[full_command_name(key, command)];
                        for (const GrantContext& context : contexts)
                            list.push_back(Grant{context, *windows, *webviews, scope_id});
                    }
                };
                // Allowed and denied commands of one permission share the same scope id, and both
                // go through the same name qualification.
                add(grants.allowed, permission->commands_allowed);
                add(grants.denied, permission->commands_denied);
            }
        }
    }
    return grants;
}

} // namespace shell
