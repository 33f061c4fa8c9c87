// ShellExecute: the association found in the registry, its command line, the detached start and
// the result codes. Each test has registry roots of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <thread>

#include "platform/windows/registry/registry.hpp"
#include "platform/windows/shell_execute.hpp"
#include "temp_home.hpp"
#include "update_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace code = platform::shell_execute_result;

using update_test::read_file;

// Each test gets a fresh temporary home; the helpers below write associations and files into it,
// and started programs report back through log files under base_ that the test polls for.
class ShellExecuteTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(base_ / "files");
        home_.data_home("data");
        // QUORVELANE_MACHINE_DIR is pointed at a folder inside the temporary home; the folder
        // itself is not created here.
        home_.set("QUORVELANE_MACHINE_DIR", (base_ / "machine").string());
    }

    void set_default(reg::Root root, const std::string& key, const std::string& text) {
        // Writes the key's unnamed default value as an Sz string. A failed ASSERT only leaves this
        // helper, so the calling test keeps running and fails later on the missing association.
        ASSERT_TRUE(reg::admin::set_value(root, key, "", reg::ValueType::Sz, reg::utf16_value(text)));
    }

    // ".ext" -> class -> shell\open\command = command.
    void associate(const std::string& extension, const std::string& file_class, const std::string& command,
                   reg::Root root = reg::Root::CurrentUser) {
        set_default(root, "Software\\Classes\\" + extension, file_class);
        // Only the open verb gets a command, which is why a runas request on the same class finds
        // no association. Calling again for the same extension rewrites both values, so the latest
        // command wins.
        set_default(root, "Software\\Classes\\" + file_class + "\\shell\\open\\command", command);
    }

    fs::path file(const std::string& name, const std::string& content = "x", fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
        const fs::path path = base_ / "files" / name;
        // Truncates any file of the same name. The permissions are set after writing, and the
        // default leaves out execute rights, which the AccessDenied cases rely on.
        std::ofstream(path, std::ios::binary) << content;
        fs::permissions(path, perms);
        return path;
    }

    // A program that writes its arguments, one a line, then its session and parent process ids.
    fs::path recorder() {
        // The script writes to a .part file and renames it only when complete, so a reader that
        // just waits for recorded.txt to exist never sees half a record. Its last line holds the
        // session id, then the parent id.
        const fs::path log = base_ / "recorded.txt";
        return file("recorder.sh",
                    "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.string() + ".part'\n"
                    "ps -o sid= -o ppid= -p $$ >> '" + log.string() + ".part'\n"
                    "mv '" + log.string() + ".part' '" + log.string() + "'\n",
                    fs::perms::owner_all);
    }

    std::string wait_for_record() {
        const fs::path log = base_ / "recorded.txt";
        // Polls at most 600 times at 50 ms, about 30 seconds, for the detached program's log, then
        // reads it whatever the outcome.
        for (int i = 0; i < 600 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return read_file(log);
    }

    test_support::TempHome home_{"qd-shell-execute"};
    // Initialised from home_, which works only because home_ is declared above it; members are
    // built in declaration order.
    const fs::path base_ = home_.path();
};

TEST_F(ShellExecuteTest, FindsTheProgramThroughTheAssociation) {
    const fs::path installer = file("setup.exe");
    associate(".exe", "exefile", "\"/bin/echo\" \"%1\" %*");
    // With the parameters /P /ARGS "a b", the quoted %1 becomes the whole file path. %* splits the
    // parameters at spaces outside quotes and drops the quotes, giving /P, /ARGS and a b.
    auto command = platform::find_shell_command("open", installer.string(), "/P /ARGS \"a b\"", "");
    ASSERT_TRUE(command) << command.error();
    EXPECT_EQ(command->argv, (std::vector<std::string>{"/bin/echo", installer.string(), "/P", "/ARGS", "a b"}));
    EXPECT_EQ(command->directory, "");

    // Registry names compare without regard to case; the verb defaults to "open".
    const fs::path shouting = file("SHOUT.EXE");
    auto found = platform::find_shell_command("", shouting.string(), "", "");
    ASSERT_TRUE(found) << found.error();
    // With no parameters, %* adds no argument at all rather than an empty one, so argv has just
    // two entries.
    EXPECT_EQ(found->argv, (std::vector<std::string>{"/bin/echo", shouting.string()}));
}

