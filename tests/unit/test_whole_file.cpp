// Writing a file whole when the disk cannot confirm the new content: the write fails and the old
// file stays. This executable is linked with fsync wrapped (-Wl,--wrap=fsync), so a test can make
// it fail.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/whole_file.hpp"
#include "temp_home.hpp"

namespace {

std::atomic<bool> fsync_fails{false};
std::atomic<int> fsync_calls{0};

} // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
    ++fsync_calls;
    if (fsync_fails) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}

namespace {

namespace fs = std::filesystem;

using test_support::read_file;

class WholeFile : public ::testing::Test {
protected:
    void TearDown() override { fsync_fails = false; }
    test_support::TempHome home_{"qd-whole-file"};
    const fs::path folder_ = home_.path();
};

TEST_F(WholeFile, AFailedFlushFailsTheWriteAndKeepsTheOldFile) {
    ASSERT_EQ(platform::write_whole_file(folder_, "value.reg", "old", 0600, platform::IfExists::Replace), 0);
    EXPECT_GT(fsync_calls.load(), 0); // the wrapper is in place
    for (const auto if_exists : {platform::IfExists::Replace, platform::IfExists::Fail}) {
        fsync_fails = true;
        EXPECT_EQ(platform::write_whole_file(folder_, "value.reg", "new", 0600, platform::IfExists::Replace), EIO);
        EXPECT_EQ(platform::write_whole_file(folder_, "fresh.reg", "new", 0600, if_exists), EIO);
        fsync_fails = false;
        EXPECT_EQ(read_file(folder_ / "value.reg"), "old");
        // Nothing else is left: no temporary file, no new name.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
    }
}

} // namespace
