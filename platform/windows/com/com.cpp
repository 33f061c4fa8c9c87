/*
 * Provides in-process component plumbing: a free-threaded marshaler that passes raw interface
 * pointers within the process, weak references for objects built on AgileObjectSupport, and a
 * cookie-keyed table of registered class objects. CoCreateInstance looks first in that table. For
 * local-server requests it then connects to a running server through the channel, and when none
 * serves the class it starts the command registered under LocalServer32 and polls until the class
 * is served. Registering with CLSCTX_LOCAL_SERVER also serves the factory through the channel.
 */
#include "platform/windows/com/com.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "platform/windows/com/apartment.hpp"
#include "platform/windows/com/com_channel.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/com/error_info.hpp"
#include "platform/windows/registry/registry.hpp"
#include "platform/base/system_error.hpp"

// Passed to posix_spawn so that the server inherits this process's environment.
extern char** environ;

namespace platform::com {

// --- the free-threaded marshaler ------------------------------------------------------------------------

namespace {

// Aggregated by an outer object: its IMarshal calls of IUnknown go to the outer object, and its
// lifetime follows the inner unknown's count.
class FreeThreadedMarshaler final : public IMarshal {
public:
    // outer_ is held without a reference of its own; the aggregating object owns the marshaler
    // through inner().
    explicit FreeThreadedMarshaler(IUnknown* outer) : outer_(outer), inner_(this) {}

    IUnknown* inner() { return &inner_; }

    // The marshaler's own IUnknown functions belong to the object that aggregates it.
    HRESULT QueryInterface(const IID* iid, void** object) override { return outer_->QueryInterface(iid, object); }
    ULONG AddRef() override { return outer_->AddRef(); }
    ULONG Release() override { return outer_->Release(); }

    HRESULT GetUnmarshalClass(const IID*, void*, std::uint32_t context, void*, std::uint32_t, CLSID* clsid) override {
        if (clsid == nullptr) return E_POINTER;
        // Between processes the stand-in's channel carries calls, not this marshaler.
        if (context != MSHCTX_INPROC) return E_NOTIMPL;
        *clsid = CLSID_InProcFreeMarshaler;
        return S_OK;
    }
    // Matches exactly what MarshalInterface writes, for example 24 bytes when an IID is 16 bytes
    // and a pointer 8.
    HRESULT GetMarshalSizeMax(const IID*, void*, std::uint32_t context, void*, std::uint32_t, ULONG* size) override {
        if (size == nullptr) return E_POINTER;
        if (context != MSHCTX_INPROC) return E_NOTIMPL;
        *size = ULONG(sizeof(IID) + sizeof(void*));
        return S_OK;
    }
    // Within the process the object is agile: the stream carries its address and one reference.
    HRESULT MarshalInterface(MarshalStream* stream, const IID* iid, void* object, std::uint32_t context, void*,
                             std::uint32_t) override {
        if (stream == nullptr || iid == nullptr || object == nullptr) return E_POINTER;
        if (context != MSHCTX_INPROC) return E_NOTIMPL;
        void* interface_pointer = nullptr;
        // The reference this adds travels in the stream until UnmarshalInterface or
        // ReleaseMarshalData drops it.
        const HRESULT found = static_cast<IUnknown*>(object)->QueryInterface(iid, &interface_pointer);
        if (failed(found)) return found;
        // Raw bytes, the IID followed by the pointer, so the data means something only inside this
        // process.
        stream->bytes.append(reinterpret_cast<const char*>(iid), sizeof(IID));
        stream->bytes.append(reinterpret_cast<const char*>(&interface_pointer), sizeof interface_pointer);
        return S_OK;
    }
    HRESULT UnmarshalInterface(MarshalStream* stream, const IID* iid, void** object) override {
        if (stream == nullptr || iid == nullptr || object == nullptr) return E_POINTER;
        // take skips the stored IID without comparing it; QueryInterface then supplies the
        // requested interface.
        IUnknown* marshaled = take(stream);
        if (marshaled == nullptr) return E_INVALIDARG;
        const HRESULT result = marshaled->QueryInterface(iid, object);
        // Drops the stream's reference, so the caller holds only the one QueryInterface added.
        marshaled->Release();
        return result;
    }
    // For data that is never unmarshaled, drops the reference it carried.
    HRESULT ReleaseMarshalData(MarshalStream* stream) override {
        if (stream == nullptr) return E_POINTER;
        IUnknown* marshaled = take(stream);
        if (marshaled == nullptr) return E_INVALIDARG;
        marshaled->Release();
        return S_OK;
    }
    HRESULT DisconnectObject(std::uint32_t) override { return S_OK; }

private:
    // The non-delegating unknown: the aggregating object's only handle on the marshaler.
    class Inner final : public IUnknown {
    public:
        explicit Inner(FreeThreadedMarshaler* self) : self_(self) {}
        // IUnknown yields this inner object and counts on refs_. IMarshal yields the marshaler,
        // whose AddRef goes to the outer object.
        HRESULT QueryInterface(const IID* iid, void** object) override {
            if (iid == nullptr || object == nullptr) return E_POINTER;
            if (*iid == IID_IUnknown) {
                *object = static_cast<IUnknown*>(this);
                AddRef();
                return S_OK;
            }
            if (*iid == IID_IMarshal) {
                *object = static_cast<IMarshal*>(self_);
                self_->AddRef();
                return S_OK;
            }
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ULONG AddRef() override { return refs_.add(); }
        // At zero it deletes the whole marshaler, this member included; left is a local, so
        // returning it reads nothing freed.
        ULONG Release() override {
            const ULONG left = refs_.release();
            if (left == 0) delete self_;
            return left;
        }

    private:
        FreeThreadedMarshaler* self_;
        RefCount refs_;
    };

