// Helpers for writing objects of the component object model stand-in: an atomic reference count,
// the table lookup behind QueryInterface, and bases that count references and answer IInspectable.
#pragma once

#include <atomic>
#include <initializer_list>

#include "platform/windows/com/com_base.hpp"

namespace platform::com {

// Starts at 1: the creator holds the first reference.
class RefCount {
public:
    ULONG add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG release() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    // Adds a reference only while the count is above zero (for weak references).
    bool add_if_alive() {
        ULONG current = count_.load(std::memory_order_relaxed);
        while (current != 0)
            if (count_.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) return true;
        return false;
    }
    ULONG value() const { return count_.load(std::memory_order_relaxed); }

private:
    std::atomic<ULONG> count_{1};
};

struct InterfaceEntry {
    const IID& iid;
    void* pointer;
};

// QueryInterface by table: E_POINTER for a null argument; the entry's pointer with a reference
// added through `identity`; otherwise null and E_NOINTERFACE.
inline HRESULT query_table(IUnknown* identity, const IID* iid, void** object,
                           std::initializer_list<InterfaceEntry> entries) {
    if (iid == nullptr || object == nullptr) return E_POINTER;
    for (const auto& entry : entries) {
        if (entry.iid == *iid) {
            *object = entry.pointer;
            identity->AddRef();
            return S_OK;
        }
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// One line of an object's interface table: `iid` is answered with the object seen as `Interface`.
template <const IID& iid, class Interface_>
struct Entry {
    using Interface = Interface_;
    template <class Self>
    static Interface* as(Self* self) {
        return static_cast<Interface*>(self);
    }
    template <class Self>
    static InterfaceEntry of(Self* self) {
        return {iid, as(self)};
    }
};

// QueryInterface by a table written as entries. The first entry's interface is the object's
// identity: references are added through it.
//     return query_interfaces<Entry<IID_IUnknown, IFoo>, Entry<IID_IFoo, IFoo>>(this, iid, object);
template <class First, class... Rest, class Self>
HRESULT query_interfaces(Self* self, const IID* iid, void** object) {
    return query_table(First::as(self), iid, object, {First::of(self), Rest::of(self)...});
}

// An object's table: IUnknown answered with the first entry's interface, then the entries.
template <class First, class... Rest, class Self>
HRESULT query_object(Self* self, const IID* iid, void** object) {
    return query_interfaces<Entry<IID_IUnknown, typename First::Interface>, First, Rest...>(self, iid, object);
}

// A runtime object's table: IUnknown, IInspectable and IAgileObject answered with the first entry's
// interface (its identity), then the entries.
template <class First, class... Rest, class Self>
HRESULT query_runtime_object(Self* self, const IID* iid, void** object) {
    using Identity = typename First::Interface;
    return query_interfaces<Entry<IID_IUnknown, Identity>, Entry<IID_IInspectable, Identity>,
                            Entry<IID_IAgileObject, Identity>, First, Rest...>(self, iid, object);
}

// The IInspectable functions of an object that names no interfaces and no runtime class.
inline HRESULT inspectable_iids(ULONG* count, IID** iids) {
    if (count == nullptr || iids == nullptr) return E_POINTER;
    *count = 0;
    *iids = nullptr;
    return S_OK;
}
inline HRESULT inspectable_class_name(HString* name, std::u16string_view value = {}) {
    if (name == nullptr) return E_POINTER;
    *name = HString(value);
    return S_OK;
}
inline HRESULT inspectable_trust(TrustLevel* level) {
    if (level == nullptr) return E_POINTER;
    *level = TrustLevel::BaseTrust;
    return S_OK;
}

// An object freed with its last reference: AddRef and Release for every interface it implements.
// Each class answers QueryInterface itself, by its table (query_object, query_runtime_object).
template <class... Interfaces>
class RefCounted : public Interfaces... {
public:
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override {
        const ULONG left = refs_.release();
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~RefCounted() = default;

private:
    RefCount refs_;
};

// A runtime object: reference counted, naming no interfaces, with the runtime class name its class
// gives (none by default).
template <class... Interfaces>
class RuntimeObject : public RefCounted<Interfaces...> {
public:
    HRESULT GetIids(ULONG* count, IID** iids) override { return inspectable_iids(count, iids); }
    HRESULT GetRuntimeClassName(HString* name) override { return inspectable_class_name(name, class_name()); }
    HRESULT GetTrustLevel(TrustLevel* level) override { return inspectable_trust(level); }

protected:
    virtual std::u16string_view class_name() const { return {}; }
};

} // namespace platform::com