TEST_F(ShellExecuteTest, PlaceholdersOfTheCommandLine) {
    const fs::path doc = file("my doc.msi");
    // The parameters are one, "two words" and three, so %2 is one and %3 is two words. Unquoted
    // placeholders split at spaces, as the path my doc.msi does. Quoted text around a placeholder
    // joins with what follows, so "%3"-%2 is the single argument two words-one. An absent %9
    // vanishes and leaves the dot. %% and an unknown %x stay as written.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"/bin/echo %1", {"/bin/echo", (base_ / "files" / "my").string(), "doc.msi"}},
        {"/bin/echo \"%1\"", {"/bin/echo", doc.string()}},
        {"/bin/echo \"%L\" \"%0\"", {"/bin/echo", doc.string(), doc.string()}},
        {"/bin/echo %*", {"/bin/echo", "one", "two words", "three"}},
        {"/bin/echo %~", {"/bin/echo", "one", "two words", "three"}},
        {"/bin/echo \"%3\"-%2 %9.", {"/bin/echo", "two words-one", "."}},
        {"/bin/echo %3", {"/bin/echo", "two", "words"}},
        {"/bin/echo 100%% %x", {"/bin/echo", "100%%", "%x"}},
        {"echo \"%1\"", {"/bin/echo", doc.string()}}, // found on PATH
    };
    for (const auto& [command_line, argv] : cases) {
        // Each round overwrites the same .msi association, so only the current case's command is
        // in force.
        associate(".msi", "Msi.Package", command_line);
        auto command = platform::find_shell_command("open", doc.string(), "one \"two words\" three", "");
        ASSERT_TRUE(command) << command_line << ": " << command.error();
        // A bare echo is looked up on PATH, whose result differs between systems, so only the
        // name's ending and the arguments are compared.
        if (command_line.starts_with("echo")) {
            EXPECT_TRUE(command->argv.front().ends_with("/echo")) << command->argv.front();
            EXPECT_EQ(std::vector<std::string>(command->argv.begin() + 1, command->argv.end()),
                      std::vector<std::string>(argv.begin() + 1, argv.end()));
        } else {
            EXPECT_EQ(command->argv, argv) << command_line;
        }
    }
}

TEST_F(ShellExecuteTest, ThePerUserAssociationComesBeforeTheMachines) {
    const fs::path doc = file("a.exe");
    // At first only the machine-wide root has an association, so the lookup falls back to it.
    associate(".exe", "MachineClass", "/bin/true machine \"%1\"", reg::Root::LocalMachine);
    auto machine = platform::find_shell_command("open", doc.string(), "", "");
    ASSERT_TRUE(machine) << machine.error();
    EXPECT_EQ(machine->argv.at(1), "machine");
    // The per-user class is added while the machine one stays in place, so the user's command
    // winning shows the order of lookup.
    associate(".exe", "UserClass", "/bin/true user \"%1\"");
    auto user = platform::find_shell_command("open", doc.string(), "", "");
    ASSERT_TRUE(user) << user.error();
    EXPECT_EQ(user->argv.at(1), "user");
}

TEST_F(ShellExecuteTest, ABareProgramNameIsFoundUnderAppPaths) {
    const fs::path msiexec = file("msiexec.exe");
    associate(".exe", "exefile", "\"/bin/echo\" \"%1\" %*");
    // The bare name is not matched to the file made above until App Paths names it, so the lookup
    // reports FileNotFound even though .exe has an association.
    auto unregistered = platform::find_shell_command("open", "msiexec.exe", "/i x", "");
    ASSERT_FALSE(unregistered);
    EXPECT_EQ(unregistered.error(), code::FileNotFound);
    set_default(reg::Root::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msiexec.exe",
                "\"" + msiexec.string() + "\"");
    auto command = platform::find_shell_command("open", "msiexec.exe", "/i x", "");
    ASSERT_TRUE(command) << command.error();
    EXPECT_EQ(command->argv, (std::vector<std::string>{"/bin/echo", msiexec.string(), "/i", "x"}));
}

