/*
 * Keeps one error object per thread and turns result codes into text. fail_with builds an
 * ErrorObject holding a code and two descriptions and stores it in the calling thread's slot
 * through SetErrorInfo. windows_error_text later takes that object out of the slot with
 * GetErrorInfo and prefers its restricted description, then its plain description. Only when the
 * thread has no object does it fall back to the system message, chosen from tables by the code's
 * bits. The text is then formatted as "message (0xXXXXXXXX)".
 */
#include "platform/windows/com/error_info.hpp"

#include <cstdio>

#include "platform/windows/com/com_object.hpp"
#include "platform/base/system_error.hpp"
#include "platform/base/utf16.hpp"

namespace platform::com {

namespace {

// Its code and both descriptions are fixed at construction. Source, help file and reference are
// always given as empty strings.
class ErrorObject final : public RefCounted<IErrorInfo, IRestrictedErrorInfo> {
public:
    ErrorObject(HRESULT error, HString description, HString restricted)
        : error_(error), description_(std::move(description)), restricted_(std::move(restricted)) {}

    // IErrorInfo is the identity, so IUnknown is answered with it and both interfaces share the
    // one RefCounted count.
    HRESULT QueryInterface(const IID* iid, void** object) override {
        return query_object<Entry<IID_IErrorInfo, IErrorInfo>, Entry<IID_IRestrictedErrorInfo, IRestrictedErrorInfo>>(
            this, iid, object);
    }
    HRESULT GetGUID(GUID* guid) override {
        if (guid == nullptr) return E_POINTER;
        *guid = GUID{};
        return S_OK;
    }
    HRESULT GetSource(HString* source) override { return give(source, HString()); }
    HRESULT GetDescription(HString* description) override { return give(description, description_); }
    HRESULT GetHelpFile(HString* file) override { return give(file, HString()); }
    HRESULT GetHelpContext(ULONG* context) override {
        if (context == nullptr) return E_POINTER;
        *context = 0;
        return S_OK;
    }

    // All four pointers are checked before any is written, so a call with one null argument writes
    // nothing.
    HRESULT GetErrorDetails(HString* description, HRESULT* error, HString* restricted, HString* sid) override {
        if (description == nullptr || error == nullptr || restricted == nullptr || sid == nullptr) return E_POINTER;
        *description = description_;
        *error = error_;
        *restricted = restricted_;
        sid->clear();
        return S_OK;
    }
    HRESULT GetReference(HString* reference) override { return give(reference, HString()); }

private:
    // Being private, the destructor can only run through the final Release of RefCounted.
    ~ErrorObject() = default;
    static HRESULT give(HString* out, const HString& value) {
        if (out == nullptr) return E_POINTER;
        *out = value;
        return S_OK;
    }

    HRESULT error_;
    HString description_;
    HString restricted_;
};

// The calling thread's error object; released when replaced, taken or when the thread ends.
struct ThreadSlot {
    IErrorInfo* info = nullptr;
    ~ThreadSlot() {
        if (info != nullptr) info->Release();
    }
};
// Each thread has its own slot, and ThreadSlot's destructor drops the slot's reference when the
// thread ends.
thread_local ThreadSlot error_slot;

// Messages of the result codes that are not wrapped system error numbers. Our own wording.
const char* com_message(std::uint32_t code) {
    switch (code) {
    case 0x80004001: return "The function is not implemented.";
    case 0x80004002: return "The interface is not supported.";
    case 0x80004003: return "A required pointer is missing.";
    case 0x80004005: return "The operation failed.";
    case 0x80004028: return "The server of the class is stopping.";
    case 0x8000FFFF: return "An unexpected failure occurred.";
    case 0x80010106: return "The thread was already initialised in another mode.";
    case 0x80010108: return "The object invoked has disconnected from its clients.";
    case 0x8001010A: return "The application is busy.";
    case 0x80040110: return "The class does not support aggregation.";
    case 0x80040154: return "The class is not registered.";
    case 0x800401F0: return "The component object library has not been initialised on this thread.";
    case 0x800401FB: return "The object is already registered.";
    case 0x80080005: return "The server could not be started.";
    default: return nullptr;
    }
}

// Kernel status codes (read with the 0x10000000 bit cleared).
const char* kernel_status_message(std::uint32_t code) {
    switch (code) {
    case 0xC0000005: return "The instruction referenced memory it may not access.";
    case 0xC0000017: return "Not enough memory is available to complete the operation.";
    case 0xC000000D: return "An invalid parameter was passed to a service or function.";
    default: return nullptr;
    }
}

} // namespace

// The reference is added before the old object is released, so storing the object already in the
// slot never brings its count to zero in between.
HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
    if (info != nullptr) info->AddRef();
    IErrorInfo* old = std::exchange(error_slot.info, info);
    if (old != nullptr) old->Release();
    return S_OK;
}