    IUnknown* take(MarshalStream* stream) {
        // Fewer than IID plus pointer bytes left: nullptr, which the callers turn into
        // E_INVALIDARG.
        if (stream->bytes.size() - stream->read_at < sizeof(IID) + sizeof(void*)) return nullptr;
        void* pointer = nullptr;
        std::memcpy(&pointer, stream->bytes.data() + stream->read_at + sizeof(IID), sizeof pointer);
        stream->read_at += sizeof(IID) + sizeof(void*);
        return static_cast<IUnknown*>(pointer);
    }

    IUnknown* outer_;
    Inner inner_;
};

} // namespace

// The caller receives the non-delegating unknown and controls the marshaler's lifetime through it;
// *marshaler stays null on any failure.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler) {
    if (marshaler == nullptr) return E_POINTER;
    *marshaler = nullptr;
    if (outer == nullptr) return E_INVALIDARG;
    *marshaler = (new FreeThreadedMarshaler(outer))->inner();
    return S_OK;
}

// --- weak references --------------------------------------------------------------------------------

class WeakBlock final : public RefCounted<IWeakReference> {
public:
    // Holds the owner and its identity without references, so a weak reference never keeps the
    // object alive.
    WeakBlock(AgileObjectSupport* owner, IInspectable* identity) : owner_(owner), identity_(identity) {}

    HRESULT QueryInterface(const IID* iid, void** object) override {
        return query_object<Entry<IID_IWeakReference, IWeakReference>>(this, iid, object);
    }
    // Gives S_OK with a null object once the owner is gone. add_if_alive, under the same lock as
    // cut, grants a strong reference only while the count is above zero. The later Release
    // balances it after QueryInterface has added the caller's own.
    HRESULT Resolve(const IID* iid, IInspectable** object) override {
        if (iid == nullptr || object == nullptr) return E_POINTER;
        *object = nullptr;
        IInspectable* strong = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (owner_ != nullptr && owner_->refs_.add_if_alive()) strong = identity_;
        }
        if (strong == nullptr) return S_OK;
        const HRESULT result = strong->QueryInterface(iid, reinterpret_cast<void**>(object));
        strong->Release();
        return result;
    }

    // Called when the owner's count reaches zero; every later Resolve yields null.
    void cut() {
        std::lock_guard lock(mutex_);
        owner_ = nullptr;
        identity_ = nullptr;
    }

private:
    // Private, so the block cannot be deleted or placed on the stack by others.
    ~WeakBlock() override = default;
    std::mutex mutex_;
    AgileObjectSupport* owner_;
    IInspectable* identity_;
};

// Both are created lazily and may be null. The weak block can outlive this object while weak
// references remain, since release already cut it.
AgileObjectSupport::~AgileObjectSupport() {
    if (marshaler_ != nullptr) marshaler_->Release();
    if (weak_ != nullptr) weak_->Release();
}

// At zero the weak block is cut under mutex_, racing neither get_weak_reference nor a Resolve in
// progress.
ULONG AgileObjectSupport::release() {
    const ULONG left = refs_.release();
    if (left == 0) {
        std::lock_guard lock(mutex_);
        if (weak_ != nullptr) weak_->cut();
    }
    return left;
}

