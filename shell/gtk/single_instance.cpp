// The single-instance guard on Linux: an exclusive flock as the per-user lock, a Unix stream socket
// served by the GLib main loop as the running instance's endpoint.
#include "shell/single_instance.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <list>
#include <thread>
#include <utility>

#include "shell/diagnostics.hpp"
#include "shell/fatal.hpp"
#include "platform/base/whole_file.hpp"
#include "platform/desktop/runtime_folder.hpp"
#include "shell/gtk/app_inner.hpp"

namespace shell {

namespace {

using Clock = std::chrono::steady_clock;

// Connections that never finish their frame are dropped after this long; a later start gives up
// well before.
constexpr guint kIdleConnectionSeconds = 30;
// Open connections beyond this are closed unanswered, so stray clients cannot use up descriptors.
constexpr std::size_t kMaxConnections = 32;

using platform::UniqueFd;

std::string os_error(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error) + " (os error " + std::to_string(error) + ")";
}

// The per-user folder for the lock and the endpoint: the session's runtime folder, else one of our
// own under /tmp that only this user may enter.
Result<platform::Folder> open_guard_folder(std::string_view identifier) {
    auto folder = platform::open_runtime_folder(identifier);
    if (!folder) return fail(folder.error().description + " (os error " + std::to_string(folder.error().error) + ")");
    return std::move(*folder);
}

// An unreadable working directory (removed, or above a folder without search permission) counts as
// empty.
std::string current_directory() {
    char* path = ::getcwd(nullptr, 0);
    if (path == nullptr) return {};
    std::string result(path);
    std::free(path);
    return result;
}

enum class SendOutcome { NotFound, Answered, Failed, TimedOut };

// Connects to the running instance's endpoint, sends the frame and waits for the answer, all
// within `timeout`.
SendOutcome send_hand_over(const platform::SocketAddress& address, std::string_view frame, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    auto remaining_ms = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return int(std::max<long long>(left, 0));
    };
    UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock) return SendOutcome::NotFound;
    for (;;) {
        if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) break;
        if (errno == EINTR) continue;
        // A full backlog means the instance is there but behind with its connections.
        if (errno != EAGAIN) return SendOutcome::NotFound;
        if (remaining_ms() == 0) return SendOutcome::TimedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    while (!frame.empty()) {
        ssize_t n = ::send(sock.get(), frame.data(), frame.size(), MSG_NOSIGNAL);
        if (n > 0) {
            frame.remove_prefix(std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return SendOutcome::Failed;
        pollfd wait{sock.get(), POLLOUT, 0};
        int ready = ::poll(&wait, 1, remaining_ms());
        if (ready == 0) return SendOutcome::TimedOut;
        if (ready < 0 && errno != EINTR) return SendOutcome::Failed;
    }
    for (;;) {
        char answer = 0;
        ssize_t n = ::recv(sock.get(), &answer, 1, 0);
        if (n == 1) return answer == kHandOverAnswer ? SendOutcome::Answered : SendOutcome::Failed;
        if (n == 0) return SendOutcome::Failed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return SendOutcome::Failed;
        pollfd wait{sock.get(), POLLIN, 0};
        int ready = ::poll(&wait, 1, remaining_ms());
        if (ready == 0) return SendOutcome::TimedOut;
        if (ready < 0 && errno != EINTR) return SendOutcome::Failed;
    }
}

void answer_and_close(UniqueFd& fd) {
    const char answer = kHandOverAnswer;
    // A fresh socket's send buffer always has room for one byte; a client already gone is fine.
    (void)::send(fd.get(), &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    fd.reset();
}

platform::GAttachedSourcePtr watch_fd(int fd, GIOCondition condition, GUnixFDSourceFunc callback, gpointer data) {
    auto source = platform::GAttachedSourcePtr::adopt(g_unix_fd_source_new(fd, condition));
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), G_SOURCE_FUNC(callback), data, nullptr);
    g_source_attach(source.get(), nullptr);
    return source;
}

} // namespace

// The guard's lock and, in the running instance, its endpoint; lives as long as the service,
// which is as long as the process.
struct SingleInstance::State {
    struct Connection {
        State* owner = nullptr;
        UniqueFd fd;
        HandOverReader reader;
        // Each is taken off the loop before the descriptor closes.
        platform::GAttachedSourcePtr io;
        platform::GAttachedSourcePtr idle_timeout;
    };
    struct Pending {
        UniqueFd fd;
        std::string text;
    };

    UniqueFd lock;
    UniqueFd listener;
    platform::GAttachedSourcePtr accept_source;
    std::list<Connection> connections;
    // Hand-overs go to the callback one after the other, even when the callback runs a nested loop
    // in which further frames complete.
    std::deque<Pending> pending;
    bool dispatching = false;
    std::weak_ptr<AppInner> app;
    const SecondInstanceCallback* callback = nullptr;

    void close_connection(Connection* connection) {
        connection->io.reset();
        connection->idle_timeout.reset();
        connections.remove_if([connection](const Connection& c) { return &c == connection; });
    }

