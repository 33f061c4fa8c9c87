// The folders that started installers keep: removed at a later start, and only those of earlier
// installs that nothing uses any more. The users are real processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "shell/updater/leftovers.hpp"
#include "temp_home.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::updater::remove_leftover_install_folders;

// A shell that waits for a line on its standard input: it runs until `end` closes the pipe.
class Waiting {
public:
    explicit Waiting(const std::function<void(posix_spawn_file_actions_t&)>& setup,
                     std::vector<std::string> extra_arguments = {}) {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        setup(actions);
        std::vector<std::string> args = {"sh", "-c", "read line"};
        args.insert(args.end(), extra_arguments.begin(), extra_arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, "/bin/sh", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        stdin_ = in[1];
    }
    ~Waiting() { end(); }
    bool running() const { return pid_ > 0; }
    void end() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

class Leftovers : public ::testing::Test {
protected:
    // A folder as an install leaves it: private, with its installer, last changed an hour ago.
    fs::path folder(const std::string& name, bool old = true) {
        const fs::path path = base_ / name;
        fs::create_directory(path);
        fs::permissions(path, fs::perms::owner_all);
        std::ofstream(path / "installer.exe") << "MZ";
        if (old) fs::last_write_time(path, fs::file_time_type::clock::now() - 1h);
        return path;
    }

    std::vector<fs::path> remove() const {
        auto removed = remove_leftover_install_folders(base_, std::chrono::system_clock::now() - 30min);
        std::sort(removed.begin(), removed.end());
        return removed;
    }

    test_support::TempHome home_{"qd-leftovers"};
    const fs::path base_ = home_.path();
};

TEST_F(Leftovers, OnlyUnusedFoldersOfEarlierInstallsGo) {
    const fs::path unused = folder("quorvelane-update-Ab12Cd");
    const fs::path unused_too = folder("quorvelane-update-zzzzzz");
    const fs::path named = folder("quorvelane-update-named1");
    const fs::path working = folder("quorvelane-update-cwd123");
    const fs::path open_file = folder("quorvelane-update-openfd");
    const fs::path recent = folder("quorvelane-update-recent", false);
    // Not this program's install folders, or not folders at all.
    const fs::path others[] = {folder("quorvelane-update-1234567"), folder("quorvelane-update-ab.cd1"),
                               folder("quorvelane-updater-abcdef"), folder("other-Ab12Cd")};
    const fs::path target = folder("link-target");
    fs::create_directory_symlink(target, base_ / "quorvelane-update-link12");
    std::ofstream(base_ / "quorvelane-update-file12") << "a file";

    // An installer that was given its file, one that runs in its folder, one that holds a file open.
    Waiting by_name([](auto&) {}, {"installer", (named / "installer.exe").string()});
    Waiting by_folder([&](auto& actions) { posix_spawn_file_actions_addchdir_np(&actions, working.c_str()); });
    Waiting by_file([&](auto& actions) {
        posix_spawn_file_actions_addopen(&actions, 3, (open_file / "installer.exe").c_str(), O_RDONLY, 0);
    });
    ASSERT_TRUE(by_name.running() && by_folder.running() && by_file.running());

    EXPECT_EQ(remove(), (std::vector<fs::path>{unused, unused_too}));
    EXPECT_FALSE(fs::exists(unused));
    for (const auto& kept : {named, working, open_file, recent, target})
        EXPECT_TRUE(fs::exists(kept / "installer.exe")) << kept;
    for (const auto& other : others) EXPECT_TRUE(fs::exists(other / "installer.exe")) << other;
    EXPECT_TRUE(fs::is_symlink(base_ / "quorvelane-update-link12"));
    EXPECT_TRUE(fs::is_regular_file(base_ / "quorvelane-update-file12"));

    // Once the installers have ended, their folders go too.
    by_name.end();
    by_folder.end();
    by_file.end();
    EXPECT_EQ(remove(), (std::vector<fs::path>{working, named, open_file}));
    EXPECT_TRUE(fs::exists(recent));
    EXPECT_TRUE(fs::exists(target / "installer.exe"));
}

TEST_F(Leftovers, AnotherUsersFolderStays) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const fs::path foreign = folder("quorvelane-update-nobody");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    fs::last_write_time(foreign, fs::file_time_type::clock::now() - 1h);
    EXPECT_EQ(remove(), std::vector<fs::path>{});
    EXPECT_TRUE(fs::exists(foreign / "installer.exe"));
}

TEST_F(Leftovers, NoTemporaryFolderIsNoError) {
    EXPECT_EQ(remove_leftover_install_folders(base_ / "missing", std::chrono::system_clock::now()),
              std::vector<fs::path>{});
}

} // namespace
