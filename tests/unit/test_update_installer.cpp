// The installer of a verified release: its kind, its file (also taken out of a ZIP archive) and the
// command line that starts it.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/windows/command_line.hpp"
#include "shell/updater/installer.hpp"
#include "temp_home.hpp"
#include "update_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace shell::updater;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

using update_test::read_file;

// The install folders of these tests go into a temporary folder of their own: at start the program
// removes earlier install folders that nothing uses from the shared one, and tests that start it
// may run meanwhile.
class PrivateTemp : public ::testing::Environment {
public:
    void SetUp() override {
        home_.emplace("qd-installer-tests");
        // TMPDIR names the private folder from before the first test until after the last, since a
        // global environment's SetUp and TearDown wrap the whole run.
        home_->set("TMPDIR", home_->path().string());
    }
    void TearDown() override { home_.reset(); }

private:
    std::optional<test_support::TempHome> home_;
};
// AddGlobalTestEnvironment takes ownership of the environment; the constant exists only so the
// registration runs during static initialization.
[[maybe_unused]] ::testing::Environment* const kPrivateTemp = ::testing::AddGlobalTestEnvironment(new PrivateTemp);

// One archive entry for zip: a regular file by default, with link used only for AE_IFLNK entries.
struct Entry {
    std::string name;
    std::string data;
    mode_t type = AE_IFREG;
    std::string link; // the target of an AE_IFLNK entry
};

// A ZIP archive made by libarchive's writer.
Bytes zip(const std::vector<Entry>& entries) {
    // Writes into a fixed 1 MiB buffer; used receives the archive's length and the buffer is cut
    // to it at the end.
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    std::vector<std::uint8_t> buffer(1 << 20);
    std::size_t used = 0;
    archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, 0644);
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
        // Only regular files carry data, so directories and links are declared with size 0.
        archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.data.size()) : 0);
        archive_write_header(writer, entry);
        if (e.type == AE_IFREG && !e.data.empty()) archive_write_data(writer, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    buffer.resize(used);
    return buffer;
}

// Gives each test a fresh PrivateFolder; files() counts everything below it recursively, so 0
// means not even a subfolder or empty file was written.
class InstallerFolder : public ::testing::Test {
protected:
    void SetUp() override {
        auto folder = PrivateFolder::create();
        ASSERT_TRUE(folder) << folder.error();
        folder_.emplace(std::move(*folder));
    }
    const std::string& dir() const { return folder_->path(); }
    std::size_t files() const {
        return static_cast<std::size_t>(std::distance(fs::recursive_directory_iterator(dir()), {}));
    }

    std::optional<PrivateFolder> folder_;
};

// The kind comes from the leading bytes only: "MZ", one eight-byte signature and "PK" followed by
// one of three pairs are recognised, while shorter prefixes, other case, reversed order, a changed
// last byte, and script or ELF headers give nullopt.
TEST(InstallerKind, FromTheFirstBytes) {
    const std::vector<std::pair<Bytes, std::optional<PayloadKind>>> cases = {
        {bytes("MZ"), PayloadKind::Executable},
        {bytes("MZ\x90\x00rest"), PayloadKind::Executable},
        {Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, PayloadKind::Package},
        {Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0}, PayloadKind::Package},
        {bytes("PK\x03\x04"), PayloadKind::Archive},
        {bytes("PK\x05\x06"), PayloadKind::Archive},
        {bytes("PK\x07\x08"), PayloadKind::Archive},
        {Bytes{}, std::nullopt},
        {bytes("M"), std::nullopt},
        {bytes("mz"), std::nullopt},
        {bytes("ZM"), std::nullopt},
        {Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, std::nullopt},
        {Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE2}, std::nullopt},
        {bytes("PK"), std::nullopt},
        {bytes("PK\x03\x03"), std::nullopt},
        {bytes("PK\x01\x02"), std::nullopt},
        {bytes("#!/bin/sh\n"), std::nullopt},
        {bytes("\x7f" "ELF"), std::nullopt},
    };
    // The size is streamed to tell failing cases apart.
    for (const auto& [payload, kind] : cases) EXPECT_EQ(payload_kind(payload), kind) << payload.size();
}

// A created folder is a directory with mode 0700 and is removed with its contents when the object
// goes; after keep() it stays, and the test removes it itself.
TEST(InstallerFolderTest, IsPrivateAndGoesWithItsOwner) {
    std::string path;
    {
        auto folder = PrivateFolder::create();
        ASSERT_TRUE(folder) << folder.error();
        path = folder->path();
        struct stat info{};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        std::ofstream(path + "/x") << "x";
    }
    EXPECT_FALSE(fs::exists(path));
    std::string kept;
    {
        auto folder = PrivateFolder::create();
        ASSERT_TRUE(folder);
        kept = folder->path();
        folder->keep();
    }
    EXPECT_TRUE(fs::exists(kept));
    fs::remove_all(kept);
}

