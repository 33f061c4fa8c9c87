/*
 * Parses and checks the update manifest JSON, and fills the placeholders in the endpoint address.
 * read_manifest requires a string version that parses as a semantic version, and accepts optional
 * notes and an optional RFC 3339 pub_date. It then takes url and signature either from the
 * platform's entry in `platforms` or from the top level, and keeps the URL only if it parses with
 * an http or https scheme. Every refusal is a text naming the field, and any value from the server
 * is passed through `shown` so it stays short and printable.
 */
#include "shell/updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include "platform/base/url.hpp"
#include "platform/base/utf8.hpp"

namespace shell::updater {

namespace {

using nlohmann::json;

// A value from the server, fit for an error text: JSON-escaped (one line, no control bytes) and
// at most 80 bytes of it.
std::string shown(std::string_view text) {
    constexpr std::size_t kShown = 80;
    const bool cut = text.size() > kShown;
    std::string out = json(std::string(text.substr(0, kShown))).dump(-1, ' ', true, json::error_handler_t::replace);
    if (cut) out += "...";
    return out;
}

std::string not_set(std::string_view field) {
    return "the `" + std::string(field) + "` field was not set on the updater response";
}

std::string not_a_string(std::string_view field, const json& value) {
    return "the `" + std::string(field) + "` field of the updater response is not a string but " +
           std::string(value.type_name());
}

// A required string field of `object`; null counts as not set.
Result<std::string> required_string(const json& object, std::string_view field) {
    auto it = object.find(field);
    if (it == object.end() || it->is_null()) return fail(not_set(field));
    if (!it->is_string()) return fail(not_a_string(field, *it));
    return it->get<std::string>();
}

// An absent or null field gives an empty optional; only a present value of another type fails.
Result<std::optional<std::string>> optional_string(const json& object, std::string_view field) {
    auto it = object.find(field);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(not_a_string(field, *it));
    return std::optional<std::string>(it->get<std::string>());
}

// Checks the range first, so a text that is too short gives false instead of being read past its
// end. `number` does no checks and is only called after this one has passed.
bool digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

int number(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

} // namespace

// Each of the four names is replaced in its literal "{{name}}" form and in its percent-encoded
// form, which matches upper-case hex only. The search resumes after the inserted value, so a value
// holding its own placeholder does not loop. For example, "/{{target}}/{{arch}}" with target
// "linux" and arch "x86_64" gives "/linux/x86_64".
std::string replace_placeholders(std::string_view endpoint, const EndpointValues& values) {
    const std::pair<std::string_view, const std::string*> names[] = {
        {"current_version", &values.current_version},
        {"target", &values.target},
        {"arch", &values.arch},
        {"bundle_type", &values.bundle_type},
    };
    std::string out(endpoint);
    for (const auto& [name, value] : names) {
        for (const std::string& form : {"{{" + std::string(name) + "}}", "%7B%7B" + std::string(name) + "%7D%7D"}) {
            std::size_t at = 0;
            while ((at = out.find(form, at)) != std::string::npos) {
                out.replace(at, form.size(), *value);
                at += value->size();
            }
        }
    }
    return out;
}

// Checks the fixed positions of YYYY-MM-DDThh:mm:ss, then an optional fraction of at least one
// digit, then "Z" or a ±hh:mm offset, which must end the text. The size check of 20 covers the
// shortest form, which has its "Z" at index 19. A second of 60 is accepted for a leap second.
bool is_rfc3339_date_time(std::string_view t) {
    // full-date "T" partial-time time-offset
    if (!digits(t, 0, 4) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2) || t[7] != '-' || !digits(t, 8, 2))
        return false;
    if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return false;
    if (!digits(t, 11, 2) || t[13] != ':' || !digits(t, 14, 2) || t[16] != ':' || !digits(t, 17, 2)) return false;
    const int month = number(t, 5, 2), day = number(t, 8, 2);
    const int hour = number(t, 11, 2), minute = number(t, 14, 2), second = number(t, 17, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    std::size_t at = 19;
    if (at < t.size() && t[at] == '.') {
        ++at;
        const std::size_t start = at;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
        if (at == start) return false;
    }
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) return at + 1 == t.size();
    // The offset takes exactly six characters from its sign, so "+05:30" starting at index 19
    // needs a total size of 25.
    if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
        if (!digits(t, at + 1, 2) || at + 3 >= t.size() || t[at + 3] != ':' || !digits(t, at + 4, 2)) return false;
        if (number(t, at + 1, 2) > 23 || number(t, at + 4, 2) > 59) return false;
        return at + 6 == t.size();
    }
    return false;
}

