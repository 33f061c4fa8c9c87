// The channel that carries calls to a class served by another process of the same user: a Unix
// stream socket named after the class identifier in a folder of the user's runtime folder that
// only the user may enter, and the frames spoken on it.
//
// A connection holds at most one object. The client asks the served class object for an instance
// (CreateInstance with an interface identifier), then calls it; closing the connection releases
// it. Strings cross as UTF-16 code units, exactly as given, unpaired surrogates included.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/windows/com/com_base.hpp"
#include "platform/base/frame.hpp"
#include "platform/base/unique_fd.hpp"

namespace platform::com::channel {

enum class Op : std::uint32_t { CreateInstance = 1, Activate = 2, Reply = 0x100 };

inline constexpr std::string_view kMagic = "QDCO";
// A frame larger than this is refused: activation texts never come near it.
inline constexpr std::size_t kMaxPayload = std::size_t(1) << 20;
inline constexpr std::uint32_t kMaxInputs = 1024;
// Connections served at once; further ones wait in the socket's queue until one ends (a client
// that waits longer than its call timeout gives up with an error; it is never dropped unanswered,
// which would read as a server that is ending).
inline constexpr std::size_t kMaxConnections = 32;
// A peer that sends nothing (or takes no answer) for this long is dropped.
inline constexpr int kIdleTimeoutSeconds = 10;
// How long a client waits for the answer to one call.
inline constexpr int kCallTimeoutSeconds = 30;

std::string encode_frame(Op op, std::string_view payload);
// A reader of one frame of this channel: its magic, at most kMaxPayload bytes.
inline platform::FrameReader frame_reader() { return platform::FrameReader(kMagic, kMaxPayload); }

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

// The sockets are named after the class in the private folder "quorvelane-com" of the user's
// runtime folder.
std::string socket_name(const CLSID& clsid);

// Serves the class object on its socket from a thread of its own, for the rest of the process.
// The socket replaces any earlier one of the same class. Returns a failure value and leaves error
// information when the socket cannot be set up.
HRESULT serve(const CLSID& clsid, IClassFactory* factory);

// Connects to the process that serves the class. REGDB_E_CLASSNOTREG when no process does (or a
// process of another user, which is not trusted); RPC_E_SERVERCALL_RETRYLATER, with error
// information, when the server's queue stayed full for kCallTimeoutSeconds.
std::expected<UniqueFd, HRESULT> connect(const CLSID& clsid);

// Asks the served class for an object of `iid` over the connection; on success `object` holds a
// proxy that makes its calls over it (IUnknown and INotificationActivationCallback are carried).
// CO_E_SERVER_STOPPING when the server closes the connection without an answer: a process that is
// ending still takes connections on its socket until its last thread is gone.
HRESULT create_remote_instance(UniqueFd connection, const IID* iid, void** object);

} // namespace platform::com::channel
