/*
 * Parses the base64-wrapped public-key and signature files in the minisign layout and verifies
 * releases with libsodium. Each file is base64-decoded into an owned buffer, split into lines that
 * each end with a line feed, and some of those lines are base64-decoded again into fixed-size
 * fields. check_signature_key checks what needs no release bytes: the algorithm, the key id and
 * the global signature over the trusted comment. verify_signature adds the check over the bytes.
 * read_release_signature and verify_release chain parsing, these checks and the optional
 * signed-version comparison, stopping at the first failure.
 */
#include "shell/updater/signature.hpp"

#include <sodium.h>

#include <vector>

#include "platform/base/semver.hpp"

namespace shell::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init returns 1 when libsodium is already initialised, which counts as success here, so
// each entry point that reaches libsodium can call this first.
Result<void> ready() {
    if (sodium_init() < 0) return fail("the cryptography library could not be initialised");
    return {};
}

// Strict base64 (the standard alphabet, padded, nothing else) of exactly `size` bytes.
Result<std::vector<std::uint8_t>> decode(std::string_view text, std::size_t size, std::string_view what) {
    // One byte more than needed. A text that decodes to exactly size + 1 bytes fails the length
    // test below, and a longer one overflows the buffer and makes the call fail, so neither is
    // silently cut short.
    std::vector<std::uint8_t> bytes(size + 1);
    std::size_t length = 0;
    // Without an end pointer any character that is not part of the encoding is an error; the one
    // spare byte tells a longer decoding from an exact one.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return fail(std::string(what) + " is not valid base64 or is too long");
    // Also refuses short decodings. For the 42-byte key line, a text that decodes to 41 bytes
    // fails here, and the message gives both counts.
    if (length != size)
        return fail(std::string(what) + " decodes to " + std::to_string(length) + " bytes instead of " +
                    std::to_string(size));
    // Drops the spare byte so callers can copy from begin to end into arrays of exactly `size`.
    bytes.resize(size);
    return bytes;
}

// The whole base64 file decoded, at most `limit` bytes.
Result<std::string> decode_file(std::string_view text, std::size_t limit, std::string_view what) {
    // An empty text would decode to zero bytes and only fail later as a file with zero lines, so
    // it is refused here with a clearer message.
    if (text.empty()) return fail(std::string(what) + " is empty");
    // The buffer is the limit. A decoding longer than `limit` makes sodium_base642bin fail, which
    // is how the callers' 4096- and 8192-byte caps are enforced.
    std::string bytes(limit, '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return fail(std::string(what) + " is not valid base64 or is too long");
    // Shrinks the buffer to the bytes actually decoded, so the line splitter sees no trailing
    // zeros.
    bytes.resize(length);
    return bytes;
}

// Splits a file into its lines; every line must end with a line feed and hold no carriage return.
Result<std::vector<std::string_view>> lines_of(std::string_view file, std::size_t expected, std::string_view what) {
    std::vector<std::string_view> lines;
    while (!file.empty()) {
        const auto end = file.find('\n');
        if (end == std::string_view::npos)
            return fail(std::string(what) + ": line " + std::to_string(lines.size() + 1) + " does not end with a line feed");
        std::string_view line = file.substr(0, end);
        if (line.find('\r') != std::string_view::npos)
            return fail(std::string(what) + ": line " + std::to_string(lines.size() + 1) + " holds a carriage return");
        lines.push_back(line);
        file.remove_prefix(end + 1);
    }
    // An empty file gives zero lines and fails here. So does an extra blank line at the end, which
    // counts as a line of its own.
    if (lines.size() != expected)
        return fail(std::string(what) + " has " + std::to_string(lines.size()) + " lines instead of " +
                    std::to_string(expected));
    return lines;
}

// The lines of a base64 file of `count` lines whose first is an untrusted comment.
Result<std::vector<std::string_view>> commented_lines(std::string& file, std::string_view base64_file,
                                                      std::size_t limit, std::size_t count, std::string_view what) {
    if (auto ok = ready(); !ok) return fail(ok.error());
    auto decoded = decode_file(base64_file, limit, what);
    if (!decoded) return fail(decoded.error());
    // The returned views point into `file`, which the caller owns and must keep alive while using
    // them; that is why the decoded text is moved into it rather than kept in a local.
    file = std::move(*decoded);
    auto lines = lines_of(file, count, what);
    if (!lines) return fail(lines.error());
    // Element 0 exists here: lines_of has already ensured exactly `count` lines, and both callers
    // ask for at least two.
    if (!(*lines)[0].starts_with(kUntrusted))
        return fail(std::string(what) + ": the first line is not an untrusted comment");
    return lines;
}

// A key id as the signing tool shows it: the little-endian number in upper-case hexadecimal.
std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Walks the bytes from last to first so the number reads most significant first. Bytes 01 02
    // 03 04 05 06 07 08 give "0807060504030201".
    for (std::size_t i = id.size(); i-- > 0;) {
        text += digits[id[i] >> 4];
        text += digits[id[i] & 15];
    }
    return text;
}

