// Helpers for writing objects of the component object model stand-in: an atomic reference count
// and the table lookup behind QueryInterface.
#pragma once

#include <atomic>
#include <initializer_list>

#include "platform/com_base.hpp"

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

} // namespace platform::com
