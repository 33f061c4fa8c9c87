// Frames on a byte stream: a four-byte magic that names the protocol, a kind and the payload's
// length as 32-bit little-endian numbers, then the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::size_t kFrameHeaderSize = 12;

void put_u32_le(std::string& out, std::uint32_t value);
// The number in the first four bytes, which must be there.
std::uint32_t get_u32_le(std::string_view bytes);

std::string encode_frame(std::string_view magic, std::uint32_t kind, std::string_view payload);

// Reads one frame from bytes arriving in pieces of any size. A wrong magic is refused as soon as
// its bytes are in, and a length above the limit before any payload is kept: nothing is reserved
// for an announced length, the payload grows only with bytes that came. Once the frame is
// complete (or malformed) further input is not taken.
class FrameReader {
public:
    enum class State { NeedMore, Complete, Malformed };

    FrameReader(std::string_view magic, std::size_t max_payload) : magic_(magic), max_payload_(max_payload) {}

    State feed(std::string_view bytes);
    // How many bytes of the last `feed` belong to this frame; the rest follows it.
    std::size_t consumed() const { return consumed_; }
    State state() const { return state_; }
    // Valid once complete.
    std::uint32_t kind() const { return kind_; }
    const std::string& payload() const { return payload_; }
    std::string take_payload() { return std::move(payload_); }

private:
    std::string_view magic_;
    std::size_t max_payload_;
    State state_ = State::NeedMore;
    std::string header_;
    std::uint32_t kind_ = 0;
    std::uint32_t length_ = 0;
    std::string payload_;
    std::size_t consumed_ = 0;
};

} // namespace platform