    void take_frame(Connection* connection) {
        UniqueFd fd = std::move(connection->fd);
        const std::uint32_t kind = connection->reader.kind();
        std::string text = connection->reader.take_text();
        close_connection(connection);
        if (kind != kHandOverKind) {
            answer_and_close(fd);
            return;
        }
        pending.push_back(Pending{std::move(fd), std::move(text)});
        if (dispatching) return;
        dispatching = true;
        while (!pending.empty()) {
            Pending next = std::move(pending.front());
            pending.pop_front();
            deliver(next.text);
            answer_and_close(next.fd);
        }
        dispatching = false;
    }

    void deliver(std::string_view text) {
        auto inner = app.lock();
        if (!inner || callback == nullptr || !*callback) return;
        HandOver hand_over = split_hand_over_text(text);
        try {
            (*callback)(App(inner), hand_over.args, hand_over.cwd);
        } catch (const std::exception& error) {
            report("the second-start callback failed: ", error.what());
        } catch (...) {
            report("the second-start callback failed: ", "unknown error");
        }
    }

    static gboolean on_readable(gint, GIOCondition, gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        State* state = connection->owner;
        char buffer[16384];
        for (;;) {
            ssize_t n = ::recv(connection->fd.get(), buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
            if (n <= 0) break; // ended before a whole frame, or failed
            switch (connection->reader.feed(std::string_view(buffer, std::size_t(n)))) {
            case HandOverReader::State::NeedMore:
                continue;
            case HandOverReader::State::Complete:
                state->take_frame(connection);
                return G_SOURCE_REMOVE;
            case HandOverReader::State::Malformed:
                state->close_connection(connection);
                return G_SOURCE_REMOVE;
            }
        }
        state->close_connection(connection);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_idle_timeout(gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        connection->owner->close_connection(connection);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_incoming(gint, GIOCondition, gpointer data) {
        auto* state = static_cast<State*>(data);
        for (;;) {
            UniqueFd fd(::accept4(state->listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return G_SOURCE_CONTINUE; // drained, or out of descriptors for now
            }
            // Only this user's own processes hand over to it.
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
                continue;
            if (state->connections.size() >= kMaxConnections) continue;
            Connection& connection = state->connections.emplace_back();
            connection.owner = state;
            connection.fd = std::move(fd);
            connection.io = watch_fd(connection.fd.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable,
                                     &connection);
            connection.idle_timeout =
                platform::GAttachedSourcePtr::adopt(g_timeout_source_new_seconds(kIdleConnectionSeconds));
            g_source_set_callback(connection.idle_timeout.get(), on_idle_timeout, &connection, nullptr);
            g_source_attach(connection.idle_timeout.get(), nullptr);
        }
    }

    // Serves the endpoint from now on. The lock is held, so a socket file left at the name belongs
    // to an instance that has ended.
    Result<void> listen(const platform::Folder& folder, const std::string& name) {
        auto address = platform::socket_address(folder, name);
        if (!address) return fail("the endpoint name is too long: " + name);
        if (::unlinkat(folder.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT)
            return fail(os_error("cannot remove the old endpoint " + name, errno));
        UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!sock) return fail(os_error("cannot create the endpoint", errno));
        if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0)
            return fail(os_error("cannot bind the endpoint " + name, errno));
        if (::listen(sock.get(), SOMAXCONN) != 0) return fail(os_error("cannot listen on the endpoint", errno));
        listener = std::move(sock);
        accept_source = watch_fd(listener.get(), G_IO_IN, on_incoming, this);
        return {};
    }
};

SingleInstance::SingleInstance(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
SingleInstance::~SingleInstance() = default;

Result<void> SingleInstance::initialize(App& app) {
    const GuardNames names = guard_names(app.config().identifier);
    auto folder = open_guard_folder(app.config().identifier);
    if (!folder) {
        report("the single-instance guard is off: ", folder.error());
        return {};
    }
    state_ = std::make_unique<State>();
    const std::string lock_name = lock_file_name(names);
    // Close-on-exec, so that no child process (the web engine's among them) keeps the lock alive
    // after this process.
    state_->lock = UniqueFd(::openat(folder->fd.get(), lock_name.c_str(),
                                     O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!state_->lock) {
        report("the single-instance guard is off: ", os_error("cannot open " + lock_name, errno));
        return {};
    }
    int locked;
    do {
        locked = ::flock(state_->lock.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);

    if (locked != 0 && errno != EWOULDBLOCK) {
        report("the single-instance guard is off: ", os_error("cannot lock " + lock_name, errno));
        return {};
    }
    if (locked != 0) {
        // Another process holds the lock: hand over to it when its endpoint answers the connection.
        auto address = platform::socket_address(*folder, endpoint_file_name(names));
        if (!address) return {};
        const std::string arguments = platform::read_whole_file("/proc/self/cmdline").value_or(std::string());
        const std::string text = encode_hand_over_text(current_directory(), split_command_line(arguments));
        const SendOutcome outcome =
            send_hand_over(*address, encode_hand_over_frame(kHandOverKind, text), kHandOverTimeout);
        if (outcome == SendOutcome::NotFound) return {}; // an independent instance, without an endpoint
        // Whether the running instance took it, failed or stayed silent, this start is over. The
        // application is still being built, so there is no window to clean up.
        exit_process(0);
    }

    state_->app = app.inner().self;
    state_->callback = &callback_;
    if (auto listening = state_->listen(*folder, endpoint_file_name(names)); !listening)
        report("later starts cannot reach this instance: ", listening.error());
    return {};
}

} // namespace shell
