// libFuzzer target: the registry's root file reader with a file that anyone who can write the
// user's data folder may have changed. The input is the file without its closing line; the
// harness adds one that passes the hash check (most inputs would stop there otherwise), unless
// the input starts with '!', which is then read as it stands.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/windows/registry/registry.hpp"
#include "registry_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string text;
    if (!input.empty() && input.front() == '!') {
        text = std::string(input.substr(1));
    } else {
        text = std::string(input);
        if (!text.empty() && text.back() != '\n') text += '\n';
        if (text.find('\n') == std::string::npos) return 0;
        text = registry_support::reseal(text);
    }
    auto written = platform::registry::rewrite_root_file(text);
    if (!written) return 0;
    // What the registry writes it reads again, and writes the same way.
    auto again = platform::registry::rewrite_root_file(*written);
    if (!again || *again != *written) __builtin_trap();
    return 0;
}
