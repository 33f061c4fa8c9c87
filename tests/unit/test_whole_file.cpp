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

#include "platform/base/unique_fd.hpp"
#include "platform/base/whole_file.hpp"
#include "temp_home.hpp"

namespace {

// Shared by the tests and the wrapper below: while it is true, every fsync that goes through the
// wrapper fails with EIO.
std::atomic<bool> fsync_fails{false};
std::atomic<int> fsync_calls{0};

} // namespace

extern "C" int __real_fsync(int fd);
// With --wrap=fsync the linker sends every call to fsync here, and __real_fsync reaches the
// library's fsync.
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
    // Resetting here means a test that stops early cannot leave later tests with flushes that
    // fail.
    void TearDown() override { fsync_fails = false; }
    test_support::TempHome home_{"qd-whole-file"};
    const fs::path folder_ = home_.path();
};

TEST_F(WholeFile, AFailedFlushFailsTheWriteAndKeepsTheOldFile) {
    ASSERT_EQ(platform::write_whole_file(folder_, "value.reg", "old", 0600, platform::IfExists::Replace), 0);
    // Without the wrap the count stays 0, and the EIO expectations below would test nothing.
    EXPECT_GT(fsync_calls.load(), 0); // the wrapper is in place
    // The existing name is replaced under a failing flush each time, while the fresh name is tried
    // once with Replace and once with Fail.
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

TEST_F(WholeFile, ReadsAFileToItsEnd) {
    // Longer than one read, with NULs and bytes of every value.
    std::string content;
    // Because 7 is odd, i * 7 taken as a byte runs through all 256 values; for example i = 37
    // gives 259, which becomes byte 3.
    for (int i = 0; i < 70000; ++i) content.push_back(static_cast<char>(i * 7));
    ASSERT_EQ(platform::write_whole_file(folder_, "long", content, 0600, platform::IfExists::Fail), 0);
    EXPECT_EQ(platform::read_whole_file((folder_ / "long").string()), content);
    // A limit equal to the size is accepted, while a limit of 4 on 5 bytes fails with EFBIG, so
    // the limit is an inclusive maximum.
    EXPECT_EQ(platform::read_whole_file((folder_ / "long").string(), content.size()), content);
    ASSERT_EQ(platform::write_whole_file(folder_, "empty", "", 0600, platform::IfExists::Fail), 0);
    EXPECT_EQ(platform::read_whole_file((folder_ / "empty").string()), "");
}

TEST_F(WholeFile, ReadingFailsWithTheReason) {
    ASSERT_EQ(platform::write_whole_file(folder_, "text", "12345", 0600, platform::IfExists::Fail), 0);
    struct Case {
        std::string path;
        std::size_t limit;
        int error;
    };
    const Case cases[] = {
        {(folder_ / "missing").string(), platform::kNoSizeLimit, ENOENT},
        {folder_.string(), platform::kNoSizeLimit, EISDIR},
        {(folder_ / "text").string(), 4, EFBIG},
        {(folder_ / "text").string(), 0, EFBIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.limit));
        const auto read = platform::read_whole_file(c.path, c.limit);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.error);
    }
}

TEST_F(WholeFile, ReadsWhatADescriptorHasLeft) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const platform::UniqueFd reader(ends[0]);
    {
        // The writer closes at the end of this block, so the read sees end of file after the 7
        // bytes instead of waiting for more.
        const platform::UniqueFd writer(ends[1]);
        ASSERT_EQ(::write(writer.get(), "one\0two", 7), 7);
    }
    EXPECT_EQ(platform::read_whole_file(reader.get()), std::string("one\0two", 7));
}

} // namespace
