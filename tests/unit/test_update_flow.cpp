// The flow of a check per source (what it writes, what it shows) and of an install (its refusals,
// two installs at once), with the update service and the dialogs replaced by recorders.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "shell/runtime/runtime.hpp"
#include "src/update/update_checks.hpp"
#include "src/update/update_install.hpp"

namespace {

namespace update = quorvelane_desktop::update;
using update::CheckSource;
using update::UpdateState;
using update::UpdateStatus;

// Seeds the shared status under status_mutex, so a test can start a check or install from any
// state without reaching it through earlier steps.
void set_status(const UpdateState& state, UpdateStatus status) {
    std::lock_guard lock(state.shared().status_mutex);
    state.shared().status = std::move(status);
}

// Copies the kept update out under pending_mutex; an empty optional means no update is kept, which
// several tests assert after a refusal or a failed install.
std::optional<shell::Update> pending(const UpdateState& state) {
    std::lock_guard lock(state.shared().pending_mutex);
    return state.shared().pending_update;
}

// Builds a release with only a version and a download URL set; every other field keeps its
// default, so install_mode is set by hand where a test needs it.
shell::Update release(std::string version) {
    shell::Update found;
    found.version = std::move(version);
    found.download_url = "https://d/x.exe";
    return found;
}

// A gate a fake service call waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int arrived = 0;

    // Counts the arrival and wakes waiters before blocking, so wait_arrived can see that the call
    // under test has reached the service; notify_all is needed because wait_arrived and blocked
    // passers share one condition variable.
    void pass() {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    // Returns false after 20 seconds instead of hanging, so an ASSERT_TRUE on it fails the test
    // when the call never arrives.
    bool wait_arrived(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= count; });
    }
    // Opening is one-way: open is never reset, so every pass after release returns without
    // waiting.
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// Records what a check does through its effects: how often the service was asked and every status
// handed to the prompt and to the result dialog, each under mutex because a check may run on a
// std::async thread.
struct Recorder {
    std::mutex mutex;
    int asked = 0;
    std::vector<UpdateStatus> prompts;
    std::vector<UpdateStatus> results;

    // Fills the first three CheckEffects members in order: the service query wrapped to count
    // calls, the prompt recorder and the result-dialog recorder; installer_ready is not set here,
    // and one test assigns it afterwards.
    update::CheckEffects effects(std::function<shell::Result<std::optional<shell::Update>>()> answer) {
        return {[this, answer] {
                    {
                        // The counter is raised in its own block so mutex is released before
                        // answer runs; an answer that blocks at a Gate then leaves the recorder
                        // free for the test to read asked.
                        std::lock_guard lock(mutex);
                        ++asked;
                    }
                    return answer();
                },
                [this](const UpdateStatus& s) {
                    std::lock_guard lock(mutex);
                    prompts.push_back(s);
                },
                [this](const UpdateStatus& s) {
                    std::lock_guard lock(mutex);
                    results.push_back(s);
                }};
    }
};

// Drives run_check to its end on this thread with block_on; an empty result fails the EXPECT and
// then yields unsupported, so later comparisons fail with a readable status.
UpdateStatus check(const UpdateState& state, CheckSource source, update::CheckEffects effects) {
    auto result = shell::block_on(update::run_check(state, source, std::move(effects)));
    EXPECT_TRUE(result.has_value());
    return result.value_or(UpdateStatus::unsupported());
}

