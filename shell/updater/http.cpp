/*
 * Performs one blocking HTTP GET with libcurl and collects the body in memory up to a byte limit.
 * http_get initialises libcurl once per process, builds the header list, and sets protocol limits,
 * timeouts and size caps on an easy handle. It then turns curl's result into a failure message or
 * into the body with its status. The Sink handed to write_body through CURLOPT_WRITEDATA records
 * whether the limit stopped the transfer, and http_get checks that before any other curl error.
 * status_text renders a status code for messages.
 */
#include "shell/updater/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace shell::updater {

namespace {

// call_once runs the global initialisation once, even when several threads make their first
// request together.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr free the handle and the header list on every return path.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Sink {
    std::vector<std::uint8_t>* body;
    std::size_t max;
    bool too_large = false;
};

// size × count is the chunk length. Comparing it with the room left cannot overflow, since the
// body never grows past max: with max 100, body 90 and a chunk of 20, 20 > 10 refuses it.
// Returning less than the chunk makes curl abort the transfer.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    if (bytes > sink->max - sink->body->size()) {
        sink->too_large = true;
        return 0; // ends the transfer with a write error
    }
    sink->body->insert(sink->body->end(), reinterpret_cast<std::uint8_t*>(data),
                       reinterpret_cast<std::uint8_t*>(data) + bytes);
    return bytes;
}

std::string too_large(const HttpRequest& request) {
    return request.what + " is larger than the limit of " + std::to_string(request.max_body) + " bytes";
}

} // namespace

// Only transport problems are failures; any status the server answers with, 404 or 500 included,
// comes back as a response for the caller to judge.
Result<HttpResponse> http_get(const HttpRequest& request) {
    init_curl_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return fail("cannot start an HTTP request: out of memory");

    HttpResponse response;
    Sink sink{&response.body, request.max_body};
    char error_buffer[CURL_ERROR_SIZE] = {};

    // A failed append returns null and leaves the list as it was, so the list is freed by hand
    // before the unique_ptr owns it.
    curl_slist* list = nullptr;
    for (const auto& header : request.headers) {
        curl_slist* grown = curl_slist_append(list, header.c_str());
        if (grown == nullptr) {
            curl_slist_free_all(list);
            return fail("cannot start an HTTP request: out of memory");
        }
        list = grown;
    }
    // curl reads this list during the transfer without copying it, so it must stay alive until
    // curl_easy_perform returns; with no headers, a null list sends none of our own.
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(list);

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Keeps curl from using signals for timeouts, which matters when requests run on several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Zero-initialised, so an empty first byte later means curl left no message.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    // Only web addresses, also after a redirect: a server must not make us read local files.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // An https address stays on https: a redirect must not take the request off encryption.
    const bool https_only = request.url.size() >= 8 && curl_strnequal(request.url.c_str(), "https://", 8);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    // curl reads these two timeouts and the low-speed time as whole seconds.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.total_timeout.count()));
    // The transfer is aborted when it stays below low_speed_bytes per second for low_speed_time
    // seconds.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
    // A length announced beyond the limit is refused before the body comes.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    // A body whose length is not announced is bounded by write_body instead.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

    const CURLcode result = curl_easy_perform(c);
    // Checked before the generic branch: a write_body refusal surfaces as a write error that would
    // otherwise get curl's plain message.
    if (sink.too_large || result == CURLE_FILESIZE_EXCEEDED) return fail(too_large(request));
    // With https as the only redirect protocol, a redirect to http fails as an unsupported
    // protocol, so that code is read as a refused redirect only when https_only is set.
    if (result == CURLE_UNSUPPORTED_PROTOCOL && https_only)
        return fail("the request for " + request.what + " at " + request.url +
                    " was redirected to an address that is not https, which is refused");
    if (result != CURLE_OK) {
        // curl's own message from the buffer is usually more specific than the text for the code.
        std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
        return fail("the request for " + request.what + " at " + request.url + " failed: " + detail);
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

// Known codes get their reason phrase and others only the number: 404 gives "404 Not Found", 299
// gives "299".
std::string status_text(long status) {
    const char* reason = nullptr;
    switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non-Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 425: reason = "Too Early"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: break;
    }
    std::string text = std::to_string(status);
    if (reason != nullptr) {
        text += ' ';
        text += reason;
    }
    return text;
}

} // namespace shell::updater
