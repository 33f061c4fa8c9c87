/*
 * Carries class-object calls between processes of one user over Unix stream sockets. serve
 * publishes a listening socket for a class, and its accept thread gives each same-user connection
 * a detached thread of its own. That thread reads frames, creates at most one object through the
 * class factory, forwards Activate calls to it, and answers every frame with a Reply frame holding
 * an HRESULT. On the client side, connect reaches the socket, create_remote_instance asks for the
 * object, and ActivationProxy sends later calls over that one connection. Payloads hold
 * little-endian counted UTF-16 strings, raw GUID bytes and 32-bit results.
 */
#include "platform/windows/com/com_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <expected>
#include <mutex>
#include <random>
#include <thread>

#include "platform/windows/com/apartment.hpp"
#include "platform/windows/com/com_object.hpp"
#include "platform/windows/com/error_info.hpp"
#include "platform/windows/toast/notification_activation.hpp"
#include "platform/desktop/runtime_folder.hpp"
#include "platform/base/system_error.hpp"

namespace platform::com::channel {

namespace {

// Reads from the front of a payload; every read checks what is left.
struct Cursor {
    std::string_view rest;
    bool u32(std::uint32_t& value) {
        if (rest.size() < 4) return false;
        value = get_u32_le(rest);
        rest.remove_prefix(4);
        return true;
    }
    // The data is a unit count followed by two bytes per unit, low byte first. Dividing the bytes
    // left by two avoids overflowing a multiplication: a count of 3 needs 6 bytes, so with 5 left
    // the read fails. After that failure the count's 4 bytes are already consumed, which does not
    // matter because every caller gives up on false.
    bool text(std::u16string& value) {
        std::uint32_t units = 0;
        if (!u32(units) || rest.size() / 2 < units) return false;
        value.resize(units);
        for (std::uint32_t i = 0; i < units; ++i)
            value[i] = char16_t(static_cast<unsigned char>(rest[2 * i]) | (static_cast<unsigned char>(rest[2 * i + 1]) << 8));
        rest.remove_prefix(std::size_t(units) * 2);
        return true;
    }
};

// This mirrors Cursor::text: u"ab" becomes 02 00 00 00 61 00 62 00.
void put_text(std::string& out, std::u16string_view text) {
    put_u32_le(out, std::uint32_t(text.size()));
    for (char16_t unit : text) {
        out.push_back(char(unit & 0xFF));
        out.push_back(char(unit >> 8));
    }
}

std::string errno_text(int error) { return std::strerror(error); }

} // namespace

std::string encode_frame(Op op, std::string_view payload) { return platform::encode_frame(kMagic, std::uint32_t(op), payload); }

// The GUID travels in its in-memory byte order, and decode_iid reads it back with guid_from_bytes.
std::string encode_iid(const IID& iid) {
    const auto bytes = guid_bytes(iid);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Any length other than exactly 16 bytes is rejected.
std::optional<IID> decode_iid(std::string_view payload) {
    if (payload.size() != 16) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), payload.data(), 16);
    return guid_from_bytes(bytes);
}

// The layout is the app user model id, the invoked arguments, a pair count, and then each key
// followed by its value.
std::string encode_activate(const ActivateCall& call) {
    std::string out;
    put_text(out, call.app_user_model_id);
    put_text(out, call.invoked_args);
    put_u32_le(out, std::uint32_t(call.inputs.size()));
    for (const auto& [key, value] : call.inputs) {
        put_text(out, key);
        put_text(out, value);
    }
    return out;
}

std::optional<ActivateCall> decode_activate(std::string_view payload) {
    Cursor in{payload};
    ActivateCall call;
    std::uint32_t count = 0;
    // The count is checked against kMaxInputs before any pair is read, so a large count is
    // rejected without reading further.
    if (!in.text(call.app_user_model_id) || !in.text(call.invoked_args) || !in.u32(count) || count > kMaxInputs)
        return std::nullopt;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string key, value;
        if (!in.text(key) || !in.text(value)) return std::nullopt;
        call.inputs.emplace_back(std::move(key), std::move(value));
    }
    // Trailing bytes make the payload invalid, so a payload must be exactly one call.
    if (!in.rest.empty()) return std::nullopt;
    return call;
}

