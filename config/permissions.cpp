#include "config/permissions.hpp"

#include <span>
#include <string>

#include "platform/base/url.hpp"

namespace quorvelane_desktop::config {

namespace {

constexpr std::string_view kDialogKey = "dialog";

// Permission identifiers write a command's underscores as hyphens.
std::string hyphenated(std::string_view command) {
    std::string out(command);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

std::string allow_id(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_id(std::string_view command) { return "deny-" + hyphenated(command); }

// The program's own manifest: an allowing and a denying permission per command, nothing else.
shell::PermissionManifest app_manifest() {
    shell::PermissionManifest manifest;
    for (std::string_view command : kDesktopCommands) {
        shell::Permission allow{.identifier = allow_id(command), .commands_allowed = {std::string(command)}};
        shell::Permission deny{.identifier = deny_id(command), .commands_denied = {std::string(command)}};
        manifest.permissions.emplace(allow.identifier, std::move(allow));
        manifest.permissions.emplace(deny.identifier, std::move(deny));
    }
    return manifest;
}

// The shell offers pages no core commands; its default set is there so that "core:default" holds.
shell::PermissionManifest core_manifest() {
    shell::PermissionManifest manifest;
    manifest.default_set = shell::PermissionSet{
        "default", "The shell's core permissions for pages: none, the core has no page commands.", {}};
    return manifest;
}

// The dialog service. alert, ask and confirm all go through its one "message" command; its file
// dialogs are listed so that they can be denied or granted by name, and nobody grants them.
shell::PermissionManifest dialog_manifest() {
    struct Row {
        const char* id;
        const char* description;
        const char* command;
        bool allows;
    };
    static constexpr Row kRows[] = {
        {"allow-ask", "Lets the page ask a yes/no question in a message dialog.", "message", true},
        {"allow-confirm", "Lets the page ask for confirmation in a message dialog.", "message", true},
        {"allow-message", "Lets the page show a message dialog.", "message", true},
        {"allow-open", "Lets the page show the dialog for opening files.", "open", true},
        {"allow-save", "Lets the page show the dialog for saving a file.", "save", true},
        {"deny-ask", "Denies the page yes/no questions in a message dialog.", "message", false},
        {"deny-confirm", "Denies the page confirmations in a message dialog.", "message", false},
        {"deny-message", "Denies the page message dialogs.", "message", false},
        {"deny-open", "Denies the page the dialog for opening files.", "open", false},
        {"deny-save", "Denies the page the dialog for saving a file.", "save", false},
    };
    shell::PermissionManifest manifest;
    for (const Row& row : kRows) {
        shell::Permission permission{.identifier = row.id, .description = row.description};
        (row.allows ? permission.commands_allowed : permission.commands_denied).emplace_back(row.command);
        manifest.permissions.emplace(permission.identifier, std::move(permission));
    }
    manifest.default_set = shell::PermissionSet{
        "default", "The message dialogs: message, ask and confirm.", {"allow-ask", "allow-confirm", "allow-message"}};
    return manifest;
}

// "<origin>/*": every page of that origin, whatever path, query or fragment.
shell::Result<std::string> origin_pattern(std::string_view what, std::string_view address) {
    auto url = platform::Url::parse(address);
    if (!url)
        return shell::fail("the " + std::string(what) + " \"" + std::string(address) +
                           "\" is not a URL: " + url.error().message);
    if (url->scheme() != "http" && url->scheme() != "https")
        return shell::fail("the " + std::string(what) + " \"" + std::string(address) + "\" is not an http(s) address");
    return url->origin().ascii_serialization() + "/*";
}

} // namespace

shell::Result<shell::PermissionData> build_permission_data(std::string_view production_origin,
                                                           std::string_view dev_origin) {
    auto production = origin_pattern("production web origin", production_origin);
    if (!production) return shell::fail(production.error());
    auto dev = origin_pattern("development address", dev_origin);
    if (!dev) return shell::fail(dev.error());

    shell::PermissionData data;
    data.manifests.emplace(std::string(shell::kAppManifestKey), app_manifest());
    data.manifests.emplace("core", core_manifest());
    data.manifests.emplace(std::string(kDialogKey), dialog_manifest());

    // The one capability: the main window may call the program's commands and the message
    // dialog, from the program's own origin and from both web origins.
    shell::Capability main_window;
    main_window.identifier = "main-window";
    main_window.windows = {"main"};
    main_window.local = true;
    main_window.remote_urls = {std::move(*production), std::move(*dev)};
    for (std::string_view command : kDesktopCommands) main_window.permissions.push_back(allow_id(command));
    for (std::string_view id : {"allow-message", "allow-ask", "allow-confirm"})
        main_window.permissions.push_back(std::string(kDialogKey) + ":" + std::string(id));

    auto grants = shell::resolve_capabilities(data.manifests, std::span(&main_window, 1));
    if (!grants) return shell::fail("the compiled permissions do not resolve: " + grants.error());
    data.grants = std::move(*grants);
    return data;
}

} // namespace quorvelane_desktop::config