TEST_F(ShellExecuteTest, ResultCodesNameTheCause) {
    const fs::path doc = file("a.exe");
    const fs::path plain = file("notes");
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string file;
        std::string directory;
        std::intptr_t result;
    };
    // Associations written by arrange are never removed, so the order matters. The first two cases
    // run with an empty registry, and class without a command leaves .exe pointing at exefile.
    // Cases with an empty arrange after missing file still see /bin/true %1. A missing parent
    // folder gives PathNotFound; a missing file in an existing folder gives FileNotFound.
    const std::vector<Case> cases = {
        {"no association", [] {}, doc.string(), "", code::NoAssociation},
        {"no extension", [] {}, plain.string(), "", code::NoAssociation},
        {"class without a command", [&] { set_default(reg::Root::CurrentUser, "Software\\Classes\\.exe", "exefile"); },
         doc.string(), "", code::NoAssociation},
        {"empty command",
         [&] { associate(".exe", "exefile", "  "); }, doc.string(), "", code::AssociationIncomplete},
        {"missing file", [&] { associate(".exe", "exefile", "/bin/true %1"); }, (base_ / "files" / "gone.exe").string(),
         "", code::FileNotFound},
        {"missing folder", [] {}, (base_ / "nowhere" / "gone.exe").string(), "", code::PathNotFound},
        {"missing working folder", [] {}, doc.string(), (base_ / "nowhere").string(), code::PathNotFound},
        {"empty name", [] {}, "", "", code::FileNotFound},
        {"program not on PATH", [&] { associate(".exe", "exefile", "no-such-program-qd %1"); }, doc.string(), "",
         code::FileNotFound},
        // Commands that expand to no program at all.
        {"command of an absent parameter", [&] { associate(".exe", "exefile", "%9"); }, doc.string(), "",
         code::AssociationIncomplete},
        {"quoted absent parameter", [&] { associate(".exe", "exefile", "\"%9\" \"%1\""); }, doc.string(), "",
         code::AssociationIncomplete},
        {"blank parameters", [&] { associate(".exe", "exefile", "%* %2"); }, doc.string(), "",
         code::AssociationIncomplete},
    };
    for (const auto& c : cases) {
        c.arrange();
        // Each case goes through both the lookup and the full start, and both must report the same
        // code.
        auto command = platform::find_shell_command("open", c.file, "", c.directory);
        ASSERT_FALSE(command) << c.name;
        EXPECT_EQ(command.error(), c.result) << c.name;
        EXPECT_EQ(platform::shell_execute("open", c.file, "", c.directory, platform::kShow), c.result) << c.name;
    }
    // Another verb needs its own command.
    associate(".exe", "exefile", "/bin/true %1");
    // Only open has a command under exefile, so runas reports NoAssociation rather than
    // AssociationIncomplete.
    EXPECT_EQ(platform::shell_execute("runas", doc.string(), "", "", platform::kShow), code::NoAssociation);

    std::set<std::string> texts;
    for (std::intptr_t result : {code::OutOfResources, code::FileNotFound, code::PathNotFound, code::AccessDenied,
                                 code::OutOfMemory, code::BadFormat, code::SharingViolation,
                                 code::AssociationIncomplete, code::NoAssociation})
        texts.insert(platform::shell_execute_error_text(result));
    // Nine codes giving nine distinct texts shows that no two causes share a message.
    EXPECT_EQ(texts.size(), 9u);
    EXPECT_EQ(platform::shell_execute_error_text(code::NoAssociation), "no application is associated with the file's kind");
}

TEST_F(ShellExecuteTest, TheProgramThatCannotBeFoundIsNamed) {
    const fs::path installer = file("setup.exe");
    // Written with the default read and write rights only, so it exists but cannot be executed.
    const fs::path not_executable = file("installer-runner", "#!/bin/sh\nexit 0\n");
    struct Case {
        std::string command;
        std::intptr_t result;
        std::string program;
    };
    const std::vector<Case> cases = {
        {"\"/no/such/runner\" \"%1\"", code::FileNotFound, "/no/such/runner"},
        {"no-such-program-qd \"%1\"", code::FileNotFound, "no-such-program-qd"},
        {"\"" + not_executable.string() + "\" %1", code::AccessDenied, not_executable.string()},
        {"\"" + (base_ / "files").string() + "\" %1", code::AccessDenied, (base_ / "files").string()},
    };
    for (const auto& c : cases) {
        associate(".exe", "exefile", c.command);
        // resolve_shell_command also reports which program failed. A missing program gives
        // FileNotFound; a file without execute rights, or a folder in the program's place, gives
        // AccessDenied.
        auto command = platform::resolve_shell_command("open", installer.string(), "", "");
        ASSERT_FALSE(command) << c.command;
        EXPECT_EQ(command.error().code, c.result) << c.command;
        EXPECT_EQ(command.error().program, c.program) << c.command;
    }
    // A file that is not there is the file's fault, not the program's.
    associate(".exe", "exefile", "/bin/true %1");
    auto missing = platform::resolve_shell_command("open", (base_ / "files" / "gone.exe").string(), "", "");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, code::FileNotFound);
    // The program is left empty when the document itself is missing, even though /bin/true would
    // be found.
    EXPECT_EQ(missing.error().program, "");
}