// Compares only the two letters. name[2] is the literal's terminator and is ignored.
bool algorithm_is(const std::array<std::uint8_t, 2>& algorithm, const char (&name)[3]) {
    return algorithm[0] == static_cast<std::uint8_t>(name[0]) && algorithm[1] == static_cast<std::uint8_t>(name[1]);
}

} // namespace

Result<PublicKey> read_public_key(std::string_view base64_file) {
    constexpr std::string_view what = "the update public key";
    std::string file;
    auto lines = commented_lines(file, base64_file, 4096, 2, what);
    if (!lines) return fail(lines.error());
    // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key, split below at
    // offsets 2 and 10.
    auto key_line = decode((*lines)[1], 42, "the key line of the update public key");
    if (!key_line) return fail(key_line.error());
    // A key line starting with "ED" is refused. That form is accepted only on signatures, in
    // check_signature_key.
    if ((*key_line)[0] != 'E' || (*key_line)[1] != 'd')
        return fail(std::string(what) + " is not an Ed25519 key");
    PublicKey key;
    std::copy(key_line->begin() + 2, key_line->begin() + 10, key.key_id.begin());
    std::copy(key_line->begin() + 10, key_line->end(), key.key.begin());
    return key;
}

Result<SignatureFile> read_signature(std::string_view base64_file) {
    constexpr std::string_view what = "the update signature";
    std::string file;
    // Comments are one line each; a file beyond this size is not a signature file.
    auto lines = commented_lines(file, base64_file, 8192, 4, what);
    if (!lines) return fail(lines.error());
    if (!(*lines)[2].starts_with(kTrusted))
        return fail(std::string(what) + ": the third line is not a trusted comment");

    // 74 bytes: 2 of algorithm, 8 of key id and 64 of signature. The algorithm is not checked here
    // but in check_signature_key.
    auto signature_line = decode((*lines)[1], 74, "the signature line of the update signature");
    if (!signature_line) return fail(signature_line.error());
    auto global_line = decode((*lines)[3], 64, "the global signature line of the update signature");
    if (!global_line) return fail(global_line.error());

    SignatureFile signature;
    std::copy(signature_line->begin(), signature_line->begin() + 2, signature.algorithm.begin());
    std::copy(signature_line->begin() + 2, signature_line->begin() + 10, signature.key_id.begin());
    std::copy(signature_line->begin() + 10, signature_line->end(), signature.signature.begin());
    // Copied out before `file`, which the line views point into, goes out of scope.
    signature.trusted_comment = std::string((*lines)[2].substr(kTrusted.size()));
    std::copy(global_line->begin(), global_line->end(), signature.global_signature.begin());
    return signature;
}