Result<ReleaseManifest> read_manifest(std::string_view body, std::string_view platform_key) {
    json manifest;
    try {
        // Parses the whole body; parse failures come back as a failure text rather than as an
        // exception.
        manifest = json::parse(body.begin(), body.end());
    } catch (const json::exception& error) {
        // A syntax error, and also a number too large for a double (out_of_range).
        std::string detail = error.what();
        // Without the library's "[json.exception.parse_error.101] " tag.
        if (auto close = detail.find("] "); detail.starts_with("[json.exception.") && close != std::string::npos)
            detail.erase(0, close + 2);
        // The parser quotes what it last read from the body: keep that short and valid text.
        constexpr std::size_t kLongest = 200;
        // The text is cut before utf8_lossy runs, so whatever that function does also covers a
        // sequence split by the cut.
        if (detail.size() > kLongest) detail = detail.substr(0, kLongest) + "...";
        detail = platform::utf8_lossy(detail);
        return fail("the update manifest is not valid JSON: " + detail);
    }
    if (!manifest.is_object())
        return fail("the update manifest is not a JSON object but " + std::string(manifest.type_name()));

    ReleaseManifest release;
    auto version = required_string(manifest, "version");
    if (!version) return fail(version.error());
    // The length is checked before parsing, so an oversized value is refused without being parsed.
    if (version->size() > kLongestVersion)
        return fail("the `version` field of the updater response, " + shown(*version) + ", is longer than " +
                    std::to_string(kLongestVersion) + " characters");
    auto parsed = platform::Version::parse(*version);
    if (!parsed)
        return fail("the `version` field of the updater response, " + shown(*version) +
                    ", is not a semantic version: " + parsed.error());
    // Both the server's text and the parsed version are kept.
    release.version_text = std::move(*version);
    release.version = std::move(*parsed);

    auto notes = optional_string(manifest, "notes");
    if (!notes) return fail(notes.error());
    release.notes = std::move(*notes);
    auto date = optional_string(manifest, "pub_date");
    if (!date) return fail(date.error());
    if (*date && !is_rfc3339_date_time(**date))
        return fail("the `pub_date` field of the updater response, " + shown(**date) +
                    ", is not an RFC 3339 date and time");
    release.pub_date = std::move(*date);

    // The platform's entry, or the release fields at the top level.
    const json* entry = &manifest;
    // A null `platforms` counts as missing, and then url and signature come from the top level. A
    // present `platforms` must hold an object under `platform_key`, with no fallback to the top
    // level.
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && !platforms->is_null()) {
        if (!platforms->is_object())
            return fail("the `platforms` field of the updater response is not an object but " +
                        std::string(platforms->type_name()));
        auto found = platforms->find(platform_key);
        if (found == platforms->end())
            return fail("the platform `" + std::string(platform_key) +
                        "` was not found on the response `platforms` object");
        if (!found->is_object())
            return fail("the platform `" + std::string(platform_key) + "` of the updater response is not an object but " +
                        std::string(found->type_name()));
        entry = &*found;
    }
    auto url = required_string(*entry, "url");
    if (!url) return fail(url.error());
    auto signature = required_string(*entry, "signature");
    if (!signature) return fail(signature.error());

    // The stored url is the parser's serialization, not the server's text, and only the http and
    // https schemes pass; for example, an ftp address fails here.
    auto address = platform::Url::parse(*url);
    if (!address || (address->scheme() != "http" && address->scheme() != "https"))
        return fail("the `url` field of the updater response, " + shown(*url) + ", is not an http or https address");
    release.url = address->serialize();
    release.signature = std::move(*signature);
    return release;
}

} // namespace shell::updater
