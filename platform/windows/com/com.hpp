// The component object model stand-in: apartments, class objects registered for a local server and
// reached from other processes of the same user, object creation (starting the class's registered
// LocalServer32 command when no process has the class), the free-threaded marshaler and weak
// references.
//
// A class registered with CLSCTX_LOCAL_SERVER is served on a Unix socket named after its class
// identifier in a folder of the user's runtime folder that only the user may enter; a connection
// from a process of another user is refused. Calls arrive on threads of the multithreaded apartment.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/windows/com/apartment.hpp"
#include "platform/windows/com/com_base.hpp"
#include "platform/windows/com/com_object.hpp"

namespace platform::com {

enum Clsctx : std::uint32_t { CLSCTX_INPROC_SERVER = 0x1, CLSCTX_LOCAL_SERVER = 0x4 };
enum Regcls : std::uint32_t { REGCLS_SINGLEUSE = 0, REGCLS_MULTIPLEUSE = 1 };
enum MarshalContext : std::uint32_t { MSHCTX_LOCAL = 0, MSHCTX_NOSHAREDMEM = 1, MSHCTX_DIFFERENTMACHINE = 2, MSHCTX_INPROC = 3 };

// The bytes a marshaled interface travels in (the stand-in's stream).
struct MarshalStream {
    std::string bytes;
    std::size_t read_at = 0;
};

class IMarshal : public IUnknown {
public:
    virtual HRESULT GetUnmarshalClass(const IID* iid, void* object, std::uint32_t context, void* reserved,
                                      std::uint32_t flags, CLSID* clsid) = 0;
    virtual HRESULT GetMarshalSizeMax(const IID* iid, void* object, std::uint32_t context, void* reserved,
                                      std::uint32_t flags, ULONG* size) = 0;
    virtual HRESULT MarshalInterface(MarshalStream* stream, const IID* iid, void* object, std::uint32_t context,
                                     void* reserved, std::uint32_t flags) = 0;
    virtual HRESULT UnmarshalInterface(MarshalStream* stream, const IID* iid, void** object) = 0;
    virtual HRESULT ReleaseMarshalData(MarshalStream* stream) = 0;
    virtual HRESULT DisconnectObject(std::uint32_t reserved) = 0;
};

class IWeakReference : public IUnknown {
public:
    // The object with a new reference, or null once it has been freed (still S_OK).
    virtual HRESULT Resolve(const IID* iid, IInspectable** object) = 0;
};

class IWeakReferenceSource : public IUnknown {
public:
    virtual HRESULT GetWeakReference(IWeakReference** reference) = 0;
};

// A free-threaded marshaler aggregated by `outer` (required): its IMarshal passes the object's
// address within the process. The caller owns the inner, non-delegating unknown.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler);

// Registers the class object; the calling thread must be in an apartment. For CLSCTX_LOCAL_SERVER
// the class becomes reachable from the user's other processes; the registration lasts until the
// process ends (or CoRevokeClassObject).
HRESULT CoRegisterClassObject(const CLSID* clsid, IUnknown* object, std::uint32_t context, std::uint32_t flags,
                              std::uint32_t* cookie);
HRESULT CoRevokeClassObject(std::uint32_t cookie);

// Creates an object of the class: through a class object registered in this process, else through
// the process that serves it, else by starting the class's LocalServer32 command (read from the
// registry, per user before machine-wide) and waiting for it to register the class.
HRESULT CoCreateInstance(const CLSID* clsid, IUnknown* outer, std::uint32_t context, const IID* iid, void** object);

// How long a client waits for a started server to register its class. The program registers its
// class while it starts, after its window exists; on a loaded machine that takes seconds.
inline constexpr std::chrono::seconds kServerStartTimeout{25};
// A started server that ends with exit code 0 may have handed its start to a running instance,
// which then registers the class: the client waits this much longer, not the whole timeout.
inline constexpr std::chrono::seconds kServerHandOverGrace{5};

// Where the standard output and error of servers started by this process go: -1 (the default) for
// nowhere, otherwise a descriptor this process keeps open.
void set_server_output(int fd);

// Support for agile objects: the reference count, the free-threaded marshaler and the
// weak-reference source, both made on first request and kept for the object's life.
// `identity` is the object's IInspectable (its identity interface).
class AgileObjectSupport {
public:
    AgileObjectSupport() = default;
    AgileObjectSupport(const AgileObjectSupport&) = delete;
    AgileObjectSupport& operator=(const AgileObjectSupport&) = delete;
    ~AgileObjectSupport();

    ULONG add_ref() { return refs_.add(); }
    // Returns the count left; at zero the weak references are cut and the caller frees the object.
    ULONG release();

    HRESULT query_marshal(IUnknown* identity, void** object);
    HRESULT get_weak_reference(IInspectable* identity, IWeakReference** reference);

private:
    RefCount refs_;
    std::mutex mutex_;
    IUnknown* marshaler_ = nullptr; // inner unknown of the aggregated free-threaded marshaler
    class WeakBlock* weak_ = nullptr;

    friend class WeakBlock;
};

// An agile object with one interface of its own, `Own` (identified by `own_iid`): it answers
// IUnknown, IInspectable and IAgileObject with its identity (its IInspectable), `Own`, IMarshal
// through a free-threaded marshaler and IWeakReferenceSource; it names no interfaces and no runtime
// class, and is freed with its last reference.
template <class Own, const IID& own_iid>
class AgileObject : public IInspectable, public Own, public IWeakReferenceSource {
public:
    HRESULT QueryInterface(const IID* iid, void** object) override {
        // The aggregated marshaler answers IMarshal itself; the object's identity is its IInspectable.
        if (iid != nullptr && object != nullptr && *iid == IID_IMarshal)
            return support_.query_marshal(static_cast<IInspectable*>(this), object);
        return query_runtime_object<Entry<IID_IInspectable, IInspectable>, Entry<own_iid, Own>,
                                    Entry<IID_IWeakReferenceSource, IWeakReferenceSource>>(this, iid, object);
    }
    ULONG AddRef() override { return support_.add_ref(); }
    ULONG Release() override {
        const ULONG left = support_.release();
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetIids(ULONG* count, IID** iids) override { return inspectable_iids(count, iids); }
    HRESULT GetRuntimeClassName(HString* name) override { return inspectable_class_name(name); }
    HRESULT GetTrustLevel(TrustLevel* level) override { return inspectable_trust(level); }
    HRESULT GetWeakReference(IWeakReference** reference) override {
        return support_.get_weak_reference(static_cast<IInspectable*>(this), reference);
    }

protected:
    virtual ~AgileObject() = default;

private:
    AgileObjectSupport support_;
};

} // namespace platform::com