// An executable is written as installer.exe with mode 0700 and a package as installer.msi, both
// with their bytes unchanged.
TEST_F(InstallerFolder, ExecutableAndPackageAreWrittenAsTheyCame) {
    const Bytes exe = bytes("MZ executable installer");
    auto written = write_installer(exe, dir(), {});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->kind, PayloadKind::Executable);
    EXPECT_EQ(written->path, dir() + "/installer.exe");
    EXPECT_EQ(read_file(written->path), "MZ executable installer");
    struct stat info{};
    ASSERT_EQ(::stat(written->path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    Bytes msi{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 'p', 'k', 'g'};
    auto package = write_installer(msi, dir(), {});
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(package->kind, PayloadKind::Package);
    EXPECT_EQ(package->path, dir() + "/installer.msi");
    EXPECT_EQ(read_file(package->path).size(), msi.size());

    // Never over an existing name.
    EXPECT_FALSE(write_installer(exe, dir(), {}));
}

// Any other payload is refused with the exact text below and leaves the folder empty.
TEST_F(InstallerFolder, AnythingElseIsRefusedAndNothingIsWritten) {
    auto refused = write_installer(bytes("#!/bin/sh\nrm -rf ~\n"), dir(), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "the update is neither an executable installer, a Windows Installer package nor a ZIP archive");
    EXPECT_EQ(files(), 0u);
}

// The executable entry is written under its own name without the bin/ folder, keeping its
// upper-case extension, and neither the readme, the folder entry nor the later .msi is extracted.
TEST_F(InstallerFolder, TheInstallerIsTakenOutOfAnArchive) {
    const Bytes archive = zip({{"docs/", "", AE_IFDIR},
                               {"docs/readme.txt", "read me"},
                               {"bin/Quorvelane Setup.EXE", "MZ from the archive"},
                               {"other.msi", "second installer, not taken"}});
    auto written = write_installer(archive, dir(), {});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->kind, PayloadKind::Executable);
    EXPECT_EQ(written->path, dir() + "/Quorvelane Setup.EXE");
    EXPECT_EQ(read_file(written->path), "MZ from the archive");
    EXPECT_EQ(files(), 1u); // only the installer

    InstallerFolder::TearDown();
    auto second = PrivateFolder::create();
    ASSERT_TRUE(second);
    // An entry named .msi whose content has no signature comes out as a Package, so inside an
    // archive the extension gives the kind.
    auto package = write_installer(zip({{"setup.msi", "package"}}), second->path(), {});
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(package->kind, PayloadKind::Package);
}

// zip gives every entry 0644, yet the extracted .exe ends at 0700 and the .msi at 0600.
TEST_F(InstallerFolder, AnInstallerFromAnArchiveIsPrivateWhateverModeTheArchiveGives) {
    const std::vector<std::pair<std::string, mode_t>> cases = {{"setup.exe", 0700}, {"setup.msi", 0600}};
    for (const auto& [name, mode] : cases) {
        auto folder = PrivateFolder::create();
        ASSERT_TRUE(folder);
        auto written = write_installer(zip({{name, "MZ from the archive"}}), folder->path(), {});
        ASSERT_TRUE(written) << written.error();
        struct stat info{};
        ASSERT_EQ(::stat(written->path.c_str(), &info), 0);
        // The 07777 mask also takes in the setuid, setgid and sticky bits, so these must be clear
        // too.
        EXPECT_EQ(info.st_mode & 07777, mode) << name;
    }
}

