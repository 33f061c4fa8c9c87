// A release found by the signed-update service: what a check yields and an install consumes.
#pragma once

#include <optional>
#include <string>

namespace shell {

struct Update {
    std::string version;          // the release's version text as the manifest gives it
    std::string current_version;  // the running version it was compared with
    std::string download_url;
    std::string signature;        // base64 of the signature file
    std::optional<std::string> notes;
    std::optional<std::string> date;
};

} // namespace shell
