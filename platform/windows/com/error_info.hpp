// Error information of the component object model stand-in: the per-thread error object that a
// failing call leaves (SetErrorInfo / GetErrorInfo), its restricted details, and the text that
// stands for a failed Windows call: "message (0x8007XXXX)".
#pragma once

#include <string>
#include <string_view>

#include "platform/windows/com/com_base.hpp"

namespace platform::com {

class IErrorInfo : public IUnknown {
public:
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT GetSource(HString* source) = 0;
    virtual HRESULT GetDescription(HString* description) = 0;
    virtual HRESULT GetHelpFile(HString* file) = 0;
    virtual HRESULT GetHelpContext(ULONG* context) = 0;
};

class IRestrictedErrorInfo : public IUnknown {
public:
    virtual HRESULT GetErrorDetails(HString* description, HRESULT* error, HString* restricted_description,
                                    HString* capability_sid) = 0;
    virtual HRESULT GetReference(HString* reference) = 0;
};

// Sets (or, with null, clears) the calling thread's error object; the thread keeps a reference.
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Takes the calling thread's error object and clears the slot: S_OK with the object, S_FALSE and
// null when there is none.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);

// An error object with both descriptions (either may be empty), as a failing Windows Runtime call
// leaves it. The caller owns the returned reference.
IErrorInfo* create_error_info(HRESULT error, std::string_view description, std::string_view restricted_description);
// Leaves an error object on the calling thread and returns `error`, for a failing stand-in call.
HRESULT fail_with(HRESULT error, std::string_view description);

// The system's message for a result code as the system message table gives it; empty when the
// table has none. Codes with the bit 0x10000000 are read, without that bit, from the table of
// kernel status codes.
std::string system_message_for(HRESULT code);

// "message (0xXXXXXXXX)", or the code alone when the message is empty; trailing blanks of the
// message removed.
std::string format_windows_error(std::string_view message, HRESULT code);

// The text for a failed call that returned `code`, taken right after it: the calling thread's
// error object (its restricted description, else its description, else the object's own
// description) when there is one, otherwise the system message. Consumes the error object.
std::string windows_error_text(HRESULT code);

} // namespace platform::com
