// The update status, its transitions and the record the page receives.
#include <gtest/gtest.h>

#include <thread>

#include "src/update/update_state.hpp"

namespace {

using quorvelane_desktop::update::StatusPayload;
using quorvelane_desktop::update::UpdateState;
using quorvelane_desktop::update::UpdateStatus;
namespace update = quorvelane_desktop::update;

// Wraps the status and version in a StatusPayload and returns its compact JSON dump, so the tests
// compare exact text, key order included. The version defaults to "0.1.4" unless a case passes
// another.
std::string record(UpdateStatus status, std::string version = "0.1.4") {
    return update::write_update_status(StatusPayload{std::move(status), std::move(version)}).dump();
}

// Writes the shared status directly under its mutex and skips every transition function, so a test
// can start from any state. That includes states such as installing, which no single call in these
// tests reaches from unsupported.
void set_status(const UpdateState& state, UpdateStatus status) {
    std::lock_guard lock(state.shared().status_mutex);
    state.shared().status = std::move(status);
}

// Builds an update that carries only a version. This is enough for keep_found_update to store it
// and for a test to read back which update begin_install handed out.
shell::Update release(std::string version) {
    shell::Update update;
    update.version = std::move(version);
    return update;
}

// currentVersion is always first, then state. Only available and installing add a version key, and
// only failed adds a message. The last case shows the current version is written as given,
// pre-release and build parts included.
TEST(UpdateStatusRecord, WritesEachStateCompactlyWithItsKeysInOrder) {
    EXPECT_EQ(record(UpdateStatus::unsupported()), R"({"currentVersion":"0.1.4","state":"unsupported"})");
    EXPECT_EQ(record(UpdateStatus::idle()), R"({"currentVersion":"0.1.4","state":"idle"})");
    EXPECT_EQ(record(UpdateStatus::checking()), R"({"currentVersion":"0.1.4","state":"checking"})");
    EXPECT_EQ(record(UpdateStatus::up_to_date()), R"({"currentVersion":"0.1.4","state":"up-to-date"})");
    EXPECT_EQ(record(UpdateStatus::available("0.2.0")),
              R"({"currentVersion":"0.1.4","state":"available","version":"0.2.0"})");
    EXPECT_EQ(record(UpdateStatus::installing("0.2.0")),
              R"({"currentVersion":"0.1.4","state":"installing","version":"0.2.0"})");
    EXPECT_EQ(record(UpdateStatus::failed("boom")), R"({"currentVersion":"0.1.4","state":"failed","message":"boom"})");
    EXPECT_EQ(record(UpdateStatus::idle(), "1.0.0-rc.1+b7"), R"({"currentVersion":"1.0.0-rc.1+b7","state":"idle"})");
}

TEST(UpdateStatusRecord, EscapesTheMessage) {
    EXPECT_EQ(record(UpdateStatus::failed("say \"hi\"\\\nnext\tline\x01 업데이트")),
              "{\"currentVersion\":\"0.1.4\",\"state\":\"failed\",\"message\":"
              "\"say \\\"hi\\\"\\\\\\nnext\\tline\\u0001 업데이트\"}");
}

// enable_update_checks turns unsupported into idle and nothing else. The second call leaves the
// failure in place, so enabling twice does not wipe a failed state.
TEST(UpdateState, StartsUnsupportedAndOnlyEnablingLeadsToIdle) {
    UpdateState state;
    EXPECT_EQ(update::update_status(state), UpdateStatus::unsupported());
    update::enable_update_checks(state);
    EXPECT_EQ(update::update_status(state), UpdateStatus::idle());
    set_status(state, UpdateStatus::failed("x"));
    update::enable_update_checks(state);
    EXPECT_EQ(update::update_status(state), UpdateStatus::failed("x"));
}

// When begin_check declines, it returns the status that blocked it, so a caller can report that
// status, and the stored state stays unchanged.
TEST(UpdateState, ACheckIsSkippedWhileUnsupportedOrInstalling) {
    for (auto status : {UpdateStatus::unsupported(), UpdateStatus::installing("0.2.0")}) {
        UpdateState state;
        set_status(state, status);
        EXPECT_EQ(update::begin_check(state), status);
        EXPECT_EQ(update::update_status(state), status);
    }
}

// std::nullopt means the check began. A state that is already checking restarts. The version
// carried by available and the message carried by failed are dropped, because checking holds no
// text.
TEST(UpdateState, ACheckStartsFromEveryOtherStateAndDropsTheCarriedText) {
    for (auto status : {UpdateStatus::idle(), UpdateStatus::checking(), UpdateStatus::up_to_date(),
                        UpdateStatus::available("0.2.0"), UpdateStatus::failed("x")}) {
        UpdateState state;
        set_status(state, status);
        EXPECT_EQ(update::begin_check(state), std::nullopt);
        EXPECT_EQ(update::update_status(state), UpdateStatus::checking());
    }
}

// finish_check writes its outcome only over checking. A result that arrives after an install has
// started cannot replace installing.
TEST(UpdateState, TheOutcomeIsWrittenOnlyWhileStillChecking) {
    UpdateState state;
    set_status(state, UpdateStatus::checking());
    update::finish_check(state, UpdateStatus::available("0.2.0"));
    EXPECT_EQ(update::update_status(state), UpdateStatus::available("0.2.0"));

    set_status(state, UpdateStatus::installing("0.2.0"));
    update::finish_check(state, UpdateStatus::up_to_date());
    EXPECT_EQ(update::update_status(state), UpdateStatus::installing("0.2.0"));
}

// Every refused install keeps the stored pending update, so a refusal does not lose a found
// release. installing is refused with its own error, kAlreadyInstalling, which is distinct from
// the kNothingToInstall given by the other states.
TEST(UpdateState, InstallIsRefusedUnlessAvailable) {
    for (auto status : {UpdateStatus::unsupported(), UpdateStatus::idle(), UpdateStatus::checking(),
                        UpdateStatus::up_to_date(), UpdateStatus::failed("x")}) {
        UpdateState state;
        set_status(state, status);
        update::keep_found_update(state, release("0.2.0"));
        auto begun = update::begin_install(state);
        ASSERT_FALSE(begun.has_value());
        EXPECT_EQ(begun.error(), update::kNothingToInstall);
        EXPECT_EQ(update::update_status(state), status);
        EXPECT_TRUE(state.shared().pending_update.has_value());
    }
    UpdateState state;
    set_status(state, UpdateStatus::installing("0.2.0"));
    EXPECT_EQ(update::begin_install(state).error(), update::kAlreadyInstalling);
    EXPECT_EQ(update::update_status(state), UpdateStatus::installing("0.2.0"));
}

// begin_install moves the pending update out, so a second install has nothing left to take. After
// fail_install, the failed state refuses with kNothingToInstall, so a retry needs a new check to
// reach available again.
TEST(UpdateState, InstallTakesThePendingUpdateOutOnce) {
    UpdateState state;
    set_status(state, UpdateStatus::available("0.2.0"));
    update::keep_found_update(state, release("0.2.0"));
    auto begun = update::begin_install(state);
    ASSERT_TRUE(begun.has_value());
    ASSERT_TRUE(begun->has_value());
    EXPECT_EQ((*begun)->version, "0.2.0");
    EXPECT_EQ(update::update_status(state), UpdateStatus::installing("0.2.0"));
    EXPECT_FALSE(state.shared().pending_update.has_value());
    EXPECT_EQ(update::begin_install(state).error(), update::kAlreadyInstalling);

    update::fail_install(state, "download failed");
    EXPECT_EQ(update::update_status(state), UpdateStatus::failed("download failed"));
    EXPECT_EQ(update::begin_install(state).error(), update::kNothingToInstall);
}

// The outer expected says the install may start, and the inner optional holds the update. With
// available set but nothing kept, the call succeeds and hands out an empty optional.
TEST(UpdateState, AvailableWithNothingKeptGivesAnEmptyInstall) {
    UpdateState state;
    set_status(state, UpdateStatus::available("0.2.0"));
    auto begun = update::begin_install(state);
    ASSERT_TRUE(begun.has_value());
    EXPECT_FALSE(begun->has_value());
}

// The race is repeated 50 times to give the threads many chances to overlap. Exactly one must
// start and the other must see kAlreadyInstalling, so the test and the switch to installing act as
// one step for the two threads.
TEST(UpdateState, TwoInstallsAtOnceStartOnlyOne) {
    for (int round = 0; round < 50; ++round) {
        UpdateState state;
        set_status(state, UpdateStatus::available("0.2.0"));
        update::keep_found_update(state, release("0.2.0"));
        std::atomic<int> started = 0, refused = 0;
        auto install = [&] {
            auto begun = update::begin_install(state);
            (begun ? started : refused)++;
            if (!begun) {
                EXPECT_EQ(begun.error(), update::kAlreadyInstalling);
            }
        };
        std::thread a(install), b(install);
        a.join();
        b.join();
        EXPECT_EQ(started, 1);
        EXPECT_EQ(refused, 1);
    }
}

// A copy shares the original's state, so enabling checks through the copy is visible through the
// original.
TEST(UpdateState, CopiesShareOneState) {
    UpdateState state;
    UpdateState copy = state;
    update::enable_update_checks(copy);
    EXPECT_EQ(update::update_status(state), UpdateStatus::idle());
}

} // namespace