// Each case is written into its own folder and must fail with an error containing error_part;
// small lowers the limits to 100 extracted bytes and 3 entries, so 101 bytes or a fourth entry is
// refused.
TEST_F(InstallerFolder, ArchivesThatLeaveTheFolderOrBreakTheLimitsAreRefused) {
    shell::UpdaterOptions small;
    small.max_extracted_bytes = 100;
    small.max_archive_entries = 3;
    struct Case {
        std::string name;
        Bytes archive;
        shell::UpdaterOptions options;
        std::string error_part;
    };
    // A bad entry after a valid installer still fails the whole archive, and a leading backslash
    // followed by a parent folder is reported as an absolute name rather than as leaving the
    // folder.
    const std::vector<Case> cases = {
        {"parent folder", zip({{"../evil.exe", "MZ"}}), {}, "leads out of the folder"},
        {"parent folder deeper", zip({{"a/../../evil.exe", "MZ"}}), {}, "leads out of the folder"},
        {"parent folder after the installer", zip({{"setup.exe", "MZ"}, {"x/../../y.txt", "y"}}), {},
         "leads out of the folder"},
        {"backslashes", zip({{"..\\evil.exe", "MZ"}}), {}, "leads out of the folder"},
        {"absolute", zip({{"/tmp/evil.exe", "MZ"}}), {}, "absolute name"},
        {"drive", zip({{"C:\\evil.exe", "MZ"}}), {}, "absolute name"},
        {"leading backslash", zip({{"\\evil.exe", "MZ"}}), {}, "absolute name"},
        {"leading backslash then parent folder", zip({{"\\..\\x.exe", "MZ"}}), {}, "absolute name"},
        // A name marked as UTF-8 (any name beyond ASCII) keeps its backslashes when it is read.
        {"leading backslash, UTF-8 name", zip({{"\\\xEC\x84\xA4\xEC\xB9\x98.exe", "MZ"}}), {}, "absolute name"},
        {"leading backslash then parent folder, UTF-8 name", zip({{"\\..\\\xEC\x84\xA4\xEC\xB9\x98.exe", "MZ"}}), {},
         "absolute name"},
        {"symbolic link", zip({{"link.exe", "", AE_IFLNK, "/etc/passwd"}}), {}, "holds a link"},
        {"no installer", zip({{"readme.txt", "hello"}}), {}, "holds no installer"},
        {"empty archive", zip({}), {}, "holds no installer"},
        {"installer beyond the limit", zip({{"setup.exe", std::string(101, 'M')}}), small, "larger than the limit of 100"},
        {"too many entries", zip({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d.exe", "MZ"}}), small, "more than 3 entries"},
        {"unusable name", zip({{"a\"b.exe", "MZ"}}), {}, "unusable name"},
        {"damaged", bytes("PK\x03\x04 this is not really an archive"), {}, "update archive"},
    };
    for (const auto& c : cases) {
        auto folder = PrivateFolder::create(); // each install has a folder of its own
        ASSERT_TRUE(folder);
        auto written = write_installer(c.archive, folder->path(), c.options);
        ASSERT_FALSE(written) << c.name;
        EXPECT_NE(written.error().find(c.error_part), std::string::npos) << c.name << ": " << written.error();
        // A name escaping one level through ".." would land beside the folder, so that spot and
        // /tmp are both checked for evil.exe.
        EXPECT_FALSE(fs::exists(fs::path(folder->path()).parent_path() / "evil.exe"));
        EXPECT_FALSE(fs::exists("/tmp/evil.exe"));
    }
}

// The declared size, "MZ" plus 512 KiB, is over the 65536-byte limit, so the refusal comes before
// any file is made.
TEST_F(InstallerFolder, AnInstallerDeclaredBeyondTheLimitIsRefusedBeforeAByteIsWritten) {
    shell::UpdaterOptions small;
    small.max_extracted_bytes = 64 * 1024;
    auto refused = write_installer(zip({{"setup.exe", "MZ" + std::string(512 * 1024, 'x')}}), dir(), small);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the installer in the update archive is larger than the limit of 65536 bytes");
    EXPECT_EQ(files(), 0u); // not even an empty file

    // Exactly at the limit it is written.
    auto fits = write_installer(zip({{"setup.exe", "MZ" + std::string(64 * 1024 - 2, 'x')}}), dir(), small);
    // "MZ" plus 65534 bytes makes 65536, exactly the limit, which is written.
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fs::file_size(fits->path), 64u * 1024);
}

// What the started program would see after "/ARGS": the parameters split as a command line.
std::vector<std::string> arguments_after_args(const std::string& parameters) {
    // The program name goes in front because the splitter reads the first token as the program;
    // the result is everything after "/ARGS".
    auto split = platform::split_windows_command_line("installer.exe " + parameters);
    auto at = std::find(split.begin(), split.end(), "/ARGS");
    return {at + 1, split.end()};
}

// An executable gets its mode flag, then /UPDATE, then /R except in BasicUi, then /ARGS followed
// by the program's arguments; with no arguments the line ends at /ARGS.
TEST(InstallerCommandLine, ExecutableInstallerInEachMode) {
    const InstallerFile exe{PayloadKind::Executable, "/tmp/quorvelane-update-abc/installer.exe"};
    const std::vector<std::string> none;
    EXPECT_EQ(installer_launch(exe, shell::InstallMode::Passive, none, std::nullopt).parameters, "/P /UPDATE /R /ARGS");
    EXPECT_EQ(installer_launch(exe, shell::InstallMode::Quiet, none, std::nullopt).parameters, "/S /UPDATE /R /ARGS");
    EXPECT_EQ(installer_launch(exe, shell::InstallMode::BasicUi, none, std::nullopt).parameters, "/UPDATE /ARGS");
    EXPECT_EQ(installer_launch(exe, shell::InstallMode::Passive, none, std::nullopt).program, exe.path);

    const std::vector<std::string> autostart = {"--autostart"};
    EXPECT_EQ(installer_launch(exe, shell::InstallMode::Passive, autostart, std::nullopt).parameters,
              "/P /UPDATE /R /ARGS --autostart");
}

TEST(InstallerCommandLine, ArgumentsAreQuotedSoTheyComeBackTheSame) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--autostart", "--autostart"},
        {"plain", "plain"},
        {"with space", "\"with space\""},
        {"with\ttab", "\"with\ttab\""},
        {"/flag", "\"/flag\""},
        {"C:/path/", "\"C:/path/\""},
        {"trailing\\", "trailing\\"},
        {"dir with space\\", "\"dir with space\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"", "\"\""},
        {"back\\\\slashes in \\\"quotes\\\"", "\"back\\\\slashes in \\\\\\\"quotes\\\\\\\"\""},
        {"한글 인자", "\"한글 인자\""},
    };
    std::vector<std::string> all;
    for (const auto& [argument, quoted] : cases) {
        EXPECT_EQ(installer_argument(argument), quoted) << argument;
        all.push_back(argument);
    }
    const InstallerFile exe{PayloadKind::Executable, "/tmp/x/installer.exe"};
    auto launch = installer_launch(exe, shell::InstallMode::Passive, all, std::nullopt);
    EXPECT_EQ(arguments_after_args(launch.parameters), all);
}

