// Whether an installer could be started here at all, found before anything is prompted or
// downloaded: the associations of the registry stand-in and the programs they name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/windows/registry/registry.hpp"
#include "shell/updater/updater.hpp"
#include "temp_home.hpp"
#include "update_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

class InstallerStart : public ::testing::Test {
protected:
    // The machine directory and TMPDIR point inside this test's home and SYSTEMROOT is cleared, so
    // the .msi half of each expected message depends only on what a test registers itself, here or
    // not at all.
    void SetUp() override {
        fs::create_directories(base_ / "tmp");
        home_.data_home("data");
        home_.set("QUORVELANE_MACHINE_DIR", (base_ / "machine").string());
        // Pointing TMPDIR at base_/tmp is what lets the tests check, with fs::is_empty, that
        // installer_can_start left no file behind.
        home_.set("TMPDIR", (base_ / "tmp").string());
        home_.unset("SYSTEMROOT");
    }

    // Writes the unnamed default value of a current-user key as a string value; an ASSERT inside a
    // void helper ends only this helper on failure, and the calling test goes on.
    void set_default(const std::string& key, const std::string& text) {
        ASSERT_TRUE(reg::admin::set_value(reg::Root::CurrentUser, key, "", reg::ValueType::Sz, reg::utf16_value(text)));
    }
    // Two keys make the association: .exe names the class exefile, and that class's open command
    // holds the command line, where %1 stands for the installer file and %* for any further
    // arguments.
    void associate_exe(const std::string& command) {
        set_default("Software\\Classes\\.exe", "exefile");
        set_default("Software\\Classes\\exefile\\shell\\open\\command", command);
    }

    test_support::TempHome home_{"qd-installer-start"};
    const fs::path base_ = home_.path();
};

// With neither kind able to start, both reasons are joined in one message, the .exe reason first
// and the .msi reason after the semicolon.
TEST_F(InstallerStart, WithoutAnyAssociationNothingCanStartAndEachKindSaysWhy) {
    auto ready = shell::installer_can_start(shell::InstallMode::Passive);
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error(),
              "no program here can start the update's installer: for .exe installers, no application is associated "
              "with the file's kind (code 31); for .msi packages, msiexec.exe: the file was not found (code 2)");
    // The look leaves nothing behind in the temporary folder.
    EXPECT_TRUE(fs::is_empty(base_ / "tmp"));
}

TEST_F(InstallerStart, AnAssociationWhoseProgramRunsIsEnough) {
    associate_exe("\"/bin/true\" \"%1\" %*");
    EXPECT_TRUE(shell::installer_can_start(shell::InstallMode::Passive));
    // The installer itself as the program: it is written executable, as a real one is.
    associate_exe("\"%1\" %*");
    EXPECT_TRUE(shell::installer_can_start(shell::InstallMode::Quiet));
    EXPECT_TRUE(fs::is_empty(base_ / "tmp"));
}

// runner.sh exists but has no execute bit, so it gives access denied rather than not found.
TEST_F(InstallerStart, AnAssociationThatCannotRunNamesWhy) {
    const fs::path not_executable = base_ / "runner.sh";
    std::ofstream(not_executable) << "#!/bin/sh\n";
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"/no/such/installer-runner\" \"%1\" %*", "the program /no/such/installer-runner was not found (code 2)"},
        {"no-such-runner-qd %1", "the program no-such-runner-qd was not found (code 2)"},
        {"%9", "the association for the file's kind is incomplete (code 27)"},
        {"\"" + not_executable.string() + "\" %1", "the program " + not_executable.string() + ": access was denied (code 5)"},
    };
    // associate_exe rewrites the same two keys, so each case replaces the command of the case
    // before it.
    for (const auto& [command, reason] : cases) {
        associate_exe(command);
        auto ready = shell::installer_can_start(shell::InstallMode::Passive);
        ASSERT_FALSE(ready) << command;
        EXPECT_EQ(ready.error(), "no program here can start the update's installer: for .exe installers, " + reason +
                                     "; for .msi packages, msiexec.exe: the file was not found (code 2)")
            << command;
    }
    // With the Windows Installer program registered, a package opens through the same association.
    std::ofstream(base_ / "msiexec.exe") << "MZ";
    // Once msiexec.exe is registered here, the .msi reason is no longer not found but the same
    // incomplete association as the .exe one.
    set_default("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msiexec.exe", (base_ / "msiexec.exe").string());
    associate_exe("%9");
    auto ready = shell::installer_can_start(shell::InstallMode::Passive);
    ASSERT_FALSE(ready);
    // Only the .msi half is checked here, so find is used rather than comparing the whole message.
    EXPECT_NE(ready.error().find("for .msi packages, msiexec.exe: the association for the file's kind is incomplete "
                                 "(code 27)"),
              std::string::npos)
        << ready.error();
    // With a command that runs, the check passes although the registered msiexec.exe is only a
    // two-byte file.
    associate_exe("\"/bin/true\" \"%1\" %*");
    EXPECT_TRUE(shell::installer_can_start(shell::InstallMode::Passive));
}

} // namespace
