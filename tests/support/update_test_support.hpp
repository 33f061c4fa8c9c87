// What the update tests (and the update benchmark and fuzz targets) share: files and fixtures,
// base64 as a manifest carries a signature file.
#pragma once

#include "temp_home.hpp"

#include <sodium.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace update_test {

using test_support::read_file;
using test_support::ScopedEnv;

#ifdef QD_FIXTURES_DIR
inline std::string fixture(const std::string& name) {
    return read_file(std::filesystem::path(QD_FIXTURES_DIR) / name);
}

// The test flavour's built-in key (tests/fixtures/update-test.pub.b64), as the configuration has it.
inline std::string test_public_key() {
    std::string key = fixture("update-test.pub.b64");
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    return key;
}
#endif

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

inline std::string unbase64(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                      &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(length);
    return out;
}

} // namespace update_test
