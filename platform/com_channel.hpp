// The channel that carries calls to a class served by another process of the same user: a Unix
// stream socket named after the class identifier in a folder of the user's runtime folder that
// only the user may enter, and the frames spoken on it.
//
// A connection holds at most one object. The client asks the served class object for an instance
// (CreateInstance with an interface identifier), then calls it; closing the connection releases
// it. Strings cross as UTF-16 code units, exactly as given, unpaired surrogates included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com_base.hpp"
#include "platform/unique_fd.hpp"

namespace platform::com {
class IClassFactory;
}

namespace platform::com::channel {

enum class Op : std::uint32_t { CreateInstance = 1, Activate = 2, Reply = 0x100 };

inline constexpr std::string_view kMagic = "QDCO";
inline constexpr std::size_t kHeaderSize = 12;
// A frame larger than this is refused: activation texts never come near it.
inline constexpr std::size_t kMaxPayload = std::size_t(1) << 20;
inline constexpr std::uint32_t kMaxInputs = 1024;
// Connections served at once; further ones are closed unanswered.
inline constexpr std::size_t kMaxConnections = 32;
// A peer that sends nothing (or takes no answer) for this long is dropped.
inline constexpr int kIdleTimeoutSeconds = 10;
// How long a client waits for the answer to one call.
inline constexpr int kCallTimeoutSeconds = 30;

std::string encode_frame(Op op, std::string_view payload);

// Reads one frame from bytes arriving in pieces. A wrong magic, or a length above kMaxPayload,
// makes it malformed at once.
class FrameReader {
public:
    enum class State { NeedMore, Complete, Malformed };
    // Takes bytes up to the end of the frame; `consumed()` tells how many it took.
    State feed(std::string_view bytes);
    std::size_t consumed() const { return consumed_; }
    State state() const { return state_; }
    std::uint32_t op() const { return op_; }
    const std::string& payload() const { return payload_; }

private:
    State state_ = State::NeedMore;
    std::string header_;
    std::uint32_t op_ = 0;
    std::uint32_t length_ = 0;
    std::string payload_;
    std::size_t consumed_ = 0;
};

struct ActivateCall {
    std::u16string app_user_model_id;
    std::u16string invoked_args;
    std::vector<std::pair<std::u16string, std::u16string>> inputs;
};

std::string encode_iid(const IID& iid);
std::optional<IID> decode_iid(std::string_view payload);
std::string encode_activate(const ActivateCall& call);
std::optional<ActivateCall> decode_activate(std::string_view payload);
std::string encode_reply(HRESULT result);
std::optional<HRESULT> decode_reply(std::string_view payload);

// The folder of the sockets: "quorvelane-com" in $XDG_RUNTIME_DIR (else /tmp/quorvelane-com-<uid>),
// created with mode 0700 and refused when it belongs to another user or is open to others.
// On failure: the system error number and a description.
struct Folder {
    UniqueFd fd;
    std::string path;
};
std::optional<Folder> open_folder(std::int32_t* error, std::string* description);
std::string socket_name(const CLSID& clsid);

// Serves the class object on its socket from a thread of its own, for the rest of the process.
// The socket replaces any earlier one of the same class. Returns a failure value and leaves error
// information when the socket cannot be set up.
HRESULT serve(const CLSID& clsid, IClassFactory* factory);

// Connects to the process that serves the class; nothing when none does. A server of another user
// is not trusted.
std::optional<UniqueFd> connect(const CLSID& clsid);

// Asks the served class for an object of `iid` over the connection; on success `object` holds a
// proxy that makes its calls over it (IUnknown and INotificationActivationCallback are carried).
// CO_E_SERVER_STOPPING when the server closes the connection without an answer: a process that is
// ending still takes connections on its socket until its last thread is gone.
HRESULT create_remote_instance(UniqueFd connection, const IID* iid, void** object);

} // namespace platform::com::channel
