// The update service's HTTP requests and redirects, against real servers on loopback: plain HTTP,
// and HTTPS served by python3's ssl module with a certificate made by openssl for 127.0.0.1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "loopback_http.hpp"
#include "shell/updater/http.hpp"
#include "temp_home.hpp"

// Handed to posix_spawnp so python3 starts with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::updater::http_get;
using shell::updater::HttpRequest;

// Answers "/go?to=<address>" with a redirect there and anything else with "done".
constexpr const char* kTlsServer = R"py(
import http.server, ssl, sys, threading

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/go?to="):
            self.send_response(302)
            self.send_header("Location", self.path[len("/go?to="):])
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            body = b"done"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()  # until the test closes the pipe
)py";

class TlsServer {
public:
    explicit TlsServer(const fs::path& folder) : cert_((folder / "cert.pem").string()) {
        const std::string key = (folder / "key.pem").string();
        // The paths sit in single quotes for the shell; -nodes leaves the key unencrypted so the
        // script loads it without a passphrase, and the IP subjectAltName lets a client checking
        // against this certificate accept 127.0.0.1.
        const std::string make_cert =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert_ + "' 2>/dev/null";
        if (std::system(make_cert.c_str()) != 0) {
            error_ = "openssl could not make a certificate";
            return;
        }
        // in feeds the child's stdin and out carries its stdout; O_CLOEXEC keeps the original
        // descriptors out of the child, where dup2 leaves only 0 and 1 open from these pipes.
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            error_ = "no pipes";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const char* argv[] = {"python3", "-c", kTlsServer, cert_.c_str(), key.c_str(), nullptr};
        const int spawned = ::posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // Kept even when the spawn fails, so the destructor closes the write end either way.
        stdin_ = in[1];
        if (spawned != 0) {
            // Reset so the destructor does not wait for a process that was never started.
            pid_ = -1;
            ::close(out[0]);
            error_ = "python3 could not be started";
            return;
        }
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        // atoi gives 0 for an empty or non-numeric line, such as when the script exits before
        // printing, and that becomes an error.
        port_ = std::atoi(line.c_str());
        if (port_ <= 0) error_ = "the server gave no port";
    }
    // Closing stdin ends sys.stdin.read() in the script so python3 exits; waiting first would
    // block forever.
    ~TlsServer() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

    const std::string& error() const { return error_; }
    const std::string& cert() const { return cert_; }
    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

private:
    std::string cert_;
    std::string error_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

class UpdateHttp : public ::testing::Test {
protected:
    void SetUp() override {
        tls_.emplace(folder_);
        ASSERT_EQ(tls_->error(), "");
    }
    void TearDown() override { tls_.reset(); }

    // ca_file names the test's own certificate so the self-signed server is accepted; what is the
    // name the error texts use, as in "the request for the update at".
    HttpRequest request(std::string url) const {
        HttpRequest r;
        r.url = std::move(url);
        r.max_body = 1 << 20;
        r.connect_timeout = 10s;
        r.total_timeout = 30s;
        r.ca_file = tls_->cert();
        r.what = "the update";
        return r;
    }

    test_support::TempHome home_{"qd-update-http"};
    // home_ is declared before folder_, so it is built first and its path exists here.
    const fs::path folder_ = home_.path();
    std::optional<TlsServer> tls_;
};

// An https address answering with a redirect to plain http is refused with an error naming the
// first address, and the plain server is never contacted.
TEST_F(UpdateHttp, AnHttpsAddressIsNeverRedirectedToHttp) {
    testing_http::Server plain([](const testing_http::Request&) { return testing_http::ok("plain"); });
    // The script sends everything after "/go?to=" back as the Location, so this address redirects
    // to the plain server.
    const std::string start = tls_->url("/go?to=" + plain.url("/release.exe"));
    auto response = http_get(request(start));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(),
              "the request for the update at " + start + " was redirected to an address that is not https, which is refused");
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(UpdateHttp, RedirectsThatKeepTheSchemeAreFollowed) {
    // https to https.
    auto secure = http_get(request(tls_->url("/go?to=" + tls_->url("/release.exe"))));
    ASSERT_TRUE(secure) << secure.error();
    EXPECT_EQ(secure->status, 200);
    EXPECT_EQ(std::string(secure->body.begin(), secure->body.end()), "done");

    // http to http, and http up to https.
    testing_http::Server target([](const testing_http::Request&) { return testing_http::ok("plain"); });
    testing_http::Server redirecting([&](const testing_http::Request& r) {
        testing_http::Response response;
        response.status = 302;
        response.reason = "Found";
        // "/up" redirects to the https server and any other path to the plain target, covering
        // http to https and http to http.
        response.headers = {{"Location", r.target == "/up" ? tls_->url("/release.exe") : target.url("/release.exe")}};
        return response;
    });
    auto plain = http_get(request(redirecting.url("/across")));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(std::string(plain->body.begin(), plain->body.end()), "plain");
    auto up = http_get(request(redirecting.url("/up")));
    ASSERT_TRUE(up) << up.error();
    EXPECT_EQ(std::string(up->body.begin(), up->body.end()), "done");
}

} // namespace
