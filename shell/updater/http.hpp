// HTTP GET for the update service, on libcurl: http and https only (redirects included; from an
// https address only to https), bounded in time and in the size of the body it keeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell::updater {

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    std::size_t max_body = 0;
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds total_timeout{60};
    long low_speed_bytes = 1;
    std::chrono::seconds low_speed_time{30};
    // Certificates (PEM) trusted in place of the system's; empty: the system's.
    std::string ca_file;
    // How the body is named in errors: "the update manifest", "the update".
    std::string what = "the response";
};

struct HttpResponse {
    long status = 0;
    std::vector<std::uint8_t> body;
};

// Any status counts as a response; the caller judges it. Fails on a transport error, a time-out
// or a body larger than max_body, with a text that says which.
Result<HttpResponse> http_get(const HttpRequest& request);

// The status code followed by its standard reason phrase, e.g. "404 Not Found".
std::string status_text(long status);

} // namespace shell::updater
