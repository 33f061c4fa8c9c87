// Where the notification centre keeps the toasts shown: a folder of the user's own, whatever mode
// it had when it was found.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/windows/toast/notification_center.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace center = platform::notification_center;

TEST(NotificationStore, ItsFolderIsPrivateAndItsFilesWritableOnlyByTheUser) {
    test_support::TempHome home("qd-notification-store");
    const fs::path data = home / "data";
    const fs::path folder = data / "quorvelane-platform" / "notifications";
    // Found open to others, as an older version or another program may have left it.
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    home.data_home("data");

    center::ToastRecord toast;
    toast.identity = "app.quorvelane.desktop";
    toast.texts = {"a private message"};
    auto recorded = center::record(toast);
    ASSERT_TRUE(recorded) << recorded.error();

    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, ::getuid()) << entry.path();
        EXPECT_EQ(info.st_mode & 022, 0u) << entry.path();
        ++files;
    }
    EXPECT_GE(files, 1u);
}

} // namespace