std::string encode_reply(HRESULT result) {
    std::string out;
    put_u32_le(out, static_cast<std::uint32_t>(result));
    return out;
}

// A reply is exactly the four bytes of the HRESULT's bits, as encode_reply writes them.
std::optional<HRESULT> decode_reply(std::string_view payload) {
    if (payload.size() != 4) return std::nullopt;
    return static_cast<HRESULT>(get_u32_le(payload));
}

// --- the folder and the socket address ------------------------------------------------------------

std::string socket_name(const CLSID& clsid) { return "{" + guid_text(clsid) + "}"; }

namespace {

// The first failure, whether of the runtime folder or of the private folder inside it, is returned
// unchanged.
std::expected<Folder, FolderError> open_socket_folder() {
    auto runtime = open_runtime_folder("quorvelane-com");
    if (!runtime) return runtime;
    return open_private_folder(runtime->path + "/quorvelane-com");
}

bool peer_is_this_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // SO_PEERCRED gives the credentials of the process at the other end of the socket. If the
    // query fails, the peer counts as another user.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::getuid();
}

// With these timeouts, a blocked recv or send fails with EAGAIN or EWOULDBLOCK. read_frame reports
// that as TimedOut.
void set_timeouts(int fd, int seconds) {
    timeval timeout{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        // errno is left set for the caller: call reads it after a false return.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(std::size_t(n));
            continue;
        }
        // A send that returns zero is treated as a failure, not retried.
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

// Why no frame was read: the peer closed the connection (or it was reset), nothing came in time,
// or the bytes were not a frame.
enum class NoFrame { Closed, TimedOut, Malformed };

// Reads one whole frame. Bytes received past the frame stay in `pending` for the next one.
std::expected<FrameReader, NoFrame> read_frame(int fd, std::string& pending) {
    // A new reader is made for every frame. Buffered bytes are fed first, and recv runs only while
    // the reader still needs more.
    FrameReader reader = frame_reader();
    char buffer[8192];
    for (;;) {
        if (!pending.empty()) {
            reader.feed(pending);
            pending.erase(0, reader.consumed());
        }
        // The loop leaves as soon as the reader stops asking for bytes, whether it has a whole
        // frame or has rejected the bytes.
        if (reader.state() != FrameReader::State::NeedMore) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::unexpected(NoFrame::TimedOut);
        // A recv of zero bytes is an orderly close, and other errors, such as a reset, count as
        // closed too.
        if (n <= 0) return std::unexpected(NoFrame::Closed);
        pending.assign(buffer, std::size_t(n));
    }
    if (reader.state() != FrameReader::State::Complete) return std::unexpected(NoFrame::Malformed);
    return reader;
}

// --- the serving side -------------------------------------------------------------------------------

// Connections being served, across the served classes.
struct Slots {
    std::mutex mutex;
    std::condition_variable freed;
    // active counts the connections that have a serving thread. freed is signalled each time one
    // ends, so accept_loop can take the next peer.
    std::size_t active = 0;
};
Slots& slots() {
    // The object is never deleted, so detached serving threads still running while the process
    // exits never touch a destroyed mutex.
    static Slots* s = new Slots(); // lives to the end of the process
    return *s;
}

void release_slot() {
    {
        std::lock_guard lock(slots().mutex);
        --slots().active;
    }
    // The notify comes after the lock is dropped, so the woken accept thread can take the mutex at
    // once.
    slots().freed.notify_one();
}

// Calls the object on behalf of one connection until the peer leaves or misbehaves.
void serve_connection(UniqueFd fd, IClassFactory* factory) {
    // Each connection thread joins the multithreaded apartment for its life. The object is
    // released before CoUninitialize, and the slot is freed last.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IUnknown> object;
    std::string pending;
    for (;;) {
        auto frame = read_frame(fd.get(), pending);
        if (!frame) break;
        // Every frame gets exactly one reply. A kind this loop does not handle is answered with
        // E_NOTIMPL.
        HRESULT result = E_NOTIMPL;
        switch (static_cast<Op>(frame->kind())) {
        case Op::CreateInstance: {
            auto iid = decode_iid(frame->payload());
            if (!iid) {
                result = E_INVALIDARG;
            } else if (object) {
                // A second CreateInstance on the same connection fails and leaves the existing
                // object untouched.
                result = E_UNEXPECTED; // one object a connection
            } else {
                ComPtr<IUnknown> created;
                // No outer object is passed, so the object is never aggregated across processes.
                // The object is queried for the IID the client sent.
                result = factory->CreateInstance(nullptr, &*iid, created.put_void());
                if (succeeded(result)) object = std::move(created);
            }
            break;
        }
        case Op::Activate: {
            auto call = decode_activate(frame->payload());
            ComPtr<INotificationActivationCallback> callback;
            if (!call) {
                result = E_INVALIDARG;
            } else if (!object) {
                // Activate needs an object created earlier on this connection. If that object does
                // not answer INotificationActivationCallback, the QueryInterface failure becomes
                // the reply.
                result = E_UNEXPECTED;
            } else if (succeeded(result = object.as(IID_INotificationActivationCallback, callback))) {
                // The strings stay as they came, each ended by one NUL unit.
                std::vector<std::u16string> texts;
                std::vector<NOTIFICATION_USER_INPUT_DATA> inputs;
                texts.reserve(call->inputs.size() * 2);
                for (const auto& [key, value] : call->inputs) {
                    texts.push_back(key);
                    texts.push_back(value);
                }
                // The pointers are taken only after texts has stopped growing, so no later
                // reallocation can invalidate them. Pair k uses entries 2k and 2k + 1.
                for (std::size_t i = 0; i < texts.size(); i += 2) inputs.push_back({texts[i].c_str(), texts[i + 1].c_str()});
                result = callback->Activate(call->app_user_model_id.c_str(), call->invoked_args.c_str(),
                                            inputs.empty() ? nullptr : inputs.data(), ULONG(inputs.size()));
            }
            break;
        }
        default: break;
        }
        // If the reply cannot be sent, the connection ends.
        if (!send_all(fd.get(), encode_frame(Op::Reply, encode_reply(result)))) break;
    }
    object.reset();
    CoUninitialize();
    release_slot();
}

struct Served {
    UniqueFd listener;
    // The listener is owned by the accept thread that receives this struct.
    IClassFactory* factory; // one reference, kept for the process's life
};

void accept_loop(Served served) {
    for (;;) {
        // At the limit, the next peers wait in the socket's queue (their connect has succeeded)
        // until a connection ends, rather than being dropped.
        {
            std::unique_lock lock(slots().mutex);
            // The thread waits for a free slot before it calls accept, so the limit is applied
            // before a connection is taken.
            slots().freed.wait(lock, [] { return slots().active < kMaxConnections; });
        }
        UniqueFd client(::accept4(served.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
            // These errors are passing conditions and the loop retries at once. Other errors lead
            // to the short sleep below.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
            // Out of descriptors or memory for a moment: let the peers go away, then go on.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // A peer of another user is closed by the UniqueFd going out of scope, without a reply and
        // without taking a slot.
        if (!peer_is_this_user(client.get())) continue;
        // A client that stays silent longer than kIdleTimeoutSeconds ends read_frame with
        // TimedOut, which ends its serving loop.
        set_timeouts(client.get(), kIdleTimeoutSeconds);
        {
            std::lock_guard lock(slots().mutex);
            // The slot is counted before the thread starts, and it is given back below if the
            // thread cannot be created.
            ++slots().active;
        }
        try {
            std::thread(serve_connection, std::move(client), served.factory).detach();
        } catch (const std::system_error&) {
            release_slot();
        }
    }
}

} // namespace

// Publishes a socket for the class and starts a detached accept thread that runs for the rest of
// the process. Failures are returned through fail_with, with a code built from errno or from the
// folder error.
HRESULT serve(const CLSID& clsid, IClassFactory* factory) {
    auto folder = open_socket_folder();
    if (!folder)
        return fail_with(hresult_from_win32(system_code_from_errno(folder.error().error)), folder.error().description);
    const std::string name = socket_name(clsid);
    // Bound under a private name first, then renamed over the public one in one step, so a client
    // never finds a half-made socket and an earlier server's socket is replaced.
    std::random_device random;
    // The temporary name starts with a dot and carries the process ID and a random number, so
    // servers of the same class starting at once do not bind the same path.
    const std::string temporary = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(random());
    auto temp_address = socket_address(*folder, temporary);
    if (!temp_address) return fail_with(hresult_from_win32(206), "the socket path is too long: " + folder->path);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return fail_with(hresult_from_win32(system_code_from_errno(errno)), "cannot create a socket: " + errno_text(errno));
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&temp_address->address), temp_address->length) != 0 ||
        ::listen(listener.get(), 64) != 0) {
        // errno is saved first because unlinkat may overwrite it.
        const int number = errno;
        ::unlinkat(folder->fd.get(), temporary.c_str(), 0);
        return fail_with(hresult_from_win32(system_code_from_errno(number)),
                         "cannot listen on " + folder->path + "/" + name + ": " + errno_text(number));
    }
    // renameat replaces any socket already at the public name, and it does so in a single step.
    if (::renameat(folder->fd.get(), temporary.c_str(), folder->fd.get(), name.c_str()) != 0) {
        const int number = errno;
        ::unlinkat(folder->fd.get(), temporary.c_str(), 0);
        return fail_with(hresult_from_win32(system_code_from_errno(number)),
                         "cannot publish " + folder->path + "/" + name + ": " + errno_text(number));
    }
    // The accept thread gets its own factory reference. It is given back here if the thread cannot
    // be started.
    factory->AddRef();
    try {
        std::thread(accept_loop, Served{std::move(listener), factory}).detach();
    } catch (const std::system_error& failure) {
        factory->Release();
        return fail_with(E_OUTOFMEMORY, std::string("cannot start the server thread: ") + failure.what());
    }
    return S_OK;
}