TEST_F(ShellExecuteTest, StartsTheProgramDetachedAndReportsItStarted) {
    const fs::path installer = file("setup.exe");
    const fs::path program = recorder();
    associate(".exe", "exefile", "\"" + program.string() + "\" \"%1\" %*");
    const std::intptr_t result =
        platform::shell_execute("open", installer.string(), "/P /ARGS \"two words\" --autostart", "", platform::kShow);
    // Success is reported as any value above 32, not as one fixed code.
    EXPECT_GT(result, 32);
    const std::string record = wait_for_record();
    std::istringstream lines(record);
    std::vector<std::string> seen;
    for (std::string line; std::getline(lines, line);) seen.push_back(line);
    // The record has six lines: the document path from %1, the four parameters from %*, and then
    // the line with the session and parent ids.
    ASSERT_EQ(seen.size(), 6u) << record;
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 5),
              (std::vector<std::string>{installer.string(), "/P", "/ARGS", "two words", "--autostart"}));
    // A session of its own, and not a child of ours: nobody here has to wait for it.
    long sid = 0, ppid = 0;
    std::istringstream(seen.back()) >> sid >> ppid;
    EXPECT_NE(sid, static_cast<long>(::getsid(0)));
    EXPECT_NE(ppid, static_cast<long>(::getpid()));
    // With WNOHANG, waitpid returns -1 only when this process has no children at all, so the start
    // left no child of ours, running or unreaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(ShellExecuteTest, TheProgramInheritsNoDescriptorButTheStandardThree) {
    // A descriptor of ours that an exec would hand on: opened without close-on-exec.
    const int ours = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are already taken, so a working open yields 3 or more, outside the range
    // the started program may keep.
    ASSERT_GE(ours, 3);
    const fs::path log = base_ / "descriptors.txt";
    // Lists its open descriptors without opening any itself.
    const fs::path program = file("descriptors.py",
                                  "#!/usr/bin/python3\nimport os\n"
                                  "fds = []\n"
                                  "for fd in range(os.sysconf('SC_OPEN_MAX')):\n"
                                  "    try:\n        os.fstat(fd)\n        fds.append(str(fd))\n"
                                  "    except OSError:\n        pass\n"
                                  "with open('" + log.string() + ".part', 'w') as out:\n    out.write(' '.join(fds))\n"
                                  "os.rename('" + log.string() + ".part', '" + log.string() + "')\n",
                                  fs::perms::owner_all);
    // The command has no %1, so the script gets no arguments. The log it opens for writing is
    // opened after the list is built, so that descriptor does not appear in the list.
    associate(".exe", "exefile", "\"" + program.string() + "\"");
    const fs::path installer = file("setup.exe");
    EXPECT_GT(platform::shell_execute("open", installer.string(), "", "", platform::kShow), 32);
    // ours stays open until the program's log exists, so it was open throughout the start and
    // would be listed if it had been handed on.
    for (int i = 0; i < 600 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(ours);
    ASSERT_TRUE(fs::exists(log));
    std::istringstream listed(read_file(log));
    for (int fd; listed >> fd;) EXPECT_LT(fd, 3) << "inherited: " << read_file(log);
}

TEST_F(ShellExecuteTest, AProgramThatCannotBeExecutedIsNotStarted) {
    const fs::path installer = file("setup.exe");
    const fs::path not_executable = file("installer-runner", "#!/bin/sh\nexit 0\n");
    // Executable by its rights, but its bytes are no program, which the start must report as
    // BadFormat.
    const fs::path not_a_program = file("garbage-runner", "\x01\x02\x03 not a program", fs::perms::owner_all);
    // The script exists and is executable; only the interpreter named on its #! line is missing,
    // and that too must be reported as FileNotFound.
    const fs::path bad_interpreter = file("bad-runner", "#!/no/such/interpreter\n", fs::perms::owner_all);
    const std::vector<std::pair<fs::path, std::intptr_t>> cases = {
        {not_executable, code::AccessDenied},
        {not_a_program, code::BadFormat},
        {bad_interpreter, code::FileNotFound},
        {base_ / "files" / "missing-runner", code::FileNotFound},
        {base_ / "files", code::AccessDenied},
    };
    for (const auto& [program, result] : cases) {
        associate(".exe", "exefile", "\"" + program.string() + "\" \"%1\"");
        EXPECT_EQ(platform::shell_execute("open", installer.string(), "", "", platform::kShow), result) << program;
    }
    // Failed starts must leave no child behind either, not even one that has exited but was never
    // waited for.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(ShellExecuteTest, TheProgramStartsInTheGivenFolder) {
    const fs::path installer = file("setup.exe");
    const fs::path log = base_ / "cwd.txt";
    // The folder name contains a space and pwd's output is compared in full, so the program must
    // start in exactly that folder.
    const fs::path program = file("pwd.sh", "#!/bin/sh\npwd > '" + log.string() + ".part'; mv '" + log.string() +
                                                 ".part' '" + log.string() + "'\n",
                                  fs::perms::owner_all);
    associate(".exe", "exefile", "\"" + program.string() + "\"");
    fs::create_directories(base_ / "work dir");
    EXPECT_GT(platform::shell_execute("open", installer.string(), "", (base_ / "work dir").string(), platform::kShow), 32);
    for (int i = 0; i < 600 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_file(log), (base_ / "work dir").string() + "\n");
}

} // namespace