// A package starts msiexec.exe, or System32\msiexec.exe under the folder given as fourth argument;
// the mode picks /passive, /qb+ or /quiet, and LAUNCHAPPARGS comes last as a quoted property that
// is "" with no arguments.
TEST(InstallerCommandLine, WindowsInstallerPackage) {
    const InstallerFile msi{PayloadKind::Package, "/tmp/quorvelane-update-abc/installer.msi"};
    const std::vector<std::string> arguments = {"--autostart", "a b", "say \"hi\"", "dir\\"};
    auto launch = installer_launch(msi, shell::InstallMode::Passive, arguments, std::nullopt);
    EXPECT_EQ(launch.program, "msiexec.exe");
    // Worked example: a b is first quoted for the command line as "a b", then each of its quotes
    // is doubled inside the property, giving ""a b"".
    EXPECT_EQ(launch.parameters,
              "/i /tmp/quorvelane-update-abc/installer.msi /passive /promptrestart AUTOLAUNCHAPP=True "
              "LAUNCHAPPARGS=\"--autostart \"\"a b\"\" \"\"say \"\"\"\"hi\"\"\"\"\"\" dir\\ \"");
    EXPECT_EQ(installer_launch(msi, shell::InstallMode::Passive, arguments, "C:\\Windows").program,
              "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_NE(installer_launch(msi, shell::InstallMode::BasicUi, {}, std::nullopt).parameters.find(" /qb+ "),
              std::string::npos);
    EXPECT_NE(installer_launch(msi, shell::InstallMode::Quiet, {}, std::nullopt).parameters.find(" /quiet "),
              std::string::npos);
    EXPECT_TRUE(installer_launch(msi, shell::InstallMode::Passive, {}, std::nullopt).parameters.ends_with(
        "LAUNCHAPPARGS=\"\""));

    // The package path is quoted when it needs to be.
    const InstallerFile spaced{PayloadKind::Package, "/tmp/my folder/installer.msi"};
    const std::string parameters = installer_launch(spaced, shell::InstallMode::Passive, arguments, std::nullopt).parameters;
    auto split = platform::split_windows_command_line("msiexec.exe " + parameters);
    // Seven tokens: msiexec.exe, /i, the path, /passive, /promptrestart, AUTOLAUNCHAPP=True and
    // the LAUNCHAPPARGS argument.
    ASSERT_EQ(split.size(), 7u);
    EXPECT_EQ(split[2], "/tmp/my folder/installer.msi");
    // The installer reads a quoted property value with "" for each double quote and hands it to the
    // restarted program as its command line, which then splits it back into the same arguments.
    const std::string key = "LAUNCHAPPARGS=\"";
    const auto start = parameters.find(key);
    ASSERT_NE(start, std::string::npos);
    std::string relaunch;
    std::size_t at = start + key.size();
    // Undoubles each "" pair and stops at the first lone quote, which must be the last character
    // of the parameters.
    for (; at < parameters.size(); ++at) {
        if (parameters[at] != '"') {
            relaunch += parameters[at];
        } else if (at + 1 < parameters.size() && parameters[at + 1] == '"') {
            relaunch += '"';
            ++at;
        } else {
            break;
        }
    }
    EXPECT_EQ(at + 1, parameters.size());
    // The undoubled line split as the restarted program's command line gives back the original
    // arguments.
    auto again = platform::split_windows_command_line("app.exe " + relaunch);
    EXPECT_EQ(std::vector<std::string>(again.begin() + 1, again.end()), arguments);
}