// The marshaler is created once, aggregated by identity, and reused afterwards. After a failed
// creation marshaler_ stays null, so the next call tries again.
HRESULT AgileObjectSupport::query_marshal(IUnknown* identity, void** object) {
    if (object == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (marshaler_ == nullptr) {
        const HRESULT created = CoCreateFreeThreadedMarshaler(identity, &marshaler_);
        if (failed(created)) {
            *object = nullptr;
            return created;
        }
    }
    return marshaler_->QueryInterface(&IID_IMarshal, object);
}

// One block per object, created on first request; each call adds a reference for the caller.
HRESULT AgileObjectSupport::get_weak_reference(IInspectable* identity, IWeakReference** reference) {
    if (reference == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (weak_ == nullptr) weak_ = new WeakBlock(this, identity);
    weak_->AddRef();
    *reference = weak_;
    return S_OK;
}

// --- class objects ------------------------------------------------------------------------------------

namespace {

struct Registration {
    CLSID clsid;
    // Carries the reference taken in CoRegisterClassObject until CoRevokeClassObject drops it.
    IUnknown* object;
};

std::mutex classes_mutex;
// Cookies are handed out from 1 upward, so the first registration gets 1 and none is 0.
std::map<std::uint32_t, Registration> classes; // by cookie
std::uint32_t next_cookie = 1;

// A linear search by CLSID; the copy is made under the lock, before a concurrent revoke can
// release the object.
ComPtr<IUnknown> registered_object(const CLSID& clsid) {
    std::lock_guard lock(classes_mutex);
    for (const auto& [cookie, registration] : classes)
        if (registration.clsid == clsid) return ComPtr<IUnknown>::copy(registration.object);
    return {};
}

// -1: the server's standard output and error go to /dev/null instead of this descriptor.
std::atomic<int> server_output{-1};

} // namespace

void set_server_output(int fd) { server_output = fd; }

// A CLSID already in the table is refused. For a local server the object must be a class factory
// and is served through the channel before it is recorded, so a serving failure records nothing.
HRESULT CoRegisterClassObject(const CLSID* clsid, IUnknown* object, std::uint32_t context, std::uint32_t,
                              std::uint32_t* cookie) {
    if (clsid == nullptr || object == nullptr || cookie == nullptr) return E_INVALIDARG;
    if (!apartment_available()) return CO_E_NOTINITIALIZED;
    if (registered_object(*clsid)) return CO_E_OBJISREG;
    if ((context & CLSCTX_LOCAL_SERVER) != 0) {
        ComPtr<IClassFactory> factory;
        const HRESULT is_factory = object->QueryInterface(&IID_IClassFactory, factory.put_void());
        if (failed(is_factory)) return is_factory;
        const HRESULT served = channel::serve(*clsid, factory.get());
        if (failed(served)) return served;
    }
    std::lock_guard lock(classes_mutex);
    object->AddRef();
    *cookie = next_cookie++;
    classes.emplace(*cookie, Registration{*clsid, object});
    return S_OK;
}

// Released outside the lock, so the object's release may call back into registration without
// deadlock.
HRESULT CoRevokeClassObject(std::uint32_t cookie) {
    IUnknown* object = nullptr;
    {
        std::lock_guard lock(classes_mutex);
        auto it = classes.find(cookie);
        if (it == classes.end()) return E_INVALIDARG;
        object = it->second.object;
        classes.erase(it);
    }
    object->Release();
    return S_OK;
}

namespace {

// The class's LocalServer32 command: per user first, then machine-wide (the merged class view).
std::optional<std::string> local_server_command(const CLSID& clsid) {
    namespace reg = platform::registry;
    const std::string path = "Software\\Classes\\CLSID\\{" + guid_text(clsid) + "}\\LocalServer32";
    // Per-user registration is tried first, so it overrides a machine-wide one for the same class.
    for (reg::Root root : {reg::Root::CurrentUser, reg::Root::LocalMachine}) {
        auto key = reg::Key::open(root, path, reg::KeyRead);
        if (!key) continue;
        auto value = key->query_value("");
        // Only the key's default value, and only as a string or expandable string; anything else
        // moves on to the next root.
        if (!value || (value->type != reg::ValueType::Sz && value->type != reg::ValueType::ExpandSz)) continue;
        if (auto text = reg::utf8_from_value(value->data)) return *text;
    }
    return std::nullopt;
}

// A detached thread waits for the child so it does not remain a zombie; if no thread can start,
// the wait is given up.
void reap_later(pid_t pid) {
    try {
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    } catch (const std::system_error&) {
    }
}

// Starts the server and waits until it serves the class; the connection to it on success.
HRESULT start_server(const CLSID& clsid, const std::string& command, UniqueFd& connection) {
    // Split by Windows command-line rules; argv[0] is used as a path, since posix_spawn does not
    // search PATH.
    const std::vector<std::string> args = split_windows_command_line(command);
    if (args.empty() || args.front().empty())
        return fail_with(CO_E_SERVER_EXEC_FAILURE, "the class {" + guid_text(clsid) + "} has an empty LocalServer32 command");
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server gets no input, and its output goes to the descriptor set by set_server_output, or
    // to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int output = server_output.load();
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, 1);
        posix_spawn_file_actions_adddup2(&actions, output, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with no signals blocked, and with SIGPIPE, SIGINT and SIGTERM at their
    // default action even if this process ignores or catches them.
    sigset_t none, all_default;
    sigemptyset(&none);
    sigemptyset(&all_default);
    sigaddset(&all_default, SIGPIPE);
    sigaddset(&all_default, SIGINT);
    sigaddset(&all_default, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all_default);
    // A session of its own: the server outlives the client and its terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return fail_with(CO_E_SERVER_EXEC_FAILURE,
                         "cannot start \"" + args.front() + "\": " + std::strerror(spawned));

    using Clock = std::chrono::steady_clock;
    // Polls every 50 ms. REGDB_E_CLASSNOTREG means the class is not served yet; any other answer
    // ends the wait.
    auto deadline = Clock::now() + kServerStartTimeout;
    bool ended = false;
    for (;;) {
        auto connected = channel::connect(clsid);
        // Success or any other error means a server holds the class; a busy server's error is
        // returned as is.
        if (connected || connected.error() != REGDB_E_CLASSNOTREG) {
            // Reaped in the background only if this loop has not already collected its exit
            // status.
            if (!ended) reap_later(pid);
            if (!connected) return connected.error(); // there, but busy
            connection = std::move(*connected);
            return S_OK;
        }
        if (!ended) {
            int status = 0;
            // A nonzero exit or a signal fails at once. A clean exit may mean the server handed
            // the class to another process, so the deadline shrinks to the hand-over grace.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    const std::string how = WIFEXITED(status) ? "with exit code " + std::to_string(WEXITSTATUS(status))
                                                              : "by signal " + std::to_string(WTERMSIG(status));
                    return fail_with(CO_E_SERVER_EXEC_FAILURE, "the server \"" + args.front() + "\" ended " + how +
                                                                   " before it registered the class");
                }
                deadline = std::min(deadline, Clock::now() + kServerHandOverGrace);
            }
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Gave up while the child still runs; it is reaped whenever it ends.
    if (!ended) reap_later(pid);
    return fail_with(CO_E_SERVER_EXEC_FAILURE,
                     ended ? "the server \"" + args.front() + "\" ended without registering the class"
                           : "the server \"" + args.front() + "\" did not register the class within " +
                                 std::to_string(kServerStartTimeout.count()) + " seconds");
}

} // namespace

// In-process registrations come first and are always tried; then, only with CLSCTX_LOCAL_SERVER, a
// running server; then a server started from the registry.
HRESULT CoCreateInstance(const CLSID* clsid, IUnknown* outer, std::uint32_t context, const IID* iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (clsid == nullptr || iid == nullptr) return E_INVALIDARG;
    if (!apartment_available()) return CO_E_NOTINITIALIZED;
    if (auto registered = registered_object(*clsid)) {
        ComPtr<IClassFactory> factory;
        const HRESULT is_factory = registered->QueryInterface(&IID_IClassFactory, factory.put_void());
        if (failed(is_factory)) return is_factory;
        return factory->CreateInstance(outer, iid, object);
    }
    // Not registered here and no local server asked for: the class counts as unregistered.
    if ((context & CLSCTX_LOCAL_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    // An outer object cannot aggregate an instance that lives in another process.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (auto connection = channel::connect(*clsid)) {
        const HRESULT created = channel::create_remote_instance(std::move(*connection), iid, object);
        // A server that is ending answers nothing: the class then has no server, and one is
        // started as if none had been found.
        if (created != CO_E_SERVER_STOPPING) return created;
        // Clears the error information that the stopping server's answer left on this thread, so a
        // later failure reports its own.
        SetErrorInfo(0, nullptr);
    } else if (connection.error() != REGDB_E_CLASSNOTREG) {
        return connection.error(); // a server that is busy: never a second one beside it
    }
    auto command = local_server_command(*clsid);
    // No LocalServer32 command in either root: the class is unregistered.
    if (!command) return REGDB_E_CLASSNOTREG;
    UniqueFd connection;
    const HRESULT started = start_server(*clsid, *command, connection);
    if (failed(started)) return started;
    // The connection from start_server already serves the class, so the instance is created on it
    // directly.
    return channel::create_remote_instance(std::move(connection), iid, object);
}

} // namespace platform::com
