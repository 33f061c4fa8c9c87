/*
 * Runs update checks and shows their outcome. run_check holds the shared check lock, lets
 * begin_check skip a check it turns away, asks the update service on the blocking pool, records
 * what it found in UpdateState and then, by the check's source, prompts to install, shows a result
 * dialog or stays silent. check_for_update supplies the real effects. start_update_checks, on the
 * production origin only, runs one check at startup and starts a thread that checks quietly at a
 * fixed interval.
 */
#include "src/update/update_checks.hpp"

#include <system_error>
#include <thread>

#include "shell/diagnostics.hpp"
#include "shell/fatal.hpp"
#include "shell/runtime/runtime.hpp"
#include "shell/updater/updater.hpp"
#include "src/app/build_values.hpp"
#include "src/update/update_install.hpp"
#include "src/web/home.hpp"

namespace quorvelane_desktop::update {

namespace {

std::string with_value(std::string_view text, std::string_view value) {
    std::string out(text);
    // Replaces only the first "{}". The text must contain one: find would return npos and replace
    // would throw out_of_range.
    out.replace(out.find("{}"), 2, value);
    return out;
}

shell::MessageDialog information(std::string text) {
    return shell::MessageDialog{std::string(kUpdateTitle), std::move(text), shell::MessageKind::Info,
                                shell::buttons::Ok{}};
}

} // namespace

shell::MessageDialog install_prompt(std::string_view version) {
    return shell::MessageDialog{std::string(kUpdateTitle),
                                with_value("새 버전이 나왔습니다({}). 지금 설치하고 다시 시작할까요?", version),
                                shell::MessageKind::Info,
                                shell::buttons::OkCancelCustom{std::string(kInstallButton), std::string(kLaterButton)}};
}

// Only settled states get a dialog; Installing shows the status text as the version. Idle,
// Checking and Available give nothing, an available update being offered through the install
// prompt instead.
std::optional<shell::MessageDialog> update_result_dialog(const UpdateStatus& status, std::string_view current_version) {
    switch (status.state()) {
    case UpdateStatus::State::Unsupported: return information("이 빌드는 업데이트를 확인하지 않습니다.");
    case UpdateStatus::State::UpToDate: return information(with_value("최신 버전({})입니다.", current_version));
    case UpdateStatus::State::Installing: return information(with_value("새 버전({})을 설치하고 있습니다.", status.text()));
    case UpdateStatus::State::Failed: return information("업데이트를 확인하지 못했습니다.\n" + status.text());
    case UpdateStatus::State::Idle:
    case UpdateStatus::State::Checking:
    case UpdateStatus::State::Available: return std::nullopt;
    }
    // Reached only with a state outside the enumerators.
    return std::nullopt;
}

void show_update_result_dialog(const shell::App& app, const UpdateStatus& status) {
    auto dialog = update_result_dialog(status, app.package_info().version.to_string());
    if (!dialog) return;
    (void)shell::show_message_dialog(app, std::move(*dialog), nullptr);
}

void on_update_answer(const shell::App& app, bool accepted) {
    // A declined prompt starts nothing; an accepted one spawns the install task on the runtime
    // without awaiting it.
    if (!accepted) return;
    (void)shell::runtime().spawn(install_update_task(app));
}

namespace {

void show_install_prompt(const shell::App& app, const UpdateStatus& status) {
    (void)shell::show_message_dialog(app, install_prompt(status.text()), [app](std::string answer) {
        // Only an answer equal to the install button's label counts as accepted, so closing the
        // dialog or choosing the other button declines.
        on_update_answer(app, answer == kInstallButton);
    });
}

} // namespace

shell::Task<UpdateStatus> run_check(UpdateState state, CheckSource source, CheckEffects effects) {
    // The lock stays held until the coroutine returns, so startup, tray and periodic checks run
    // one at a time.
    auto check_lock = co_await state.shared().check_lock.lock();

    // begin_check returns a status when this check should not run; only a tray check shows it,
    // startup and quiet checks stay silent.
    if (auto skipped = begin_check(state)) {
        if (source == CheckSource::Tray) effects.show_result(*skipped);
        co_return *skipped;
    }

    // The service's request runs on the blocking pool: no worker and no state lock waits for it.
    auto job = shell::spawn_blocking(effects.ask_service);
    // A failure of the blocking job itself becomes the check's error text, handled the same as an
    // error from the service.
    auto joined = co_await std::move(job);
    shell::Result<std::optional<shell::Update>> answer =
        joined ? std::move(*joined) : shell::fail(joined.error().message());

    // Three outcomes: an error is reported and gives failed; a found update is kept and gives
    // available with its version; no update is kept as none and gives up to date. install_mode
    // stays Passive unless an update was found.
    UpdateStatus outcome = UpdateStatus::up_to_date();
    shell::InstallMode install_mode = shell::InstallMode::Passive;
    if (!answer) {
        shell::report(kCheckFailedPrefix, answer.error());
        outcome = UpdateStatus::failed(answer.error());
    } else if (*answer) {
        // The version is copied out before the update is moved into the state.
        std::string version = (*answer)->version;
        install_mode = (*answer)->install_mode;
        keep_found_update(state, std::move(*answer));
        outcome = UpdateStatus::available(std::move(version));
    } else {
        keep_found_update(state, std::nullopt);
    }
    finish_check(state, std::move(outcome));

    UpdateStatus result = update_status(state);
    // Worked case: a tray check finding an update whose installer cannot start only reports it and
    // shows no dialog, since the tray result dialog is in the else branch. Quiet checks never
    // prompt; a startup check shows only the prompt.
    if (result.state() == UpdateStatus::State::Available && source != CheckSource::Quiet) {
        // Nothing to offer when nothing here could start the installer: the status still says
        // "available", and nothing is downloaded until an installer can be started.
        auto ready = effects.installer_ready ? effects.installer_ready(install_mode) : shell::Result<void>{};
        if (ready) {
            effects.show_prompt(result);
        } else {
            shell::report(kNoInstallerPrefix, ready.error());
        }
    } else if (source == CheckSource::Tray) {
        effects.show_result(result);
    }
    co_return result;
}

shell::Task<UpdateStatus> check_for_update(shell::App app, CheckSource source) {
    CheckEffects effects{
        [app]() -> shell::Result<std::optional<shell::Update>> {
            // Making the client and checking are one step: an error in either fails the check.
            auto client = shell::make_updater(app);
            if (!client) return shell::fail(client.error());
            return client->check();
        },
        [app](const UpdateStatus& status) { show_install_prompt(app, status); },
        [app](const UpdateStatus& status) { show_update_result_dialog(app, status); },
        shell::installer_can_start,
    };
    auto checked = run_check(app.state<UpdateState>(), source, std::move(effects));
    co_return co_await std::move(checked);
}

[[noreturn]] void periodic_update_loop(shell::App app) {
    // The interval is read once when the thread starts.
    const auto interval = app.state<app::BuildValues>().update_check_interval;
    while (true) {
        std::this_thread::sleep_for(interval);
        // The interval counts from the end of the previous check.
        (void)shell::block_on(check_for_update(app, CheckSource::Quiet));
    }
}

void start_update_checks(const shell::App& app) {
    // Off the production origin no checks run and enable_update_checks is never called.
    if (!web::is_production_origin(app.state<web::Home>().url, app::production_origin(app.state<app::BuildValues>())))
        return;
    enable_update_checks(app.state<UpdateState>());
    (void)shell::runtime().spawn(check_for_update(app, CheckSource::Startup));
    try {
        std::thread(periodic_update_loop, app).detach();
    } catch (const std::system_error& error) {
        // Failing to create the periodic thread ends the program through shell::fatal.
        shell::fatal(std::string("업데이트 확인 스레드를 만들지 못했다: ") + error.what());
    }
}

} // namespace quorvelane_desktop::update
