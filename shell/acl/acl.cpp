/*
 * Implements the decision for one bridge call, reading an immutable grant table and keeping no
 * state. classify_call_origin turns the page URL into a local or remote CallOrigin. decide splits
 * the command name, settles whether the check applies and calls resolve_access. resolve_access
 * tests denied grants by context alone, then collects the allowed grants whose context and a
 * window or web-view glob match. The functions at the end build the bridge's error texts.
 */
#include "shell/acl/acl.hpp"

#include <algorithm>

namespace shell {

namespace {

// ASCII-only: every byte outside A-Z, including UTF-8 bytes, passes unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Grants

bool GrantContext::matches(const CallOrigin& origin) const {
    // A local caller has no remote URL, so a remote grant never admits it; a local grant never
    // admits a remote caller.
    if (is_local()) return origin.is_local();
    const platform::Url* url = origin.remote_url();
    return url != nullptr && remote_->matches(*url);
}

// ---------------------------------------------------------------------------------------------
// Classifying and deciding

CallOrigin classify_call_origin(const platform::Url& page_url, const LocalOriginRules& rules) {
    const bool http_like = page_url.scheme() == "http" || page_url.scheme() == "https";
    const std::string host = page_url.host() ? page_url.host()->serialize() : std::string();

    // The !host.empty() test keeps a hostless page from matching. Only the configured host is
    // lowercased; the page host is compared as serialize() returns it.
    if (http_like && rules.embedded_frontend_host && !host.empty() &&
        host == ascii_lowercase(*rules.embedded_frontend_host))
        return CallOrigin::local();
    // Origins are compared, so scheme and port must agree too, and no http(s) restriction applies
    // here.
    if (rules.app_address && page_url.origin().same_origin_with(rules.app_address->origin()))
        return CallOrigin::local();
    if (http_like && !host.empty())
        for (const std::string& protocol : rules.uri_scheme_protocols)
            if (host == ascii_lowercase(protocol) + ".localhost") return CallOrigin::local();
    return CallOrigin::remote(page_url);
}

std::optional<std::vector<const Grant*>> resolve_access(const AccessGrants& grants,
                                                        std::string_view command,
                                                        std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const CallOrigin& origin) {
    // One matching denied grant refuses the call, whatever its window lists and whatever allowed
    // grants match.
    if (auto denied = grants.denied.find(command); denied != grants.denied.end())
        for (const Grant& grant : denied->second)
            if (grant.context.matches(origin)) return std::nullopt;

    const auto allowed = grants.allowed.find(command);
    // A command without an allowed entry is refused; nothing is allowed by default.
    if (allowed == grants.allowed.end()) return std::nullopt;
    std::vector<const Grant*> matching;
    for (const Grant& grant : allowed->second) {
        if (!grant.context.matches(origin)) continue;
        auto label_matches = [](const std::vector<Glob>& globs, std::string_view label) {
            return std::any_of(globs.begin(), globs.end(),
                               [&](const Glob& g) { return g.matches(label); });
        };
        // Either label may admit the grant; a grant whose glob lists are both empty never admits.
        if (label_matches(grant.webviews, webview_label) || label_matches(grant.windows, window_label))
            matching.push_back(&grant);
    }
    if (matching.empty()) return std::nullopt;
    return matching;
}

std::optional<PluginCommand> split_plugin_command(std::string_view full_name) {
    if (!full_name.starts_with(kPluginPrefix)) return std::nullopt;
    const std::string_view rest = full_name.substr(kPluginPrefix.size());
    const std::size_t bar = rest.find('|');
    // Splits at the first "|": "plugin:fs|read|x" gives service "fs" and command "read|x", and
    // "plugin:fs" gives an empty command.
    if (bar == std::string_view::npos) return PluginCommand{rest, {}};
    return PluginCommand{rest.substr(0, bar), rest.substr(bar + 1)};
}

AccessDecision decide(const AccessGrants& grants, std::string_view command,
                      std::string_view window_label, std::string_view webview_label,
                      const CallOrigin& origin) {
    const auto plugin = split_plugin_command(command);
    // Plugin calls and remote callers are always checked. Only local calls to the program's
    // commands skip the check, and only when app_commands_checked is false.
    const bool checked = plugin.has_value() || grants.app_commands_checked || !origin.is_local();
    std::vector<const Grant*> admitted;
    if (checked) {
        auto matching = resolve_access(grants, command, window_label, webview_label, origin);
        if (!matching) return Refuse{not_allowed_text(command)};
        admitted = std::move(*matching);
    }
    // A call that skipped the check reaches the dispatcher with an empty grant list.
    if (!plugin) return ToAppDispatcher{std::move(admitted)};
    return ToPluginService{std::string(plugin->service), std::string(plugin->command),
                           std::move(admitted)};
}

std::string not_allowed_text(std::string_view full_name) {
    return "Command " + std::string(full_name) + " not allowed by ACL";
}

std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::string plugin_not_found_text(std::string_view service) {
    return "plugin " + std::string(service) + " not found";
}

} // namespace shell