// Each of the three sources meets each of three answers: Quiet never shows a dialog, Startup
// prompts only when a release is found, Tray prompts on a find and shows the result dialog
// otherwise, and every source writes the failure line to stderr.
TEST(UpdateCheck, EachOutcomeForEachSource) {
    using Answer = shell::Result<std::optional<shell::Update>>;
    struct Case {
        CheckSource source;
        Answer answer;
        UpdateStatus expected;
        bool prompt;
        bool result_dialog;
        std::string stderr_text;
    };
    const Answer failed = shell::fail("connection refused");
    // An engaged Result holding an empty optional is the service reporting no newer release, as
    // opposed to failed, which carries an error.
    const Answer none = std::optional<shell::Update>();
    const Answer found = std::optional<shell::Update>(release("0.2.0"));
    // The exact stderr line of a failed check: a fixed prefix, the service's error text and a
    // newline.
    const std::string line = "업데이트 확인 실패: connection refused\n";
    const std::vector<Case> cases = {
        {CheckSource::Quiet, failed, UpdateStatus::failed("connection refused"), false, false, line},
        {CheckSource::Quiet, none, UpdateStatus::up_to_date(), false, false, ""},
        {CheckSource::Quiet, found, UpdateStatus::available("0.2.0"), false, false, ""},
        {CheckSource::Startup, failed, UpdateStatus::failed("connection refused"), false, false, line},
        {CheckSource::Startup, none, UpdateStatus::up_to_date(), false, false, ""},
        {CheckSource::Startup, found, UpdateStatus::available("0.2.0"), true, false, ""},
        {CheckSource::Tray, failed, UpdateStatus::failed("connection refused"), false, true, line},
        {CheckSource::Tray, none, UpdateStatus::up_to_date(), false, true, ""},
        {CheckSource::Tray, found, UpdateStatus::available("0.2.0"), true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.source));
        UpdateState state;
        set_status(state, UpdateStatus::available("0.1.9")); // the previous text is dropped
        {
            // A kept 0.1.9 lets the end of each case tell a kept, a replaced and a cleared pending
            // update apart.
            std::lock_guard lock(state.shared().pending_mutex);
            state.shared().pending_update = release("0.1.9");
        }
        Recorder recorder;
        ::testing::internal::CaptureStderr();
        const UpdateStatus status = check(state, c.source, recorder.effects([&] { return c.answer; }));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(update::update_status(state), c.expected);
        EXPECT_EQ(recorder.asked, 1);
        EXPECT_EQ(recorder.prompts, c.prompt ? std::vector<UpdateStatus>{c.expected} : std::vector<UpdateStatus>{});
        EXPECT_EQ(recorder.results, c.result_dialog ? std::vector<UpdateStatus>{c.expected} : std::vector<UpdateStatus>{});
        // A failure leaves the kept update alone; otherwise the check replaces it.
        const auto kept = pending(state);
        // Traced per answer: an error Result leaves 0.1.9, an engaged optional leaves 0.2.0, and
        // an empty optional leaves nothing kept, so replacing also covers clearing.
        if (!c.answer) {
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->version, "0.1.9");
        } else if (*c.answer) {
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->version, "0.2.0");
        } else {
            EXPECT_FALSE(kept);
        }
    }
}

// Unsupported and installing both stop a check before the service: the status is returned and kept
// as it was, no prompt is shown and nothing is stored, while Tray still gets one result dialog.
TEST(UpdateCheck, IsSkippedWhileUnsupportedOrInstallingAndOnlyTheTrayShowsWhy) {
    for (const UpdateStatus& status : {UpdateStatus::unsupported(), UpdateStatus::installing("0.2.0")}) {
        for (CheckSource source : {CheckSource::Quiet, CheckSource::Startup, CheckSource::Tray}) {
            UpdateState state;
            set_status(state, status);
            Recorder recorder;
            const UpdateStatus result =
                check(state, source, recorder.effects([] { return std::optional<shell::Update>(release("9.0.0")); }));
            EXPECT_EQ(result, status);
            EXPECT_EQ(update::update_status(state), status);
            EXPECT_EQ(recorder.asked, 0);
            EXPECT_TRUE(recorder.prompts.empty());
            EXPECT_EQ(recorder.results.size(), source == CheckSource::Tray ? 1u : 0u);
            EXPECT_FALSE(pending(state));
        }
    }
}

