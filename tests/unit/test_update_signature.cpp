// Release signatures: the verifier against files made by the real minisign tool with the test key
// (tests/fixtures/update/make_fixtures.sh), and a table of tampered inputs, all refused.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "shell/updater/signature.hpp"
#include "update_test_support.hpp"

namespace {

using namespace shell::updater;
using Bytes = std::vector<std::uint8_t>;

using update_test::base64;
using update_test::unbase64;
// Returns the whole fixture file as one string, so its bytes can be cut into lines or copied into
// a byte vector.
std::string read_fixture(const std::string& name) { return update_test::fixture(name); }

// These namespace-scope constants are loaded once, before any test runs. kPrehashed is the "ED"
// form of the signature and kLegacy the "Ed" form, as the first test checks.
const std::string kPublicKey = update_test::test_public_key();
const std::string kPayloadText = read_fixture("update/payload.bin");
const Bytes kPayload(kPayloadText.begin(), kPayloadText.end());
const std::string kPrehashed = read_fixture("update/payload.bin.minisig");
const std::string kLegacy = read_fixture("update/payload.bin.legacy.minisig");

// std::getline splits on '\n' and drops it, so a file whose last line ends with a line feed gives
// no empty last element. A '\r' before the '\n' stays in the line.
std::vector<std::string> lines(const std::string& file) {
    std::vector<std::string> out;
    std::istringstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Appends "\n" after every part, so join(lines(f)) gives back f whenever f ends with a line feed.
// A file without a final line feed gains one.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) out += part + "\n";
    return out;
}

// Decodes one base64 line of the file, changes its bytes and encodes it again.
std::string edit_line_bytes(const std::string& file, std::size_t index, const std::function<void(std::string&)>& edit) {
    // index is not range-checked, so callers must pass a line that exists.
    auto parts = lines(file);
    std::string bytes = unbase64(parts[index]);
    edit(bytes);
    parts[index] = base64(bytes);
    return join(parts);
}

// verify_release takes the minisign file as one outer base64 string, so the raw fixture text is
// encoded first. The default version matches "version:0.2.0" in the fixtures' trusted comment, and
// std::nullopt skips the version check.
shell::Result<void> verify(const std::string& signature_file, const Bytes& payload = kPayload,
                           std::optional<std::string_view> version = "0.2.0") {
    return verify_release(kPublicKey, base64(signature_file), payload, version);
}

TEST(UpdateSignature, MinisignSignaturesOfBothFormsVerify) {
    // The four lines are the untrusted comment, the signature line, the trusted comment and the
    // global signature, which the tests index as 0 to 3.
    ASSERT_EQ(lines(kPrehashed).size(), 4u);
    for (const auto& [file, tag] : {std::pair{kPrehashed, "ED"}, std::pair{kLegacy, "Ed"}}) {
        auto parsed = read_signature(base64(file));
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(std::string(parsed->algorithm.begin(), parsed->algorithm.end()), tag);
        EXPECT_EQ(parsed->trusted_comment, "timestamp:1714567890\tfile:payload.bin\tversion:0.2.0");
        auto verified = verify(file);
        EXPECT_TRUE(verified) << tag << ": " << verified.error();
    }
}

TEST(UpdateSignature, TheUntrustedCommentIsNotSignedSoItsTextDoesNotMatter) {
    auto parts = lines(kPrehashed);
    parts[0] = "untrusted comment: anything at all";
    EXPECT_TRUE(verify(join(parts)));
}

TEST(UpdateSignature, TamperedInputsAreRefused) {
    Bytes flipped = kPayload;
    // Flipping only the lowest bit of one middle byte keeps the length the same, so only the
    // content check can catch it.
    flipped[flipped.size() / 2] ^= 0x01;
    Bytes longer = kPayload;
    longer.push_back(0);
    const std::string other_key = read_fixture("update/payload.bin.otherkey.minisig");
    // The signature line decodes to 74 bytes: a 2-byte algorithm tag, the 8-byte key id at offset
    // 2 and a 64-byte signature. The edits below rely on these offsets: byte 0 or 1 is the tag,
    // byte 3 is in the key id and byte 40 is in the signature.
    auto key_id_of_test_key = unbase64(lines(kPrehashed)[1]).substr(2, 8);

    struct Case {
        std::string name;
        std::string file;
        Bytes payload;
        std::string error_part;
    };
    // at sets byte i to c. flip toggles the low bit of byte i, so the length and the other bytes
    // stay the same.
    auto at = [](std::size_t i, char c) { return [i, c](std::string& b) { b[i] = c; }; };
    auto flip = [](std::size_t i) { return [i](std::string& b) { b[i] = static_cast<char>(b[i] ^ 0x01); }; };
    std::vector<Case> cases = {
        {"one bit of the payload", kPrehashed, flipped, "does not match its content"},
        {"one bit of the payload (legacy)", kLegacy, flipped, "does not match its content"},
        {"a byte added to the payload", kPrehashed, longer, "does not match its content"},
        {"an empty payload", kPrehashed, {}, "does not match its content"},
        {"trusted comment with another version", [&] {
             // The global signature covers the trusted comment, so changing only the version text
             // must break it even though the payload is untouched.
             auto parts = lines(kPrehashed);
             parts[2] = "trusted comment: timestamp:1714567890\tfile:payload.bin\tversion:0.3.0";
             return join(parts);
         }(), kPayload, "trusted comment of the update signature does not verify"},
        {"trusted comment with a field dropped", [&] {
             // Dropping the file field is refused by the global signature, before any version
             // check could run.
             auto parts = lines(kPrehashed);
             parts[2] = "trusted comment: timestamp:1714567890\tversion:0.2.0";
             return join(parts);
         }(), kPayload, "does not verify"},
        {"one bit of the signature", edit_line_bytes(kPrehashed, 1, flip(40)), kPayload, "does not verify"},
        {"one bit of the global signature", edit_line_bytes(kPrehashed, 3, flip(5)), kPayload, "does not verify"},
        {"key id changed", edit_line_bytes(kPrehashed, 1, flip(3)), kPayload, "signed with another key"},
        {"signed with another key", other_key, kPayload, "signed with another key"},
        {"another key's signature claiming our key id",
         edit_line_bytes(other_key, 1, [&](std::string& b) { b.replace(2, 8, key_id_of_test_key); }), kPayload,
         "does not verify"},
        {"prehashed signature tagged as over the bytes", edit_line_bytes(kPrehashed, 1, at(1, 'd')), kPayload,
         "does not match its content"},
        {"legacy signature tagged as prehashed", edit_line_bytes(kLegacy, 1, at(1, 'D')), kPayload,
         "does not match its content"},
        {"unknown tag", edit_line_bytes(kPrehashed, 1, at(0, 'X')), kPayload, "unknown algorithm"},
        {"signature line one byte short", edit_line_bytes(kPrehashed, 1, [](std::string& b) { b.pop_back(); }),
         kPayload, "decodes to 73 bytes instead of 74"},
        {"signature line one byte long", edit_line_bytes(kPrehashed, 1, [](std::string& b) { b.push_back('x'); }),
         kPayload, "decodes to 75 bytes instead of 74"},
        {"global line one byte short", edit_line_bytes(kPrehashed, 3, [](std::string& b) { b.pop_back(); }), kPayload,
         "decodes to 63 bytes instead of 64"},
        {"signature line not base64", [&] {
             // '*' is outside the base64 alphabet, so decoding the signature line fails before its
             // length is checked.
             auto parts = lines(kPrehashed);
             parts[1][10] = '*';
             return join(parts);
         }(), kPayload, "not valid base64"},
        {"signature line without padding", [&] {
             // The 74 signature bytes are 24 full three-byte groups plus 2 bytes, which encode to
             // 100 characters ending in one '='. Dropping that '=' leaves unpadded base64, and
             // this must be refused.
             auto parts = lines(kPrehashed);
             parts[1].pop_back();
             return join(parts);
         }(), kPayload, "not valid base64"},
        {"a line missing", [&] {
             // The last line is the global signature, so the file keeps its final line feed and
             // only the line count is wrong.
             auto parts = lines(kPrehashed);
             parts.pop_back();
             return join(parts);
         }(), kPayload, "has 3 lines instead of 4"},
        {"an extra line", kPrehashed + "more\n", kPayload, "has 5 lines instead of 4"},
        {"extra bytes after the last line", kPrehashed + "x", kPayload, "does not end with a line feed"},
        {"no line feed at the end", kPrehashed.substr(0, kPrehashed.size() - 1), kPayload,
         "does not end with a line feed"},
        {"CR LF line ends", [&] {
             // getline leaves no '\r' in these lines, so every '\r' here is one added by this
             // loop.
             std::string crlf;
             for (const auto& line : lines(kPrehashed)) crlf += line + "\r\n";
             return crlf;
         }(), kPayload, "carriage return"},
        {"no untrusted comment", [&] {
             auto parts = lines(kPrehashed);
             parts[0] = "comment: x";
             return join(parts);
         }(), kPayload, "not an untrusted comment"},
        {"no trusted comment", [&] {
             auto parts = lines(kPrehashed);
             parts[2] = "trusted: version:0.2.0";
             return join(parts);
         }(), kPayload, "not a trusted comment"},
        {"signature and trusted comment swapped", [&] {
             auto parts = lines(kPrehashed);
             std::swap(parts[1], parts[2]);
             return join(parts);
         }(), kPayload, "not a trusted comment"},
    };
    // ASSERT_FALSE stops the loop at the first case that is wrongly accepted. For each refused
    // case, only a part of the error text is matched.
    for (const auto& c : cases) {
        auto result = verify(c.file, c.payload);
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().find(c.error_part), std::string::npos) << c.name << ": " << result.error();
    }
}

