/*
 * Writes and reads length-prefixed frames. encode_frame lays out the magic, then the kind and the
 * payload length as little-endian 32-bit numbers, then the payload. FrameReader::feed rebuilds one
 * such frame from pieces: it fills the twelve-byte header first, then the payload, and records in
 * consumed_ how much of each piece it used so the caller can pass the rest on.
 */
#include "platform/base/frame.hpp"

#include <algorithm>

namespace platform {

void put_u32_le(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32_le(std::string_view bytes) {
    std::uint32_t value = 0;
    // Walks from the highest byte down so byte 0 ends lowest: 01 00 00 00 reads as 1.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[std::size_t(i)]);
    return value;
}

std::string encode_frame(std::string_view magic, std::uint32_t kind, std::string_view payload) {
    std::string frame(magic);
    put_u32_le(frame, kind);
    put_u32_le(frame, std::uint32_t(payload.size()));
    frame.append(payload);
    return frame;
}

FrameReader::State FrameReader::feed(std::string_view bytes) {
    const std::size_t offered = bytes.size();
    consumed_ = 0;
    if (state_ != State::NeedMore) return state_;
    if (header_.size() < kFrameHeaderSize) {
        const std::size_t wanted = std::min(kFrameHeaderSize - header_.size(), bytes.size());
        header_.append(bytes.substr(0, wanted));
        bytes.remove_prefix(wanted);
        const std::size_t magic_seen = std::min(header_.size(), magic_.size());
        if (std::string_view(header_).substr(0, magic_seen) != magic_.substr(0, magic_seen))
            return state_ = State::Malformed;
        if (header_.size() < kFrameHeaderSize) {
            consumed_ = offered;
            return state_;
        }
        kind_ = get_u32_le(std::string_view(header_).substr(4, 4));
        length_ = get_u32_le(std::string_view(header_).substr(8, 4));
        if (length_ > max_payload_) return state_ = State::Malformed;
    }
    // Takes only what the length still lacks: with length 10, 4 bytes kept and 20 offered, it
    // takes 6.
    const std::size_t wanted = std::min<std::size_t>(length_ - payload_.size(), bytes.size());
    payload_.append(bytes.substr(0, wanted));
    bytes.remove_prefix(wanted);
    consumed_ = offered - bytes.size();
    if (payload_.size() == length_) state_ = State::Complete;
    return state_;
}

} // namespace platform