// Returns a connected socket to the server of this class. Most failures, including a missing
// folder, a missing or stale socket and a refused connect, are returned as REGDB_E_CLASSNOTREG.
std::expected<UniqueFd, HRESULT> connect(const CLSID& clsid) {
    auto folder = open_socket_folder();
    if (!folder) return std::unexpected(REGDB_E_CLASSNOTREG);
    auto address = socket_address(*folder, socket_name(clsid));
    if (!address) return std::unexpected(REGDB_E_CLASSNOTREG);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(REGDB_E_CLASSNOTREG);
    // A full queue means the server is there but behind: the connect waits up to the send timeout.
    set_timeouts(fd.get(), kCallTimeoutSeconds);
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) == 0) break;
        if (errno == EINTR) continue;
        // Only a connect still blocked after kCallTimeoutSeconds returns the retry-later code.
        if (errno == EAGAIN)
            return std::unexpected(fail_with(RPC_E_SERVERCALL_RETRYLATER,
                                             "the server process is busy: it took no connection within " +
                                                 std::to_string(kCallTimeoutSeconds) + " seconds"));
        return std::unexpected(REGDB_E_CLASSNOTREG);
    }
    // The server's user is checked too, so a socket answered by another user's process is treated
    // as absent.
    if (!peer_is_this_user(fd.get())) return std::unexpected(REGDB_E_CLASSNOTREG);
    return fd;
}

