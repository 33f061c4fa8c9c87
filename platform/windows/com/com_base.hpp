// The basic vocabulary of the component object model stand-in: result codes (HRESULT), interface
// and class identifiers (GUID), the root interfaces every object answers, and an owning pointer.
// Interfaces are C++ abstract classes whose virtual functions stand in the documented slot order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/system_error.hpp"

namespace platform::com {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;

constexpr HRESULT hresult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
constexpr bool succeeded(HRESULT code) { return code >= 0; }
constexpr bool failed(HRESULT code) { return code < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hresult(0x80004002);
inline constexpr HRESULT E_POINTER = hresult(0x80004003);
inline constexpr HRESULT E_FAIL = hresult(0x80004005);
inline constexpr HRESULT CO_E_SERVER_STOPPING = hresult(0x80004028);
inline constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = hresult(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hresult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hresult(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = hresult(0x800401F0);
inline constexpr HRESULT CO_E_OBJISREG = hresult(0x800401FB);
inline constexpr HRESULT RPC_E_CHANGED_MODE = hresult(0x80010106);
inline constexpr HRESULT RPC_E_DISCONNECTED = hresult(0x80010108);
inline constexpr HRESULT RPC_E_SERVERCALL_RETRYLATER = hresult(0x8001010A);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = hresult(0x80080005);
// Win32 errors the toast and activation code meets, as failure values.
inline constexpr HRESULT HRESULT_ERROR_NOT_FOUND = hresult(0x80070490);
inline constexpr HRESULT HRESULT_ERROR_NO_UNICODE_TRANSLATION = hresult(0x80070459);

// The failure value that wraps a Win32 status (HRESULT_FROM_WIN32).
using platform::hresult_from_win32;

// "0x" and eight upper-case hexadecimal digits.
std::string hresult_code_text(HRESULT code);

struct GUID {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    friend bool operator==(const GUID&, const GUID&) = default;
};

// 32 upper-case hexadecimal digits grouped 8-4-4-4-12, without braces.
std::string guid_text(const GUID& guid);
// Reads "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces, either letter case.
std::optional<GUID> parse_guid(std::string_view text);
// The GUID's in-memory form: three little-endian fields, then Data4.
std::array<std::uint8_t, 16> guid_bytes(const GUID& guid);
GUID guid_from_bytes(const std::array<std::uint8_t, 16>& bytes);
// The GUID whose text form lists these bytes in order: Data1, Data2 and Data3 read big-endian,
// Data4 as it stands.
GUID guid_from_listed_bytes(const std::uint8_t* bytes);

// Compile-time GUID from its text form (used for the published interface identifiers).
consteval GUID make_guid(const char (&text)[37]) {
    auto hex = [&](int at) -> std::uint32_t {
        char c = text[at];
        if (c >= '0' && c <= '9') return std::uint32_t(c - '0');
        if (c >= 'A' && c <= 'F') return std::uint32_t(c - 'A' + 10);
        if (c >= 'a' && c <= 'f') return std::uint32_t(c - 'a' + 10);
        throw "not a hexadecimal digit";
    };
    auto read = [&](int at, int digits) {
        std::uint32_t value = 0;
        for (int i = 0; i < digits; ++i) value = (value << 4) | hex(at + i);
        return value;
    };
    GUID guid;
    guid.data1 = read(0, 8);
    guid.data2 = std::uint16_t(read(9, 4));
    guid.data3 = std::uint16_t(read(14, 4));
    guid.data4[0] = std::uint8_t(read(19, 2));
    guid.data4[1] = std::uint8_t(read(21, 2));
    for (int i = 0; i < 6; ++i) guid.data4[2 + i] = std::uint8_t(read(24 + 2 * i, 2));
    return guid;
}

using IID = GUID;
using CLSID = GUID;

inline constexpr IID IID_IUnknown = make_guid("00000000-0000-0000-C000-000000000046");
inline constexpr IID IID_IClassFactory = make_guid("00000001-0000-0000-C000-000000000046");
inline constexpr IID IID_IMarshal = make_guid("00000003-0000-0000-C000-000000000046");
inline constexpr IID IID_IActivationFactory = make_guid("00000035-0000-0000-C000-000000000046");
inline constexpr IID IID_IWeakReference = make_guid("00000037-0000-0000-C000-000000000046");
inline constexpr IID IID_IWeakReferenceSource = make_guid("00000038-0000-0000-C000-000000000046");
inline constexpr IID IID_IAgileObject = make_guid("94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90");
inline constexpr IID IID_IInspectable = make_guid("AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90");
inline constexpr IID IID_IErrorInfo = make_guid("1CF2B120-547D-101B-8E65-08002B2BD119");
inline constexpr IID IID_IRestrictedErrorInfo = make_guid("82BA7092-4C88-427D-A7BC-16DD93FEB67E");
// The class of the free-threaded marshaler's unmarshaling side.
inline constexpr CLSID CLSID_InProcFreeMarshaler = make_guid("0000033A-0000-0000-C000-000000000046");

class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID* iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default; // objects are freed by Release only
};

// Windows Runtime strings: UTF-16 code units, any sequence of them (a null string is empty).
using HString = std::u16string;

enum class TrustLevel : std::int32_t { BaseTrust = 0, PartialTrust = 1, FullTrust = 2 };

class IInspectable : public IUnknown {
public:
    virtual HRESULT GetIids(ULONG* count, IID** iids) = 0;
    virtual HRESULT GetRuntimeClassName(HString* name) = 0;
    virtual HRESULT GetTrustLevel(TrustLevel* level) = 0;
};

// Makes the objects of one class: what a class object registered for a local server answers.
class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const IID* iid, void** object) = 0;
    virtual HRESULT LockServer(bool lock) = 0;
};

// Marks an object callable from any thread; it has no functions of its own.
class IAgileObject : public IUnknown {};

// An owning interface pointer: releases its reference on destruction. Move-only.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes over a reference the caller owns (does not add one).
    static ComPtr attach(T* raw) {
        ComPtr p;
        p.raw_ = raw;
        return p;
    }
    // Adds a reference of its own.
    static ComPtr copy(T* raw) {
        if (raw != nullptr) raw->AddRef();
        return attach(raw);
    }
    ComPtr(ComPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            raw_ = std::exchange(other.raw_, nullptr);
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }

    T* get() const { return raw_; }
    T* operator->() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    // For out parameters: releases what it held and gives the slot.
    T** put() {
        reset();
        return &raw_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    T* detach() { return std::exchange(raw_, nullptr); }
    void reset() {
        if (raw_ != nullptr) std::exchange(raw_, nullptr)->Release();
    }

    template <class U>
    HRESULT as(const IID& iid, ComPtr<U>& out) const {
        return raw_->QueryInterface(&iid, out.put_void());
    }

private:
    T* raw_ = nullptr;
};

} // namespace platform::com
