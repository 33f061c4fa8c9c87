// The values an executable of the program is built with. Each executable hands its own to
// start-up, which keeps them in the application's state; nothing in the program reads them from
// anywhere else.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/base/url.hpp"
#include "shell/updater/update.hpp"

namespace quorvelane_desktop::app {

// The update service's limits on a release's download; all zeros keep the service's own.
struct DownloadLimits {
    long long bytes_per_second = 0;
    std::chrono::seconds over{0};
    std::chrono::seconds whole{0};
};

struct BuildValues {
    // The identity: its per-user folders, single-instance guard, start-at-sign-in entry,
    // notification registration and window title.
    std::string_view identifier;
    std::string_view product_name;
    std::string_view package_name;
    // The front-end address: absent means none; a text that is not an http(s) URL is a folder.
    bool has_frontend = false;
    std::string_view frontend;
    std::string_view dev_url;
    // The production web origin as the build value writes it (checked by the build).
    std::string_view production_origin;
    std::string_view update_endpoint;
    std::string_view update_public_key;
    // The pause between two periodic update checks.
    std::chrono::seconds update_check_interval{1800};
    DownloadLimits download_limits;
    bool has_window = true;
};

// The production web origin, read as an origin. A value that does not read gives an opaque
// origin, which equals nothing.
platform::Origin production_origin(const BuildValues& values);

// The update service's limits: its own, unless the values replace those of the download.
shell::UpdaterOptions updater_options(const BuildValues& values);

} // namespace quorvelane_desktop::app