// A Tray check is held inside its service call while a Quiet check starts, and the Quiet one may
// only ask the service after the first ends.
TEST(UpdateCheck, ChecksRunOneAfterTheOtherEachInFull) {
    UpdateState state;
    // Puts the state where checks are allowed, as other tests do by seeding a status.
    update::enable_update_checks(state);
    Gate gate;
    Recorder recorder;
    auto first = std::async(std::launch::async, [&] {
        return check(state, CheckSource::Tray, recorder.effects([&]() -> shell::Result<std::optional<shell::Update>> {
                         gate.pass();
                         return std::optional<shell::Update>();
                     }));
    });
    ASSERT_TRUE(gate.wait_arrived(1));
    EXPECT_EQ(update::update_status(state), UpdateStatus::checking());
    auto second = std::async(std::launch::async, [&] {
        return check(state, CheckSource::Quiet, recorder.effects([] { return std::optional<shell::Update>(release("0.2.0")); }));
    });
    // The second waits for the lock: the service is asked only once until the first ends.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    {
        // Read under the recorder's lock because the second thread may be using the recorder at
        // the same time.
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.asked, 1);
    }
    // Opening the gate lets the first check finish, after which the second runs with its own
    // answer.
    gate.release();
    EXPECT_EQ(first.get(), UpdateStatus::up_to_date());
    EXPECT_EQ(second.get(), UpdateStatus::available("0.2.0"));
    EXPECT_EQ(recorder.asked, 2);
    EXPECT_EQ(recorder.results, std::vector<UpdateStatus>{UpdateStatus::up_to_date()});
    EXPECT_TRUE(recorder.prompts.empty());
}

// The prompt offers its choices as custom OK and Cancel labels; a result dialog exists only for
// unsupported, up to date, installing and failed, and in this test only the install error dialog
// is of Error kind.
TEST(UpdateDialogs, ExactTexts) {
    const auto prompt = update::install_prompt("0.2.0");
    EXPECT_EQ(prompt.title, "업데이트");
    EXPECT_EQ(prompt.text, "새 버전이 나왔습니다(0.2.0). 지금 설치하고 다시 시작할까요?");
    EXPECT_EQ(prompt.kind, shell::MessageKind::Info);
    // get_if gives null when the buttons hold another alternative, and the ASSERT stops before the
    // dereference below.
    const auto* buttons = std::get_if<shell::buttons::OkCancelCustom>(&prompt.buttons);
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->ok, "설치");
    EXPECT_EQ(buttons->cancel, "나중에");

    const std::vector<std::pair<UpdateStatus, std::optional<std::string>>> cases = {
        {UpdateStatus::unsupported(), "이 빌드는 업데이트를 확인하지 않습니다."},
        {UpdateStatus::up_to_date(), "최신 버전(0.1.4)입니다."},
        {UpdateStatus::installing("0.2.0"), "새 버전(0.2.0)을 설치하고 있습니다."},
        {UpdateStatus::failed("no route"), "업데이트를 확인하지 못했습니다.\nno route"},
        {UpdateStatus::idle(), std::nullopt},
        {UpdateStatus::checking(), std::nullopt},
        {UpdateStatus::available("0.2.0"), std::nullopt},
    };
    for (const auto& [status, text] : cases) {
        // The second argument is the running version, which the up-to-date text shows; a failed
        // status puts its error on a second line.
        auto dialog = update::update_result_dialog(status, "0.1.4");
        ASSERT_EQ(dialog.has_value(), text.has_value()) << status.state_text();
        if (!dialog) continue;
        EXPECT_EQ(dialog->title, "업데이트");
        EXPECT_EQ(dialog->text, *text);
        EXPECT_EQ(dialog->kind, shell::MessageKind::Info);
        EXPECT_TRUE(std::holds_alternative<shell::buttons::Ok>(dialog->buttons));
    }

    const auto error = update::install_error_dialog("the update's signature does not match its content");
    EXPECT_EQ(error.title, "업데이트");
    EXPECT_EQ(error.text, "업데이트를 설치하지 못했습니다.\nthe update's signature does not match its content");
    EXPECT_EQ(error.kind, shell::MessageKind::Error);
    EXPECT_TRUE(std::holds_alternative<shell::buttons::Ok>(error.buttons));
}

