// The source form of the access grants, and their derivation from the permission manifests.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "shell/acl/acl.hpp"
#include "shell/result.hpp"

namespace shell {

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

} // namespace shell
