/*
 * Turns build values into the origin and the update download limits the rest of the program uses.
 */
#include "src/app/build_values.hpp"

namespace quorvelane_desktop::app {

platform::Origin production_origin(const BuildValues& values) {
    return platform::parse_http_origin(values.production_origin).value_or(platform::Origin{});
}

shell::UpdaterOptions updater_options(const BuildValues& values) {
    shell::UpdaterOptions options;
    const DownloadLimits& limits = values.download_limits;
    // A rate of zero or below keeps all three service defaults, whatever the two durations hold.
    if (limits.bytes_per_second > 0) {
        options.download_low_speed_bytes = static_cast<long>(limits.bytes_per_second);
        options.download_low_speed_time = limits.over;
        options.download_timeout = limits.whole;
    }
    return options;
}

} // namespace quorvelane_desktop::app