// Runs run_install to its end; the result is either a refusal constant or the string the service
// returned, and an empty result turns into a text no case expects.
std::string install(const UpdateState& state, std::function<std::string(shell::Update)> service) {
    auto result = shell::block_on(update::run_install(state, std::move(service)));
    EXPECT_TRUE(result.has_value());
    return result.value_or("<no result>");
}

// Every status but available is refused before the service is called: installing with
// kAlreadyInstalling, the rest with kNothingToInstall, silently and without changing the status.
TEST(UpdateInstall, RefusalsChangeNothing) {
    const std::vector<std::pair<UpdateStatus, std::string_view>> cases = {
        {UpdateStatus::unsupported(), update::kNothingToInstall},
        {UpdateStatus::idle(), update::kNothingToInstall},
        {UpdateStatus::checking(), update::kNothingToInstall},
        {UpdateStatus::up_to_date(), update::kNothingToInstall},
        {UpdateStatus::failed("x"), update::kNothingToInstall},
        {UpdateStatus::installing("0.2.0"), update::kAlreadyInstalling},
    };
    for (const auto& [status, refusal] : cases) {
        UpdateState state;
        set_status(state, status);
        bool called = false;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(install(state, [&](shell::Update) { called = true; return std::string("x"); }), refusal);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(called);
        EXPECT_EQ(update::update_status(state), status);
    }
}

// A status of available with no kept update ends in kNoKeptUpdate, which also becomes the failed
// status, without a line on stderr.
TEST(UpdateInstall, AvailableWithoutAKeptUpdateFails) {
    UpdateState state;
    set_status(state, UpdateStatus::available("0.2.0"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(install(state, [](shell::Update) { return std::string("never"); }), update::kNoKeptUpdate);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(update::update_status(state), UpdateStatus::failed(std::string(update::kNoKeptUpdate)));
}

// The kept update is handed to the service, whose returned text becomes the result, a stderr line
// and the failed status, and the kept update is cleared.
TEST(UpdateInstall, AFailedInstallIsReportedAndTheUpdateIsGone) {
    UpdateState state;
    set_status(state, UpdateStatus::available("0.2.0"));
    update::keep_found_update(state, release("0.2.0"));
    std::string handed_version;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(install(state,
                      [&](shell::Update update) {
                          handed_version = update.version;
                          return std::string("Download request failed with status: 500 Internal Server Error");
                      }),
              "Download request failed with status: 500 Internal Server Error");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "업데이트 설치 실패: Download request failed with status: 500 Internal Server Error\n");
    EXPECT_EQ(handed_version, "0.2.0");
    EXPECT_EQ(update::update_status(state),
              UpdateStatus::failed("Download request failed with status: 500 Internal Server Error"));
    EXPECT_FALSE(pending(state));
    // Until a check finds it again, there is nothing to install.
    EXPECT_EQ(install(state, [](shell::Update) { return std::string("x"); }), update::kNothingToInstall);
}

// The first install is held inside its service at a closed gate with the status reading
// installing; meanwhile a second install is refused and a check neither asks its service nor
// changes the status.
TEST(UpdateInstall, OfTwoInstallsAtOnceOneProceedsAndTheOtherIsRefused) {
    UpdateState state;
    set_status(state, UpdateStatus::available("0.2.0"));
    update::keep_found_update(state, release("0.2.0"));
    Gate gate;
    std::atomic<int> calls{0};
    auto service = [&](shell::Update) {
        ++calls;
        gate.pass();
        return std::string("stopped by the test");
    };
    auto first = std::async(std::launch::async, [&] { return install(state, service); });
    ASSERT_TRUE(gate.wait_arrived(1));
    EXPECT_EQ(update::update_status(state), UpdateStatus::installing("0.2.0"));
    // Had this install reached the service it would block at the closed gate, so its prompt return
    // already shows the refusal.
    EXPECT_EQ(install(state, service), update::kAlreadyInstalling);
    // A check meanwhile changes nothing either.
    Recorder recorder;
    EXPECT_EQ(check(state, CheckSource::Quiet, recorder.effects([] { return std::optional<shell::Update>(); })),
              UpdateStatus::installing("0.2.0"));
    EXPECT_EQ(recorder.asked, 0);
    EXPECT_EQ(update::update_status(state), UpdateStatus::installing("0.2.0"));
    ::testing::internal::CaptureStderr();
    gate.release();
    EXPECT_EQ(first.get(), "stopped by the test");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 1);
}

