// A small HTTP/1.1 server on 127.0.0.1 for the update service's tests: each connection gets one
// answer from the test's handler, which can also keep the connection silent or close it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_http {

// The request line and headers of one connection; any body bytes that arrive after the blank line
// are read with the head and then dropped.
struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case

    // Compares names exactly against the lower-cased names stored by read_request, so callers pass
    // lower case; gives the first match, or an empty string both when the header is missing and
    // when its value is empty.
    std::string header(std::string_view name) const {
        for (const auto& [key, value] : headers)
            if (key == name) return value;
        return {};
    }
};

struct Response {
    int status = 200;
    std::string reason = "OK";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // answer checks `silent` first, then `raw`, and only then forms a response from the other
    // fields.
    bool silent = false;   // accept, read the request, then send nothing until the server stops
    std::string raw;       // when set, sent as it is instead of a formed response
    // When set, the body is sent `drip_bytes` at a time with a pause of `drip_every` after each
    // chunk, until it is all sent, the client gives up or the server stops.
    std::size_t drip_bytes = 0;
    std::chrono::milliseconds drip_every{0};
};

// A 200 response with `body` and one Content-Type header.
inline Response ok(std::string body, std::string type = "application/json") {
    Response r;
    r.body = std::move(body);
    r.headers = {{"Content-Type", std::move(type)}};
    return r;
}

class Server {
public:
    explicit Server(std::function<Response(const Request&)> handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port; getsockname reads it back for port() and url().
        address.sin_port = 0;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 64);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The accept thread starts last, once port_ is set.
        thread_ = std::thread([this] { serve(); });
    }

    // stopping_ is seen within the 100 ms poll of serve, silent waits and drip. Joining the accept
    // thread before taking the lock means no connection thread is added while they are joined.
    // read_request blocks in recv without checking stopping_, so a client that neither finishes
    // its head nor closes holds up the join.
    ~Server() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        std::lock_guard lock(mutex_);
        for (std::thread& connection : connections_) connection.join();
    }

    int port() const { return port_; }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    // A copy taken under the lock, in the order the connection threads recorded the requests.
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            // One thread per connection, kept until the destructor joins it.
            connections_.emplace_back([this, fd] { answer(fd); });
        }
    }

    // Gives false when the peer closes or fails before the blank line. For example, "GET /a
    // HTTP/1.1\r\nHost: x\r\n\r\n" gives method "GET", target "/a" and headers [("host", "x")].
    static bool read_request(int fd, Request& request) {
        std::string data;
        char buffer[4096];
        while (data.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        std::size_t line_end = data.find("\r\n");
        const std::string first = data.substr(0, line_end);
        const auto space = first.find(' ');
        request.method = first.substr(0, space);
        // The target is the text between the first and the last space of the request line.
        request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
        std::size_t at = line_end + 2;
        while (true) {
            const std::size_t end = data.find("\r\n", at);
            // An empty line (end == at) ends the head.
            if (end == at || end == std::string::npos) break;
            std::string line = data.substr(at, end - at);
            const auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Only leading spaces are trimmed; tabs and trailing spaces stay.
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(value.begin());
            request.headers.emplace_back(std::move(name), std::move(value));
            at = end + 2;
        }
        return true;
    }

    static bool send_all(int fd, std::string_view data) {
        while (!data.empty()) {
            // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE.
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // With a 10-byte body and drip_bytes 4, this sends chunks of 4, 4 and 2 bytes, with a pause
    // after each one, the last included.
    void drip(int fd, const Response& response) {
        std::string_view rest = response.body;
        while (!rest.empty() && !stopping_) {
            const std::size_t chunk = std::min(rest.size(), response.drip_bytes);
            if (!send_all(fd, rest.substr(0, chunk))) return;
            rest.remove_prefix(chunk);
            // The pause, cut short when the client closes the connection.
            pollfd p{fd, POLLIN, 0};
            // Readable means either data or a close. A zero or negative recv ends the drip; a byte
            // the client sent is consumed and the drip goes on.
            if (::poll(&p, 1, static_cast<int>(response.drip_every.count())) > 0) {
                char c;
                if (::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) return;
            }
        }
    }

    void answer(int fd) {
        Request request;
        if (read_request(fd, request)) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            // The handler runs outside the lock and may run on several connection threads at once.
            Response response = handler_(request);
            if (response.silent) {
                while (!stopping_) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 100) > 0) {
                        char c;
                        if (::recv(fd, &c, 1, 0) <= 0) break; // the client gave up
                    }
                }
            } else if (!response.raw.empty()) {
                send_all(fd, response.raw);
            } else {
                std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
                for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
                // Content-Length is always the full body size, even when the body is dripped, and
                // the connection is always closed after the answer.
                head += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
                send_all(fd, head);
                if (response.drip_bytes == 0) {
                    send_all(fd, response.body);
                } else {
                    drip(fd, response);
                }
            }
        }
        ::close(fd);
    }

    std::function<Response(const Request&)> handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // Guards connections_ and requests_; mutable so that requests() can lock it from a const
    // method.
    mutable std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<Request> requests_;
};

} // namespace testing_http
