// Signatures of releases: the two-line public-key file compiled into the program and the
// four-line signature file that comes with each release, as the minisign tool writes them, and
// their verification with libsodium. Every malformed input is refused: nothing here trusts a
// byte it has not checked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The base64 text of the public-key file: "untrusted comment: ..." and the base64 of "Ed", the
// key id and the Ed25519 key, each line ending with a line feed.
Result<PublicKey> read_public_key(std::string_view base64_file);

struct SignatureFile {
    std::array<std::uint8_t, 2> algorithm{}; // "Ed": over the bytes; "ED": over their BLAKE2b-512
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;             // after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{}; // over signature + trusted comment
};

// The base64 text of the signature file: "untrusted comment: ...", the base64 of the 74-byte
// signature, "trusted comment: ...", the base64 of the 64-byte global signature; four lines,
// each ending with a line feed, nothing after them.
Result<SignatureFile> read_signature(std::string_view base64_file);

// What can be checked without the signed bytes: the algorithm, the key id and the global
// signature over the signature and its trusted comment.
Result<void> check_signature_key(const PublicKey& key, const SignatureFile& signature);

// The key id, both signatures and the algorithm; fails on any mismatch.
Result<void> verify_signature(const PublicKey& key, const SignatureFile& signature,
                              std::span<const std::uint8_t> data);

// The trusted comment's "version:" field (fields are separated by tabs); none when missing.
// More than one is an error.
Result<std::optional<std::string>> signed_version(const SignatureFile& signature);

// The signed version must equal `version`: as semantic versions when both read as such,
// otherwise as exact text.
Result<void> check_signed_version(const SignatureFile& signature, std::string_view version);

// A release's signature file read and checked as far as it can be before the release is
// downloaded: the key, the file, check_signature_key and, when `required_version` is given, the
// signed version. A signature that fails here can never be valid, whatever the bytes.
struct ReleaseSignature {
    PublicKey key;
    SignatureFile signature;
};
Result<ReleaseSignature> read_release_signature(std::string_view public_key_base64,
                                                std::string_view signature_base64,
                                                std::optional<std::string_view> required_version);

// Everything a release must pass before its bytes may be used: the key, the signature file, the
// signatures over `data`, and, when `required_version` is given, the signed version.
Result<void> verify_release(std::string_view public_key_base64, std::string_view signature_base64,
                            std::span<const std::uint8_t> data, std::optional<std::string_view> required_version);

} // namespace shell::updater