// Nothing here could start an installer: a found release is neither offered nor downloaded.
TEST(UpdateWithoutInstaller, AFoundReleaseIsNotOfferedButStaysAvailable) {
    for (CheckSource source : {CheckSource::Quiet, CheckSource::Startup, CheckSource::Tray}) {
        SCOPED_TRACE(static_cast<int>(source));
        UpdateState state;
        update::enable_update_checks(state);
        Recorder recorder;
        auto effects = recorder.effects([] { return std::optional<shell::Update>(release("0.2.0")); });
        int asked = 0;
        // installer_ready gets the install mode and returns an empty Result to let an install go
        // on or a failure to stop it.
        effects.installer_ready = [&](shell::InstallMode) -> shell::Result<void> {
            ++asked;
            return shell::fail("nothing opens .exe files");
        };
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(check(state, source, std::move(effects)), UpdateStatus::available("0.2.0"));
        const bool offers = source != CheckSource::Quiet;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  offers ? "업데이트 설치 불가: nothing opens .exe files\n" : "");
        EXPECT_EQ(asked, offers ? 1 : 0);
        EXPECT_TRUE(recorder.prompts.empty());
        EXPECT_TRUE(recorder.results.empty());
        EXPECT_EQ(update::update_status(state), UpdateStatus::available("0.2.0"));
        ASSERT_TRUE(pending(state));
    }
}

// run_install's third argument is consulted with the kept update's mode; its failure text is
// returned and written to stderr, the service is never called, and status and kept update stay as
// they were.
TEST(UpdateWithoutInstaller, TheInstallIsRefusedAtOnceAndTheReleaseStaysKept) {
    UpdateState state;
    set_status(state, UpdateStatus::available("0.2.0"));
    shell::Update found = release("0.2.0");
    // Setting Quiet lets the check below show that installer_ready receives the kept update's
    // install_mode.
    found.install_mode = shell::InstallMode::Quiet;
    update::keep_found_update(state, found);
    std::optional<shell::InstallMode> asked_for;
    bool installed = false;
    ::testing::internal::CaptureStderr();
    auto result = shell::block_on(update::run_install(
        state, [&](shell::Update) { installed = true; return std::string("x"); },
        [&](shell::InstallMode mode) -> shell::Result<void> {
            asked_for = mode;
            return shell::fail("nothing opens .exe files");
        }));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "nothing opens .exe files");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "업데이트 설치 실패: nothing opens .exe files\n");
    EXPECT_FALSE(installed);
    EXPECT_EQ(asked_for, shell::InstallMode::Quiet);
    EXPECT_EQ(update::update_status(state), UpdateStatus::available("0.2.0"));
    ASSERT_TRUE(pending(state));

    // The refusals of other states come first, and an installer that can start lets the install on.
    UpdateState idle;
    bool consulted = false;
    auto refused = shell::block_on(update::run_install(
        idle, [](shell::Update) { return std::string("x"); },
        [&](shell::InstallMode) -> shell::Result<void> { consulted = true; return {}; }));
    EXPECT_EQ(refused.value_or(""), update::kNothingToInstall);
    EXPECT_FALSE(consulted);
    ::testing::internal::CaptureStderr();
    // The same state, after the refused attempt, goes on to the service once installer_ready
    // succeeds, so that refusal left it installable.
    auto went_on = shell::block_on(update::run_install(
        state, [&](shell::Update) { installed = true; return std::string("stopped by the test"); },
        [](shell::InstallMode) -> shell::Result<void> { return {}; }));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(went_on.value_or(""), "stopped by the test");
    EXPECT_TRUE(installed);
}

} // namespace
