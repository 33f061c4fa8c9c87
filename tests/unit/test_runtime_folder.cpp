// Per-user folders for sockets and locks: made private, refused when others could enter them, and
// socket addresses that fit however deep the folder lies.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/desktop/runtime_folder.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;

class RuntimeFolder : public ::testing::Test {
protected:
    test_support::TempHome home_{"qd-folder"};
    const fs::path root_ = home_.path();
};

// A folder that does not exist yet is created by open_private_folder. The test then checks that
// its permission bits are exactly owner read, write and execute, and that the returned path is the
// string passed in, unchanged.
TEST_F(RuntimeFolder, AMissingFolderIsMadeForThisUserAlone) {
    auto folder = platform::open_private_folder((root_ / "sockets").string());
    ASSERT_TRUE(folder) << folder.error().description;
    // Masking with perms::all keeps only the nine permission bits, so set-id and sticky bits
    // cannot spoil the comparison.
    EXPECT_EQ(fs::status(root_ / "sockets").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(folder->path, (root_ / "sockets").string());
    // Opening it again finds the same folder.
    EXPECT_TRUE(platform::open_private_folder((root_ / "sockets").string()));
}

// Giving group and others only search (execute) permission is enough to be refused: they could
// reach names inside without listing them.
TEST_F(RuntimeFolder, FoldersOthersCouldEnterAreRefused) {
    fs::create_directories(root_ / "open");
    fs::permissions(root_ / "open", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    auto open = platform::open_private_folder((root_ / "open").string());
    ASSERT_FALSE(open);
    // The refusal carries EACCES and a fixed description naming the path.
    EXPECT_EQ(open.error().error, EACCES);
    EXPECT_EQ(open.error().description, (root_ / "open").string() + " belongs to another user or is open to others");

    // A link is refused even when it leads to a private folder.
    fs::create_directories(root_ / "private");
    fs::permissions(root_ / "private", fs::perms::owner_all);
    // The link points at a folder with owner-only bits, yet opening through the link still fails.
    fs::create_directory_symlink(root_ / "private", root_ / "link");
    auto link = platform::open_private_folder((root_ / "link").string());
    ASSERT_FALSE(link);
    // rfind(prefix, 0) == 0 is a starts-with check. Only the "cannot open <path>: " prefix is
    // pinned, not the reason that follows it.
    EXPECT_EQ(link.error().description.rfind("cannot open " + (root_ / "link").string() + ": ", 0), 0u)
        << link.error().description;
}

TEST_F(RuntimeFolder, APrivateFolderOfAnotherUserIsRefused) {
    // Handing a folder to another user needs root, so the test is skipped for anyone else.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const fs::path path = root_ / "theirs";
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all);
    // Only the owner changes here; the mode stays owner-only. Ownership alone causes the refusal,
    // with the same error and text as an open folder.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    auto theirs = platform::open_private_folder(path.string());
    ASSERT_FALSE(theirs);
    EXPECT_EQ(theirs.error().error, EACCES);
    EXPECT_EQ(theirs.error().description, path.string() + " belongs to another user or is open to others");
}

TEST_F(RuntimeFolder, TheSessionsFolderIsTakenAsItIs) {
    // With the session's runtime folder set up, the name given is not appended, so the path is
    // exactly root_.
    home_.runtime_dir("");
    auto folder = platform::open_runtime_folder("unused");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->path, root_.string());
    home_.unset("XDG_RUNTIME_DIR");
    auto fallback = platform::open_runtime_folder("qd-folder-test");
    ASSERT_TRUE(fallback) << fallback.error().description;
    // Without XDG_RUNTIME_DIR the folder is /tmp/<name>-<uid>, e.g. "qd-folder-test" with uid 1000
    // gives /tmp/qd-folder-test-1000.
    EXPECT_EQ(fallback->path, "/tmp/qd-folder-test-" + std::to_string(::getuid()));
    // The fallback lies outside the temporary home, so the test removes it itself.
    fs::remove_all(fallback->path);
}

TEST_F(RuntimeFolder, AFallbackNameTakenByOthersGivesWayToOneInTheUsersCache) {
    home_.unset("XDG_RUNTIME_DIR");
    home_.cache_home("cache");
    // The process id in the name keeps concurrent runs from colliding on the shared /tmp name.
    const std::string name = "qd-folder-taken-" + std::to_string(::getpid());
    const fs::path taken = "/tmp/" + name + "-" + std::to_string(::getuid());
    struct Case {
        std::string what;
        std::function<void()> take;
    };
    // Each case occupies the /tmp name in a different way; the loop undoes it before the next
    // case.
    const std::vector<Case> cases = {
        {"a folder open to others", [&] { fs::create_directory(taken); fs::permissions(taken, fs::perms::owner_all | fs::perms::others_exec); }},
        {"a file", [&] { std::ofstream(taken.string()) << "x"; }},
        {"a link", [&] { fs::create_directory_symlink(root_, taken); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.take();
        auto folder = platform::open_runtime_folder(name);
        ASSERT_TRUE(folder) << folder.error().description;
        // When the /tmp name is unusable, the folder moves under the cache home as
        // cache/<name>-<uid>, still owner-only.
        EXPECT_EQ(folder->path, (root_ / "cache" / (name + "-" + std::to_string(::getuid()))).string());
        EXPECT_EQ(fs::status(folder->path).permissions() & fs::perms::all, fs::perms::owner_all);
        // fs::remove on a symlink deletes the link, not root_ that it points to.
        fs::remove(taken);
    }
}

TEST_F(RuntimeFolder, ASocketDeeperThanAnAddressHoldsIsReachedThroughTheFolder) {
    fs::path deep = root_;
    while (deep.string().size() < 150) deep /= "a-rather-long-folder-name";
    fs::create_directories(deep);
    auto folder = platform::open_private_folder((deep / "sockets").string());
    ASSERT_TRUE(folder);
    auto address = platform::socket_address(*folder, "endpoint.sock");
    ASSERT_TRUE(address);
    // The address reaches the socket through the folder's open descriptor as
    // /proc/self/fd/<fd>/endpoint.sock, which stays short however deep the folder is.
    EXPECT_EQ(std::string(address->address.sun_path), "/proc/self/fd/" + std::to_string(folder->fd.get()) + "/endpoint.sock");

    platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Binding through that alias creates the socket file inside the deep folder, and connecting
    // through the same alias reaches the listener.
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    EXPECT_TRUE(fs::is_socket(deep / "sockets" / "endpoint.sock"));
    platform::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length), 0);

    // A 120-character name cannot fit even after the short /proc prefix, so socket_address fails
    // instead of truncating.
    EXPECT_FALSE(platform::socket_address(*folder, std::string(120, 'x')));
}

} // namespace
