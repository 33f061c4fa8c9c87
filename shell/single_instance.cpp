// The guard's names and its hand-over format: plain byte work, shared by both ends.
#include "shell/single_instance.hpp"

#include <algorithm>

namespace shell {

GuardNames guard_names(std::string_view identifier) {
    std::string base(identifier);
    return GuardNames{base + "-sim", base + "-sic", base + "-siw"};
}

std::string lock_file_name(const GuardNames& names) { return names.mutex + ".lock"; }

std::string endpoint_file_name(const GuardNames& names) {
    return names.window_class + "." + names.window_title + ".sock";
}

namespace {

void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

} // namespace

std::string encode_hand_over_text(std::string_view cwd, std::span<const std::string> args) {
    std::string text = utf8_lossy(cwd);
    for (const auto& arg : args) {
        text.push_back('\0');
        text += utf8_lossy(arg);
    }
    return text;
}

HandOver split_hand_over_text(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    HandOver hand_over;
    std::string_view rest = valid;
    std::size_t nul = rest.find('\0');
    hand_over.cwd = std::string(rest.substr(0, nul));
    while (nul != std::string_view::npos) {
        rest.remove_prefix(nul + 1);
        nul = rest.find('\0');
        hand_over.args.emplace_back(rest.substr(0, nul));
    }
    return hand_over;
}

std::string encode_hand_over_frame(std::uint32_t kind, std::string_view text) {
    std::string frame(kFrameMagic);
    put_u32(frame, kind);
    put_u32(frame, std::uint32_t(text.size()));
    frame.append(text);
    return frame;
}

HandOverReader::State HandOverReader::feed(std::string_view bytes) {
    if (state_ != State::NeedMore) return state_;
    if (header_.size() < kFrameHeaderSize) {
        const std::size_t wanted = kFrameHeaderSize - header_.size();
        header_.append(bytes.substr(0, wanted));
        bytes.remove_prefix(std::min(wanted, bytes.size()));
        // A wrong magic is refused as soon as its bytes are in, whatever follows.
        const std::size_t magic_seen = std::min(header_.size(), kFrameMagic.size());
        if (std::string_view(header_).substr(0, magic_seen) != kFrameMagic.substr(0, magic_seen))
            return state_ = State::Malformed;
        if (header_.size() < kFrameHeaderSize) return state_;
        kind_ = get_u32(std::string_view(header_).substr(4, 4));
        length_ = get_u32(std::string_view(header_).substr(8, 4));
        // Nothing is reserved for the announced length: the text grows only with bytes that came.
        if (length_ > kMaxHandOverText) return state_ = State::Malformed;
    }
    const std::size_t wanted = length_ - text_.size();
    text_.append(bytes.substr(0, wanted));
    if (text_.size() == length_) state_ = State::Complete;
    return state_;
}

std::vector<std::string> split_command_line(std::string_view raw) {
    std::vector<std::string> args;
    while (!raw.empty()) {
        const std::size_t nul = raw.find('\0');
        args.emplace_back(raw.substr(0, nul));
        if (nul == std::string_view::npos) break;
        raw.remove_prefix(nul + 1);
    }
    return args;
}

} // namespace shell
