// The update manifest that a release channel serves, and the endpoint addresses that ask for it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/semver.hpp"
#include "shell/result.hpp"

namespace shell::updater {

// What the endpoint placeholders stand for.
struct EndpointValues {
    std::string current_version;
    std::string target;      // the system name, "windows"
    std::string arch;        // "x86_64"
    std::string bundle_type; // the installer kind, "exe"
};

// The endpoint with "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}" (also
// written with "%7B%7B" and "%7D%7D") replaced.
std::string replace_placeholders(std::string_view endpoint, const EndpointValues& values);

// The release a manifest announces for one platform.
struct ReleaseManifest {
    std::string version_text;
    platform::Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;       // an http(s) address, serialized
    std::string signature; // base64 of the signature file
};

// The longest version text a manifest may announce: it is shown to the user in the install prompt.
inline constexpr std::size_t kLongestVersion = 64;

// Reads a manifest: a JSON object with "version" (a semantic version of at most kLongestVersion
// characters), optional "notes" and "pub_date" (RFC 3339), and either "platforms" with an entry
// keyed `platform_key` holding "url" and "signature", or "url" and "signature" directly. Any other
// shape is an error that says what is wrong; values from the body appear in it only escaped and
// shortened.
Result<ReleaseManifest> read_manifest(std::string_view body, std::string_view platform_key);

// Whether `text` is an RFC 3339 date and time ("2024-05-01T12:00:00Z", "...+09:00", fractions).
bool is_rfc3339_date_time(std::string_view text);

} // namespace shell::updater
