// What the update feature remembers: the update the last check found, the status reported to the
// page and the dialogs, and the lock that lets one check run at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/runtime/async_mutex.hpp"
#include "shell/updater/update.hpp"

namespace quorvelane_desktop::update {

// The title of every dialog about updates.
inline constexpr std::string_view kUpdateTitle = "업데이트";

// The update status: one of seven states; "available" and "installing" carry a version text,
// "failed" a message.
class UpdateStatus {
public:
    enum class State : std::uint8_t { Unsupported, Idle, Checking, UpToDate, Available, Installing, Failed };

    static UpdateStatus unsupported() { return UpdateStatus(State::Unsupported, {}); }
    static UpdateStatus idle() { return UpdateStatus(State::Idle, {}); }
    static UpdateStatus checking() { return UpdateStatus(State::Checking, {}); }
    static UpdateStatus up_to_date() { return UpdateStatus(State::UpToDate, {}); }
    static UpdateStatus available(std::string version) { return UpdateStatus(State::Available, std::move(version)); }
    static UpdateStatus installing(std::string version) { return UpdateStatus(State::Installing, std::move(version)); }
    static UpdateStatus failed(std::string message) { return UpdateStatus(State::Failed, std::move(message)); }

    State state() const { return state_; }
    // "unsupported", "idle", "checking", "up-to-date", "available", "installing", "failed".
    std::string_view state_text() const;
    // The carried version text ("available", "installing") or message ("failed"); empty otherwise.
    const std::string& text() const { return text_; }

    friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;

private:
    UpdateStatus(State state, std::string text) : state_(state), text_(std::move(text)) {}
    State state_;
    std::string text_;
};

// Application-wide; copies share the same state. The two mutexes are held only for a few
// statements; lock order: status, then pending update.
class UpdateState {
public:
    UpdateState() : shared_(std::make_shared<Shared>()) {}

    struct Shared {
        std::mutex pending_mutex;
        std::optional<shell::Update> pending_update;
        std::mutex status_mutex;
        UpdateStatus status = UpdateStatus::unsupported();
        shell::AsyncMutex check_lock;
    };
    Shared& shared() const { return *shared_; }

private:
    std::shared_ptr<Shared> shared_;
};

// A copy of the status, taken under its lock.
UpdateStatus update_status(const UpdateState& state);

// The transitions of the status. Each takes the status lock for its few statements only.

// Checks start: "unsupported" becomes "idle"; any other state stays.
void enable_update_checks(const UpdateState& state);

// At the start of a check: in "unsupported" or "installing" the check is skipped and the copy of
// the status is returned; otherwise the state becomes "checking" and nothing is returned.
std::optional<UpdateStatus> begin_check(const UpdateState& state);

// The update a check found (or none): replaces the pending update. Takes only its own lock.
void keep_found_update(const UpdateState& state, std::optional<shell::Update> found);

// At the end of a check: the outcome is written only while the state is still "checking".
void finish_check(const UpdateState& state, UpdateStatus outcome);

inline constexpr std::string_view kAlreadyInstalling = "이미 업데이트를 설치하고 있습니다.";
inline constexpr std::string_view kNothingToInstall = "설치할 새 버전이 없습니다. 먼저 업데이트를 확인하세요.";
inline constexpr std::string_view kNoKeptUpdate = "받아 둔 업데이트가 없습니다. 다시 확인하세요.";

// The start of an install: refused with its text unless the state is "available", which becomes
// "installing" with the same version; the pending update is taken out (it may be absent).
std::expected<std::optional<shell::Update>, std::string> begin_install(const UpdateState& state);

// A failed install (or a check outcome forced after "installing"): "failed" with the message,
// whatever the state.
void fail_install(const UpdateState& state, std::string message);

// The status paired with the running version text.
struct StatusPayload {
    UpdateStatus status;
    std::string current_version;
};
StatusPayload status_payload(const shell::App& app, UpdateStatus status);

// {"currentVersion":...,"state":...} plus "version" or "message" where the state carries one.
nlohmann::ordered_json write_update_status(StatusPayload payload);

} // namespace quorvelane_desktop::update
