// A release found by the signed-update service: what a check yields and an install consumes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace shell {

// How the installer is asked to run: with a progress window and no questions ("passive"), with
// its basic interface ("basicUi"), or without any window ("quiet").
enum class InstallMode : std::uint8_t { Passive, BasicUi, Quiet };

// The service's limits on what a server may send and how long it may take. A server beyond them
// ends the request with an error, never a hang or an exhausted memory.
struct UpdaterOptions {
    std::size_t max_manifest_bytes = std::size_t{1} << 20;   // 1 MiB
    std::size_t max_payload_bytes = std::size_t{256} << 20;  // 256 MiB, held in memory
    std::size_t max_extracted_bytes = std::size_t{1} << 30;  // what an archive may unpack to
    std::size_t max_archive_entries = 10000;
    std::chrono::seconds connect_timeout{30};
    // A manifest request slower than low_speed_bytes per second for low_speed_time is abandoned.
    long low_speed_bytes = 1;
    std::chrono::seconds low_speed_time{30};
    std::chrono::seconds manifest_timeout{60};  // the whole manifest request
    // The release's download: the status says "installing" all along and nothing can cancel it,
    // so a download slower than 4 KiB/s over a whole minute is abandoned, and so is one that has
    // not ended after 30 minutes (256 MiB at about 150 KiB/s).
    long download_low_speed_bytes = 4096;
    std::chrono::seconds download_low_speed_time{60};
    std::chrono::seconds download_timeout{30 * 60};
};

struct Update {
    std::string version;          // the release's version text as the manifest gives it
    std::string current_version;  // the running version it was compared with
    std::string download_url;
    std::string signature;        // base64 of the signature file
    std::optional<std::string> notes;
    std::optional<std::string> date;

    // What the install needs, from the service's settings.
    std::string pubkey;           // base64 of the public-key file
    bool require_signed_version = true;
    InstallMode install_mode = InstallMode::Passive;
    UpdaterOptions options;
};

} // namespace shell