TEST(UpdateSignature, MalformedOuterTextIsRefused) {
    // These cases pass text straight to verify_release, so they test the outer base64 layer
    // itself: no spaces, no line breaks, exact padding and nothing after it.
    const std::string good = base64(kPrehashed);
    // A file of 9000 bytes encodes to 12000 characters and is refused for its length. The one-line
    // case decodes without error and fails only on its line count.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "is empty"},
        {"!!!!", "not valid base64"},
        {good.substr(0, good.size() - 1), "not valid base64"},
        {good.substr(0, 40) + "\n" + good.substr(40), "not valid base64"},
        {" " + good, "not valid base64"},
        {good + "=", "not valid base64"},
        {base64(std::string(9000, 'a')), "too long"},
        {base64("untrusted comment: x\n"), "has 1 lines instead of 4"},
    };
    for (const auto& [text, part] : cases) {
        auto result = verify_release(kPublicKey, text, kPayload, "0.2.0");
        ASSERT_FALSE(result) << text.substr(0, 60);
        EXPECT_NE(result.error().find(part), std::string::npos) << result.error();
    }
}

TEST(UpdateSignature, PublicKeyIsReadStrictly) {
    auto key = read_public_key(kPublicKey);
    ASSERT_TRUE(key) << key.error();
    // A public key file has two lines: an untrusted comment and one base64 key line that decodes
    // to 42 bytes.
    const std::string file = unbase64(kPublicKey);
    auto parts = lines(file);
    // Setting the second tag byte of the key line to 'D' gives "not an Ed25519 key". Removing one
    // decoded byte gives 41 bytes instead of 42.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "is empty"},
        {"not base64", "not valid base64"},
        {base64(parts[1] + "\n"), "has 1 lines instead of 2"},
        {base64(file + "x\n"), "has 3 lines instead of 2"},
        {base64("comment: x\n" + parts[1] + "\n"), "not an untrusted comment"},
        {base64(parts[0] + "\r\n" + parts[1] + "\r\n"), "carriage return"},
        {base64(edit_line_bytes(file, 1, [](std::string& b) { b[1] = 'D'; })), "not an Ed25519 key"},
        {base64(edit_line_bytes(file, 1, [](std::string& b) { b.pop_back(); })), "decodes to 41 bytes instead of 42"},
    };
    for (const auto& [text, part] : cases) {
        auto result = read_public_key(text);
        ASSERT_FALSE(result) << text;
        EXPECT_NE(result.error().find(part), std::string::npos) << result.error();
    }
}