namespace {

// --- the calling side -----------------------------------------------------------------------------

// Makes one call on the connection and reads its answer. A connection closed before the answer
// gives `closed` (the server process may be ending); the other failures RPC_E_DISCONNECTED.
HRESULT call(int fd, Op op, std::string_view payload, HRESULT closed = RPC_E_DISCONNECTED) {
    // Sends one frame and waits for one reply. errno is captured before building the message,
    // which could overwrite it.
    if (!send_all(fd, encode_frame(op, payload))) {
        const int error = errno;
        return fail_with(error == EPIPE || error == ECONNRESET ? closed : RPC_E_DISCONNECTED,
                         "the server process closed the connection: " + errno_text(error));
    }
    // A fresh buffer is used for each call, so any bytes after the reply are dropped.
    std::string pending;
    auto frame = read_frame(fd, pending);
    if (!frame && frame.error() == NoFrame::Closed)
        return fail_with(closed, "the server process closed the connection without an answer");
    if (!frame && frame.error() == NoFrame::TimedOut)
        return fail_with(RPC_E_DISCONNECTED,
                         "the server process gave no answer within " + std::to_string(kCallTimeoutSeconds) + " seconds");
    // Anything other than a Reply frame with a four-byte payload is unreadable.
    if (!frame || static_cast<Op>(frame->kind()) != Op::Reply)
        return fail_with(RPC_E_DISCONNECTED, "the server process gave an unreadable answer");
    auto result = decode_reply(frame->payload());
    if (!result) return fail_with(RPC_E_DISCONNECTED, "the server process gave an unreadable answer");
    return *result;
}

// The client's stand-in for an object in the serving process. Agile: calls are serialised on its
// one connection.
class ActivationProxy final : public RefCounted<INotificationActivationCallback> {
public:
    // The connection must already have had a successful CreateInstance, because the server rejects
    // Activate without an object.
    explicit ActivationProxy(UniqueFd fd) : fd_(std::move(fd)) {}