// The "LAUNCHAPPARGS=" value as the two readers see it: the Windows Installer reads a property
// (in quotes, "" for each double quote, nothing else special); a program started through the
// association gets the installer's command line split by the command-line rules. Each gives the
// line the restarted program splits into its arguments.
std::string property_reading(const std::string& value) {
    std::string line;
    // A value not wrapped in quotes, or shorter than two characters, is reported rather than read.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return "<not quoted>";
    for (std::size_t at = 1; at + 1 < value.size(); ++at) {
        if (value[at] == '"') {
            // Inside the quotes every quote must be doubled; a quote whose partner would be the
            // closing quote is a lone quote, so "a""b" reads as a"b but "a"" is rejected.
            if (value[at + 1] != '"' || at + 2 == value.size()) return "<lone quote>";
            ++at;
        }
        line += value[at];
    }
    return line;
}

// Reads the value as the command-line splitter does: the LAUNCHAPPARGS token of the whole split,
// minus its key.
std::string split_reading(const std::string& parameters) {
    const std::string key = "LAUNCHAPPARGS=";
    for (const auto& argument : platform::split_windows_command_line("msiexec.exe " + parameters))
        if (argument.starts_with(key)) return argument.substr(key.size());
    return "<missing>";
}

// Splits a line as the restarted program would and drops the program name.
std::vector<std::string> relaunched(const std::string& line) {
    auto split = platform::split_windows_command_line("app.exe " + line);
    return {split.begin() + 1, split.end()};
}

// For each argument alone and for all together, the parameters end with launch_app_args' value,
// the splitter's reading relaunches into the exact arguments, and the property reading yields the
// same line as the splitter's.
TEST(InstallerCommandLine, RelaunchArgumentsOfAPackageComeBackTheSameForBothReaders) {
    const InstallerFile msi{PayloadKind::Package, "/tmp/quorvelane-update-abc/installer.msi"};
    // Each alone, then all at once.
    const std::vector<std::string> hostile = {
        "--autostart", "", "a b", "\t", "say \"hi\"", "\"", "\"\"", "\"quoted\"", "end\"", "\"start",
        "dir\\", "dir with space\\", "two\\\\", "\\", "\\\\server\\share", "C:\\Program Files\\",
        "a\"\"b", "\"a b\" c", "x = \"y\" & z", "%PATH%", "$(rm -rf ~)", "한글 \"인자\"", "tab\there",
        "/flag", "'single'", "\"\"\"", "a \"\" b",
    };
    std::vector<std::vector<std::string>> cases;
    for (const auto& argument : hostile) cases.push_back({argument});
    cases.push_back(hostile);
    for (const auto& arguments : cases) {
        const std::string value = launch_app_args(arguments);
        const std::string parameters = installer_launch(msi, shell::InstallMode::Passive, arguments, std::nullopt).parameters;
        EXPECT_TRUE(parameters.ends_with(" LAUNCHAPPARGS=" + value)) << parameters;
        const std::string stand_in = split_reading(parameters);
        EXPECT_EQ(relaunched(stand_in), arguments) << value;
        EXPECT_EQ(property_reading(value), stand_in) << value;
    }

    // A backslash right before a double quote cannot be written so that both readers agree (the
    // splitter needs it doubled, the property keeps it as it is): the started stand-in still gets
    // it exactly.
    for (const std::vector<std::string> arguments : {std::vector<std::string>{"a\\\"b"},
                                                     std::vector<std::string>{"x y\\\\\"", "z"}}) {
        const std::string parameters = installer_launch(msi, shell::InstallMode::Passive, arguments, std::nullopt).parameters;
        // Only the splitter's reading is checked here: it still gives back each argument exactly.
        EXPECT_EQ(relaunched(split_reading(parameters)), arguments) << parameters;
    }
}

} // namespace
