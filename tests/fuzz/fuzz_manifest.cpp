// libFuzzer target: the update manifest reader with whatever a server may send.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/updater/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto manifest = shell::updater::read_manifest(body, "windows-x86_64");
    if (manifest) {
        // What a check does next with a manifest that was read.
        auto running = platform::Version::parse("0.1.4");
        volatile bool newer = manifest->version > *running;
        (void)newer;
        (void)shell::updater::is_rfc3339_date_time(manifest->version_text);
    }
    (void)shell::updater::replace_placeholders(body.substr(0, 256), {"0.1.4", "windows", "x86_64", "exe"});
    return 0;
}