    HRESULT QueryInterface(const IID* iid, void** object) override {
        return query_object<Entry<IID_INotificationActivationCallback, INotificationActivationCallback>>(this, iid, object);
    }
    HRESULT Activate(const char16_t* app_user_model_id, const char16_t* invoked_args,
                     const NOTIFICATION_USER_INPUT_DATA* data, ULONG count) override {
        // The pointers are checked before the call is encoded. A null key or value is sent as an
        // empty string.
        if (app_user_model_id == nullptr || invoked_args == nullptr || (count > 0 && data == nullptr)) return E_POINTER;
        // These limits match the checks in the server's decode_activate. A call the server would
        // reject fails here without touching the connection.
        if (count > kMaxInputs) return E_INVALIDARG;
        ActivateCall call_data{app_user_model_id, invoked_args, {}};
        for (ULONG i = 0; i < count; ++i)
            call_data.inputs.emplace_back(data[i].Key != nullptr ? data[i].Key : u"",
                                          data[i].Value != nullptr ? data[i].Value : u"");
        const std::string payload = encode_activate(call_data);
        if (payload.size() > kMaxPayload) return E_INVALIDARG;
        // The lock is held across both the send and the read, so each reply is paired with its own
        // request.
        std::lock_guard lock(mutex_);
        return call(fd_.get(), Op::Activate, payload);
    }

private:
    // The destructor is private, so the proxy can be freed only through Release.
    ~ActivationProxy() = default;
    std::mutex mutex_;
    UniqueFd fd_;
};

} // namespace

// Takes ownership of the connection. If the object is not created, the connection closes when this
// function returns.
HRESULT create_remote_instance(UniqueFd connection, const IID* iid, void** object) {
    if (iid == nullptr || object == nullptr) return E_POINTER;
    *object = nullptr;
    // Only IUnknown and INotificationActivationCallback are accepted, because those are the only
    // interfaces ActivationProxy can answer.
    if (*iid != IID_IUnknown && *iid != IID_INotificationActivationCallback) return E_NOINTERFACE;
    // A server that closes the connection before answering is reported as CO_E_SERVER_STOPPING
    // rather than RPC_E_DISCONNECTED.
    const HRESULT created = call(connection.get(), Op::CreateInstance, encode_iid(*iid), CO_E_SERVER_STOPPING);
    if (failed(created)) return created;
    auto* proxy = new ActivationProxy(std::move(connection));
    // The result of QueryInterface is returned, and the caller's reference, if any, comes from it.
    const HRESULT result = proxy->QueryInterface(iid, object);
    proxy->Release();
    return result;
}

} // namespace platform::com::channel