Result<void> check_signature_key(const PublicKey& key, const SignatureFile& signature) {
    if (auto ok = ready(); !ok) return fail(ok.error());
    // "ED" signs a BLAKE2b hash of the bytes and "Ed" the bytes themselves. Any other pair is
    // refused before the key ids are compared.
    if (!algorithm_is(signature.algorithm, "ED") && !algorithm_is(signature.algorithm, "Ed"))
        return fail("the update signature uses an unknown algorithm");
    // Compared before any cryptography, so a wrong key yields a message naming both ids instead of
    // a generic verification failure.
    if (signature.key_id != key.key_id)
        return fail("the update was signed with another key (key id " + key_id_text(signature.key_id) +
                    ", expected " + key_id_text(key.key_id) + ")");

    // The global signature binds the trusted comment to the signature.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    // The comment is appended without its "trusted comment: " prefix, which read_signature has
    // already stripped.
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return fail("the trusted comment of the update signature does not verify");
    return {};
}

Result<void> verify_signature(const PublicKey& key, const SignatureFile& signature,
                              std::span<const std::uint8_t> data) {
    // Repeats check_signature_key, so this can be called on a key and signature that did not pass
    // through read_release_signature.
    if (auto checked = check_signature_key(key, signature); !checked) return fail(checked.error());
    int verified;
    if (algorithm_is(signature.algorithm, "ED")) {
        // The unkeyed BLAKE2b hash at its largest size, 64 bytes, is what an "ED" signature
        // covers. The whole release is hashed from memory before the check.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
    }
    if (verified != 0) return fail("the update's signature does not match its content");
    return {};
}

Result<std::optional<std::string>> signed_version(const SignatureFile& signature) {
    constexpr std::string_view kField = "version:";
    std::optional<std::string> found;
    std::string_view rest = signature.trusted_comment;
    // Splits on tabs, and text without a tab is one field. With "timestamp:1", a tab, then
    // "version:1.2.0", the second field yields "1.2.0". An empty comment is one empty field and
    // yields none.
    while (true) {
        const auto tab = rest.find('\t');
        const std::string_view field = rest.substr(0, tab);
        if (field.starts_with(kField)) {
            // A second match fails even when both fields give the same version.
            if (found) return fail("the trusted comment of the update signature has more than one version field");
            found = std::string(field.substr(kField.size()));
        }
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }
    return found;
}

Result<void> check_signed_version(const SignatureFile& signature, std::string_view version) {
    auto signed_text = signed_version(signature);
    if (!signed_text) return fail(signed_text.error());
    if (!*signed_text) return fail("the update signature does not name the version it was signed for");
    const std::string& text = **signed_text;
    auto a = platform::Version::parse(text);
    auto b = platform::Version::parse(version);
    // The comparison is semantic only when both sides parse. If either fails to parse, only
    // identical text matches.
    const bool same = (a && b) ? *a == *b : text == version;
    if (!same) {
        // The signed text comes from the server: shown only when it is a short, plain version.
        const bool plain = a.has_value() && text.size() <= 64;
        return fail("the update signature was made for " + (plain ? "version " + text : std::string("another version")) +
                    ", not for version " + std::string(version));
    }
    return {};
}

Result<ReleaseSignature> read_release_signature(std::string_view public_key_base64,
                                                std::string_view signature_base64,
                                                std::optional<std::string_view> required_version) {
    // The steps run in order: the key, then the signature file, then the key check and the
    // version. The first failure is returned and nothing after it runs.
    auto key = read_public_key(public_key_base64);
    if (!key) return fail(key.error());
    auto signature = read_signature(signature_base64);
    if (!signature) return fail(signature.error());
    if (auto checked = check_signature_key(*key, *signature); !checked) return fail(checked.error());
    // Without a required version, the trusted comment may name any version or none.
    if (required_version) {
        if (auto same = check_signed_version(*signature, *required_version); !same) return fail(same.error());
    }
    return ReleaseSignature{*key, std::move(*signature)};
}

Result<void> verify_release(std::string_view public_key_base64, std::string_view signature_base64,
                            std::span<const std::uint8_t> data, std::optional<std::string_view> required_version) {
    auto release = read_release_signature(public_key_base64, signature_base64, required_version);
    if (!release) return fail(release.error());
    // verify_signature repeats the key check already done above before it checks the bytes.
    return verify_signature(release->key, release->signature, data);
}

} // namespace shell::updater
