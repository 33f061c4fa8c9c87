// The single-instance guard: one running instance per user. A later start hands its working
// directory and command line to the running instance and ends, so the user never meets two copies
// of the program fighting over the same data.
//
// The running instance holds a per-user lock for its whole life and serves a per-user endpoint
// (a Unix stream socket) on the main thread. A later start that finds the lock held connects to
// the endpoint, sends one hand-over frame, waits a bounded time for the answer and exits with 0.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/frame.hpp"
#include "platform/base/utf8.hpp"

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace shell {

// Called on the main thread once for each hand-over, with the later start's arguments (argument 0,
// its program path, first) and its working directory, all as UTF-8 text.
using SecondInstanceCallback =
    std::function<void(const App& app, const std::vector<std::string>& args, const std::string& cwd)>;

// The names the guard's objects carry, each derived from the application identifier.
struct GuardNames {
    std::string mutex;        // the per-user lock
    std::string window_class; // with the title, names the running instance's endpoint
    std::string window_title;
};
GuardNames guard_names(std::string_view identifier);
// File names inside the per-user runtime folder.
std::string lock_file_name(const GuardNames& names);
std::string endpoint_file_name(const GuardNames& names);

// The kind of frame that carries a hand-over text; frames of other kinds are answered and ignored.
inline constexpr std::uint32_t kHandOverKind = 1543;
// Larger frames are refused: a command line never comes near it, and it bounds what a stray
// writer can make the running instance hold.
inline constexpr std::size_t kMaxHandOverText = std::size_t(1) << 20;
// How long a later start waits for the running instance, from connecting to the answer.
inline constexpr std::chrono::milliseconds kHandOverTimeout{10'000};
// The byte the running instance answers once it has taken a frame.
inline constexpr char kHandOverAnswer = 1;

using platform::utf8_lossy;

struct HandOver {
    std::string cwd;
    std::vector<std::string> args;

    friend bool operator==(const HandOver&, const HandOver&) = default;
};

// The hand-over text: the working directory, then for each argument one NUL byte and the argument;
// every piece converted with `utf8_lossy`; no NUL at the end.
std::string encode_hand_over_text(std::string_view cwd, std::span<const std::string> args);
// Splits a received text at every NUL byte: the first piece is the working directory, the rest are
// the arguments in order. The text is converted with `utf8_lossy` first, whoever sent it.
HandOver split_hand_over_text(std::string_view text);

// One frame on the wire: the magic "QDSI", the kind and the text length as 32-bit little-endian
// numbers, then the text.
inline constexpr std::string_view kFrameMagic = "QDSI";
inline std::string encode_hand_over_frame(std::uint32_t kind, std::string_view text) {
    return platform::encode_frame(kFrameMagic, kind, text);
}

// Reads one hand-over frame from bytes arriving in pieces of any size. Bytes after a complete
// frame are ignored; a wrong magic or a length above `kMaxHandOverText` makes the frame malformed
// at once, so nothing is buffered for it.
class HandOverReader : public platform::FrameReader {
public:
    HandOverReader() : FrameReader(kFrameMagic, kMaxHandOverText) {}
    const std::string& text() const { return payload(); }
    std::string take_text() { return take_payload(); }
};

// The process's command line as /proc/<pid>/cmdline gives it: arguments each ended by a NUL byte
// (a last argument without one is kept too).
std::vector<std::string> split_command_line(std::string_view raw);

// The guard as a service: registered first, so that a later start ends before anything else is
// set up. Its initialisation either ends the process (a running instance took the hand-over or
// did not answer in time) or returns: as the running instance with its endpoint, or, when the
// lock is held but no endpoint answers the connection, as an independent instance without one.
// It never fails the build: a guard that cannot work leaves the program running unguarded.
class SingleInstance final : public Service {
public:
    explicit SingleInstance(SecondInstanceCallback callback);
    ~SingleInstance() override;

    std::string_view name() const override { return "single-instance"; }
    Result<void> initialize(App& app) override;

private:
    struct State;
    SecondInstanceCallback callback_;
    std::unique_ptr<State> state_;
};

} // namespace shell
