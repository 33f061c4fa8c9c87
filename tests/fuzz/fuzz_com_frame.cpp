// libFuzzer target: the component channel's frames as a peer on the socket may send them, read in
// pieces of any size, and the payloads of its calls and replies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/windows/com/com_channel.hpp"

namespace channel = platform::com::channel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the size of the pieces the stream arrives in.
    const std::size_t piece = std::size_t{data[0]} + 1;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    auto reader = channel::frame_reader();
    std::size_t taken = 0;
    while (!stream.empty() && reader.state() == platform::FrameReader::State::NeedMore) {
        const std::string_view bytes = stream.substr(0, piece);
        reader.feed(bytes);
        if (reader.consumed() > bytes.size()) __builtin_trap();
        taken += reader.consumed();
        stream.remove_prefix(bytes.size());
    }
    if (reader.state() == platform::FrameReader::State::Complete) {
        const std::string& payload = reader.payload();
        if (payload.size() > channel::kMaxPayload || taken != platform::kFrameHeaderSize + payload.size()) __builtin_trap();
        (void)channel::decode_iid(payload);
        (void)channel::decode_reply(payload);
        if (auto call = channel::decode_activate(payload)) {
            // A call read is written again as the same call.
            auto again = channel::decode_activate(channel::encode_activate(*call));
            if (!again || again->app_user_model_id != call->app_user_model_id ||
                again->invoked_args != call->invoked_args || again->inputs != call->inputs)
                __builtin_trap();
        }
    }
    // Whatever the payload, a frame the channel writes reads back whole in one piece.
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    auto whole = channel::frame_reader();
    if (whole.feed(channel::encode_frame(channel::Op::Activate, payload)) != platform::FrameReader::State::Complete ||
        whole.payload() != payload || whole.kind() != static_cast<std::uint32_t>(channel::Op::Activate))
        __builtin_trap();
    return 0;
}