TEST(UpdateSignature, SignedVersionMustEqualTheManifestVersion) {
    struct Case {
        std::string trusted_comment;
        std::string manifest_version;
        bool accepted;
    };
    // The version field is found among tab-separated fields by its exact lowercase name and
    // compared as exact text. Nothing is trimmed or parsed as a version, so build metadata, a "v"
    // prefix, a trailing space and an empty value all make it differ. A repeated version field is
    // refused even when both copies match.
    const std::vector<Case> cases = {
        {"version:0.2.0", "0.2.0", true},
        {"timestamp:1\tversion:0.2.0\tfile:x", "0.2.0", true},
        {"version:1.0.0-rc.1+build.5", "1.0.0-rc.1+build.5", true},
        {"version:nightly", "nightly", true}, // neither is a semantic version: exact text
        {"version:0.2.1", "0.2.0", false},
        {"version:1.0.0-rc.1", "1.0.0", false},
        {"version:1.0.0+a", "1.0.0+b", false},
        {"version:0.2.0 ", "0.2.0", false},
        {"version:v0.2.0", "0.2.0", false},
        {"version:", "0.2.0", false},
        {"timestamp:1\tfile:x", "0.2.0", false},
        {"Version:0.2.0", "0.2.0", false},
        {"xversion:0.2.0", "0.2.0", false},
        {"version:0.2.0\tversion:0.2.0", "0.2.0", false},
        {"", "0.2.0", false},
    };
    for (const auto& c : cases) {
        // Only the trusted comment is filled in, and the other fields stay default, which is
        // enough for these cases.
        SignatureFile signature;
        signature.trusted_comment = c.trusted_comment;
        EXPECT_EQ(check_signed_version(signature, c.manifest_version).has_value(), c.accepted)
            << c.trusted_comment << " vs " << c.manifest_version;
    }
    // A comment with no version field gives a different message from one whose version differs,
    // and both messages are matched in full.
    SignatureFile missing;
    missing.trusted_comment = "timestamp:1";
    EXPECT_EQ(check_signed_version(missing, "0.2.0").error(),
              "the update signature does not name the version it was signed for");
    SignatureFile other;
    other.trusted_comment = "version:0.3.0";
    EXPECT_EQ(check_signed_version(other, "0.2.0").error(),
              "the update signature was made for version 0.3.0, not for version 0.2.0");
}

TEST(UpdateSignature, SignedVersionIsCheckedOnlyWhenRequired) {
    // This fixture is signed without a version field. It is accepted only when no version is
    // required, and the default "0.2.0" gets the missing-version error.
    const std::string no_version = read_fixture("update/payload.bin.noversion.minisig");
    EXPECT_TRUE(verify(no_version, kPayload, std::nullopt));
    auto refused = verify(no_version);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the update signature does not name the version it was signed for");
    // The fixture is signed for 0.2.0, so requiring 0.2.1 is refused with both versions named in
    // the message.
    auto other_version = verify(kPrehashed, kPayload, "0.2.1");
    ASSERT_FALSE(other_version);
    EXPECT_EQ(other_version.error(), "the update signature was made for version 0.2.0, not for version 0.2.1");
}

} // namespace
