/*
 * Implements the status transitions and the page's status record. Each transition holds the shared
 * status mutex for a few statements only. begin_install also takes the pending mutex while still
 * holding the status lock, which keeps the order status, then pending update. keep_found_update
 * takes only the pending lock. finish_check writes only over "checking", so a status forced
 * elsewhere meanwhile is not replaced by a late check outcome.
 */
#include "src/update/update_state.hpp"

namespace quorvelane_desktop::update {

std::string_view UpdateStatus::state_text() const {
    switch (state_) {
    case State::Unsupported: return "unsupported";
    case State::Idle: return "idle";
    case State::Checking: return "checking";
    case State::UpToDate: return "up-to-date";
    case State::Available: return "available";
    case State::Installing: return "installing";
    case State::Failed: return "failed";
    }
    // Reached only for a value outside the seven enumerators, which then reads as "unsupported".
    return "unsupported";
}

UpdateStatus update_status(const UpdateState& state) {
    auto& shared = state.shared();
    std::lock_guard lock(shared.status_mutex);
    return shared.status;
}

void enable_update_checks(const UpdateState& state) {
    auto& shared = state.shared();
    std::lock_guard lock(shared.status_mutex);
    // Only the first call changes anything; a later call in any other state leaves it as it is.
    if (shared.status.state() == UpdateStatus::State::Unsupported) shared.status = UpdateStatus::idle();
}

std::optional<UpdateStatus> begin_check(const UpdateState& state) {
    auto& shared = state.shared();
    std::lock_guard lock(shared.status_mutex);
    auto current = shared.status.state();
    // The returned copy lets the caller report the current status without touching it; an install
    // in progress is never overwritten by a check.
    if (current == UpdateStatus::State::Unsupported || current == UpdateStatus::State::Installing)
        return shared.status;
    // Every other state is replaced, including "available" and "failed"; the pending update is
    // left untouched here.
    shared.status = UpdateStatus::checking();
    return std::nullopt;
}

void keep_found_update(const UpdateState& state, std::optional<shell::Update> found) {
    auto& shared = state.shared();
    std::lock_guard lock(shared.pending_mutex);
    shared.pending_update = std::move(found);
}

void finish_check(const UpdateState& state, UpdateStatus outcome) {
    auto& shared = state.shared();
    std::lock_guard lock(shared.status_mutex);
    // If the state has moved away from "checking" meanwhile, for example through fail_install, the
    // outcome is dropped.
    if (shared.status.state() == UpdateStatus::State::Checking) shared.status = std::move(outcome);
}

std::expected<std::optional<shell::Update>, std::string> begin_install(const UpdateState& state) {
    auto& shared = state.shared();
    std::lock_guard status_lock(shared.status_mutex);
    switch (shared.status.state()) {
    case UpdateStatus::State::Installing: return std::unexpected(std::string(kAlreadyInstalling));
    case UpdateStatus::State::Available: break;
    default: return std::unexpected(std::string(kNothingToInstall));
    }
    // The version text carries over from "available" to "installing".
    shared.status = UpdateStatus::installing(shared.status.text());
    std::lock_guard pending_lock(shared.pending_mutex);
    // The status lock is still held, keeping the lock order. The pending update is emptied, so the
    // returned optional may be empty even in "available".
    return std::exchange(shared.pending_update, std::nullopt);
}

void fail_install(const UpdateState& state, std::string message) {
    auto& shared = state.shared();
    std::lock_guard lock(shared.status_mutex);
    // Unconditional: any state becomes "failed".
    shared.status = UpdateStatus::failed(std::move(message));
}

StatusPayload status_payload(const shell::App& app, UpdateStatus status) {
    return StatusPayload{std::move(status), app.package_info().version.to_string()};
}

nlohmann::ordered_json write_update_status(StatusPayload payload) {
    nlohmann::ordered_json record;
    record["currentVersion"] = std::move(payload.current_version);
    record["state"] = std::string(payload.status.state_text());
    // ordered_json keeps insertion order, so "available" with version "2.1.0" gives
    // {"currentVersion":…,"state":"available","version":"2.1.0"}.
    switch (payload.status.state()) {
    case UpdateStatus::State::Available:
    case UpdateStatus::State::Installing: record["version"] = payload.status.text(); break;
    case UpdateStatus::State::Failed: record["message"] = payload.status.text(); break;
    default: break;
    }
    return record;
}

} // namespace quorvelane_desktop::update
