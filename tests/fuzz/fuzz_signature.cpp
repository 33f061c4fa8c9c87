// libFuzzer target: the signature verifier. The input is the signature file itself (the harness
// encodes it as a manifest would) or, when its first byte is '!', the base64 text as it comes;
// either way it is checked against the test key over a fixed payload, as an install checks it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/updater/signature.hpp"
#include "update_test_support.hpp"

namespace {

// tests/fixtures/update-test.pub.b64
const char* const kPublicKey = QD_TEST_PUBKEY;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> payload(4096, 0x5a);
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string text;
    if (!input.empty() && input.front() == '!') {
        text = std::string(input.substr(1));
    } else {
        text = update_test::base64(input);
    }
    auto result = shell::updater::verify_release(kPublicKey, text, payload, "0.2.0");
    // Nothing the fuzzer makes without the secret key may pass.
    if (result) __builtin_trap();
    (void)shell::updater::read_public_key(text);
    if (auto signature = shell::updater::read_signature(text)) {
        (void)shell::updater::signed_version(*signature);
        (void)shell::updater::check_signed_version(*signature, "0.2.0");
    }
    return 0;
}
