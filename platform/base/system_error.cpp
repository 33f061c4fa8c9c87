/*
 * Turns system error numbers into fixed English messages and maps errno values onto those numbers.
 * message_of holds all of the text. system_message unwraps a failure value first,
 * known_system_message looks the code up as it is, and os_error_text appends the code to
 * system_message's text.
 */
#include "platform/base/system_error.hpp"

#include <cerrno>

namespace platform {

namespace {

// The codes this program can meet. Our own wording throughout.
const char* message_of(std::int32_t code) {
    // Gives nullptr for any code not listed, which callers turn into a fallback text or nullopt.
    switch (code) {
    case 0: return "The operation succeeded.";
    case 2: return "The file or key was not found.";
    case 3: return "The folder path was not found.";
    case 5: return "Access was denied.";
    case 6: return "The handle given is not valid.";
    case 13: return "The data given is not valid.";
    case 14: return "The system ran out of memory.";
    case 31: return "The system could not carry out the operation.";
    case 32: return "The file is in use by another process and cannot be shared.";
    case 50: return "This operation is not supported.";
    case 87: return "A parameter given was not valid.";
    case 234: return "There is more data than the buffer can hold.";
    case 1009: return "The registry file is damaged or of an unknown format.";
    case 1012: return "The registry file could not be read.";
    case 1113: return "A character has no mapping in the target character set.";
    case 1013: return "The registry file could not be written.";
    case 1168: return "The requested item was not found.";
    default: return nullptr;
    }
}

constexpr std::uint32_t kWin32FailureFacility = 0x80070000u;

} // namespace

std::string system_message(std::int32_t code) {
    // For example, 0x80070005 keeps its low half, 5, and reads "Access was denied."; a code not of
    // that form is looked up unchanged.
    const auto bits = static_cast<std::uint32_t>(code);
    // A wrapped error number reads as the number it wraps.
    if ((bits & 0xFFFF0000u) == kWin32FailureFacility) code = static_cast<std::int32_t>(bits & 0xFFFFu);
    const char* text = message_of(code);
    return text != nullptr ? std::string(text) : std::string("Unknown error.");
}

// Looks the code up as given, so a wrapped value such as 0x80070005 gives nullopt here.
std::optional<std::string> known_system_message(std::int32_t code) {
    const char* text = message_of(code);
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

std::string os_error_text(std::int32_t code) {
    // Prints the code as it was passed, in signed decimal: 5 gives "Access was denied. (os error
    // 5)".
    return system_message(code) + " (os error " + std::to_string(code) + ")";
}

std::int32_t system_code_from_errno(int error_number) {
    switch (error_number) {
    case 0: return 0;
    case ENOENT: return 2;
    // Errors in the shape of a path (a non-folder on the way, too many links, a name too long) all
    // map to 3.
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return 3;
    case EACCES:
    case EPERM:
    case EROFS: return 5;
    case EBADF: return 6;
    case ENOMEM: return 14;
    case EBUSY:
    case ETXTBSY: return 32;
    case ENOSYS:
    case EOPNOTSUPP: return 50;
    case EINVAL: return 87;
    default: return 31;
    }
}

} // namespace platform