// The slot's reference passes to the caller and the slot is emptied, so a second call returns
// S_FALSE with null.
HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = std::exchange(error_slot.info, nullptr);
    return *info != nullptr ? S_OK : S_FALSE;
}

IErrorInfo* create_error_info(HRESULT error, std::string_view description, std::string_view restricted) {
    return new ErrorObject(error, utf16_from_utf8(description), utf16_from_utf8(restricted));
}

HRESULT fail_with(HRESULT error, std::string_view description) {
    // The reference from creation is adopted here, and SetErrorInfo adds the slot's own. Once info
    // goes out of scope, the slot holds the only reference.
    auto info = ComPtr<IErrorInfo>::attach(create_error_info(error, description, description));
    SetErrorInfo(0, info.get());
    return error;
}

std::string hresult_code_text(HRESULT code) {
    // Eleven bytes are "0x", eight hex digits and the terminator; E_FAIL gives "0x80004005".
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(code));
    return text;
}

std::string system_message_for(HRESULT code) {
    const auto bits = static_cast<std::uint32_t>(code);
    // Example: 0xD0000017 has bit 0x10000000 set, and clearing it gives 0xC0000017, the
    // out-of-memory status.
    if ((bits & 0x10000000u) != 0) {
        const char* text = kernel_status_message(bits & ~0x10000000u);
        return text != nullptr ? text : "";
    }
    // Codes that wrap a system error number carry it in the low 16 bits: 0x80070005 looks up
    // number 5. A zero code looks up number 0.
    if ((bits & 0xFFFF0000u) == 0x80070000u || bits == 0) {
        auto text = known_system_message(static_cast<std::int32_t>(bits & 0xFFFFu));
        return text ? *text : "";
    }
    const char* text = com_message(bits);
    return text != nullptr ? text : "";
}

std::string format_windows_error(std::string_view message, HRESULT code) {
    // Trailing whitespace, such as a final newline in a system message, is trimmed so the code
    // follows the text directly.
    while (!message.empty() && std::string_view(" \t\n\v\f\r").find(message.back()) != std::string_view::npos)
        message.remove_suffix(1);
    if (message.empty()) return hresult_code_text(code);
    return std::string(message) + " (" + hresult_code_text(code) + ")";
}

std::string windows_error_text(HRESULT code) {
    ComPtr<IErrorInfo> info;
    // GetErrorInfo empties the slot, so the thread's error object is read at most once.
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return format_windows_error(system_message_for(code), code);
    HString message;
    ComPtr<IRestrictedErrorInfo> restricted;
    if (succeeded(info.as(IID_IRestrictedErrorInfo, restricted))) {
        HString description, restricted_description, sid;
        HRESULT error = S_OK;
        // The restricted description wins when it is not empty; otherwise the plain description
        // from the same call is used.
        if (succeeded(restricted->GetErrorDetails(&description, &error, &restricted_description, &sid)))
            message = !restricted_description.empty() ? restricted_description : description;
    }
    // This runs when the object lacks IRestrictedErrorInfo or both of its descriptions were empty.
    if (message.empty()) info->GetDescription(&message);
    return format_windows_error(utf8_from_utf16_lossy(message), code);
}

} // namespace platform::com
