// The per-user Run and approval keys kept in the desktop's autostart folder: what a desktop then
// starts (checked with GIO's own launcher and desktop-file-validate), the approval switch, entries
// written by others, damaged entries, old values moved out of the registry file, and several
// processes at once. Each test has folders of its own.
#include "platform/windows/registry/autostart_folder.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/registry/registry.hpp"
#include "registry_support.hpp"
#include "temp_home.hpp"

#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
namespace reg = platform::registry;
using reg::Root;
using reg::Status;
using reg::ValueType;
using Bytes = std::vector<std::uint8_t>;

// Per user both keys are kept in the desktop's autostart folder rather than in the registry file,
// as the tests below show.
constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kApproved = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Renders a status as its number, so any status compares and prints as text.
std::string status_text(Status status) { return "status " + std::to_string(static_cast<int>(status)); }

// Gives "success" or the status text, so a failed comparison prints both sides readably.
template <typename T>
std::string outcome(const std::expected<T, Status>& result) {
    return result ? std::string("success") : status_text(result.error());
}

// Creates parent folders, truncates and writes the bytes as given, so NUL bytes and invalid UTF-8
// reach the file unchanged.
void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Runs a program (no shell) and gives its exit status and what it wrote.
std::pair<int, std::string> run(const std::vector<std::string>& arguments) {
    // The pointers come from the strings in arguments, which outlive the spawn; the cast only
    // matches g_spawn_sync's parameter type.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = -1;
    GError* error = nullptr;
    // The program is looked up on PATH, its standard output captured and its standard error
    // dropped.
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, &out, nullptr, &status, &error)) {
        // A program that cannot be started gives -1 and GLib's message in place of its output.
        std::string message = error->message;
        g_error_free(error);
        return {-1, message};
    }
    std::string text = out != nullptr ? out : "";
    g_free(out);
    // Only a normal exit with code 0 counts as 0; a non-zero code or a signal gives 1.
    return {g_spawn_check_wait_status(status, nullptr) ? 0 : 1, text};
}

// Each test has its own TempHome with data, config and machine folders, no display and no session
// bus.
class AutostartFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_.data_home("data");
        home_.config_home("config");
        home_.set("QUORVELANE_MACHINE_DIR", (home_ / "machine").string());
        // GIO's launcher announces launches on a session bus; there is none here.
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) home_.unset(name);
        // The exact-content test below expects the program's own entry to carry this same text as
        // its Icon.
        g_set_prgname("app.quorvelane.desktop");
    }

    fs::path autostart() const { return home_ / "config" / "autostart"; }
    fs::path user_file() const { return home_ / "data" / "quorvelane-platform" / "registry" / "HKEY_CURRENT_USER.reg"; }

    // Creating rather than opening the key means a Run write also makes a missing autostart
    // folder; an error from either step comes back as the status.
    static std::expected<void, Status> set(std::string_view key, std::string_view name, ValueType type, const Bytes& data) {
        auto opened = reg::Key::create(Root::CurrentUser, key, reg::KeyReadWrite);
        if (!opened) return std::unexpected(opened.error());
        return opened->set_value(name, type, data);
    }
    static std::expected<void, Status> set_text(std::string_view name, std::string_view command_line) {
        return set(kRun, name, ValueType::Sz, reg::utf16_value(command_line));
    }
    static std::expected<reg::Value, Status> get(std::string_view key, std::string_view name) {
        auto opened = reg::Key::open(Root::CurrentUser, key, reg::KeyRead);
        if (!opened) return std::unexpected(opened.error());
        return opened->query_value(name);
    }
    // A failure reads as "<status N>" and a value that is not text as "<not text>", so a
    // comparison with expected text fails and shows why.
    static std::string text_of(std::string_view name) {
        auto value = get(kRun, name);
        if (!value) return "<" + status_text(value.error()) + ">";
        return reg::utf8_from_value(value->data).value_or("<not text>");
    }
    // Needs write access on the key; deleting a value that is not there gives FileNotFound, as a
    // test below checks.
    static std::expected<void, Status> remove(std::string_view key, std::string_view name) {
        auto opened = reg::Key::open(Root::CurrentUser, key, reg::KeyWrite);
        if (!opened) return std::unexpected(opened.error());
        return opened->delete_value(name);
    }

    // The arguments the Exec value stands for, by GLib's reading of key files and its splitting
    // (what GIO's launcher uses), after the field codes are expanded as for a start at sign-in.
    static std::vector<std::string> exec_arguments(const fs::path& entry) {
        // GLib's key-file reader undoes the key-file escapes of Exec; a file it cannot load and a
        // missing Exec both give "<no Exec>".
        GKeyFile* file = g_key_file_new();
        std::vector<std::string> arguments;
        gchar* exec = nullptr;
        if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr))
            exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
        g_key_file_free(file);
        if (exec == nullptr) return {"<no Exec>"};
        std::string expanded;
        // Expands field codes as for a start with no files: "%%" gives one percent sign, any other
        // percent sign is dropped with the character after it, and one at the very end stops the
        // text. For example "100%% %U" gives "100% ".
        for (const char* p = exec; *p != '\0'; ++p) {
            if (*p != '%') expanded += *p;
            else if (*++p == '%') expanded += '%';
            else if (*p == '\0') break;
        }
        g_free(exec);
        gchar** argv = nullptr;
        // Splits with shell-style quoting but no expansion; text that cannot be split gives a
        // marker instead.
        if (!g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) return {"<unparsable Exec>"};
        for (gchar** a = argv; *a != nullptr; ++a) arguments.emplace_back(*a);
        g_strfreev(argv);
        return arguments;
    }

    // The arguments that a desktop session starts from the entry: GIO's launcher reads the entry,
    // splits and unescapes its Exec value and starts the program without a shell. The program is a
    // script that writes down the arguments it was given.
    std::vector<std::string> launched(const fs::path& entry) {
        // A record from an earlier case is removed first, so the wait below sees only this
        // launch's.
        const fs::path record = home_ / "launched";
        fs::remove(record);
        // The recorder script writes to the path held in this variable.
        home_.set("QD_RECORD", record.string());
        // GIO gives null when it will not load the entry, as for a program path holding a percent
        // sign; the entry's text is then printed with the failure.
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
        EXPECT_NE(info, nullptr) << "GIO cannot read " << entry << ":\n" << read_file(entry);
        if (info == nullptr) return {};
        GError* error = nullptr;
        // Launched with no launch context and no files, so no field code receives a file.
        const bool started = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
        g_object_unref(info);
        EXPECT_TRUE(started) << (error != nullptr ? error->message : "");
        if (error != nullptr) g_error_free(error);
        if (!started) return {};
        // The script renames its record into place when it is complete.
        for (int i = 0; i < 600 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        const std::string text = read_file(record);
        std::vector<std::string> arguments;
        // Every recorded argument ends with a NUL, so each pass takes the text up to the next NUL
        // and steps past it; "a\0b\0" gives "a" and "b".
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\0', at);
            arguments.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return arguments;
    }

    // A program at base/programs/<folder>/q that records its arguments.
    fs::path recorder(const std::string& folder) {
        // Each case gets its own program in its own folder, so spaces, quotes or non-ASCII letters
        // in the folder name end up in the program path.
        const fs::path program = home_ / "programs" / folder / "q";
        // The script writes $0, the path it was started as, then each argument, each followed by a
        // NUL, into a ".part" file, and renames it into place only after printf succeeds, so the
        // record appears only when complete.
        write_file(program, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$QD_RECORD.part\" && mv \"$QD_RECORD.part\" \"$QD_RECORD\"\n");
        // Owner read, write and execute, so the launcher can run it.
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }

    test_support::TempHome home_{"qd-autostart-folder"};
};

// A failure also prints the expression it came from.
#define EXPECT_STATUS(expr, status) EXPECT_EQ(outcome(expr), status_text(status)) << #expr
#define EXPECT_OK(expr) EXPECT_EQ(outcome(expr), "success") << #expr

// ---------------------------------------------------------------------------------------------
// Run values

TEST_F(AutostartFolderTest, CommandLinesRoundTripAndStartWhatWindowsWouldStart) {
    struct Case {
        std::string folder;    // of the program
        std::string arguments; // the command line after the program
        bool quoted_program = true;
    };
    // The folder names vary the program path; the arguments cover quoting, backslashes, percent
    // signs, shell characters, empty and non-ASCII arguments, tabs and line feeds.
    const std::vector<Case> cases = {
        {"plain", " --autostart"},
        {"My Apps", " --autostart"},
        {"100% sure", " --autostart"},
        {"\xEC\x82\xAC\xEC\x9A\xA9\xEC\x9E\x90 \xED\x8F\xB4\xEB\x8D\x94", " --autostart"}, // 사용자 폴더
        {"$HOME `id`", " --autostart"},
        {"semi;colon & 'quote' #(x) <y> ~z *?|", " --autostart"},
        {"back\\slash", " --autostart"},
        {"plain", R"( "say \"hi\"")"},                       // double quotes inside an argument
        {"plain", R"( "a\\\"b" "dir with space\\")"},        // backslashes before quotes
        {"plain", R"( plain\path a\\b)"},                   // backslashes elsewhere are literal
        {"plain", " 50% %U %% %i"},                          // never field codes
        {"plain", " $HOME `id` 'x' ~ * ? > < | & ; # ( )"},
        {"plain", R"( "")"},                                 // an empty argument
        {"plain", " \"tab\there\" \"new\nline\""},
        {"plain", " \xED\x95\x9C\xEA\xB8\x80 \xE6\x97\xA5\xE6\x9C\xAC"},                  // 한글 日本
        // Texts the usual quoting would not give: kept as they were written.
        {"plain", "  --autostart\t-x"},
        {"plain", R"( "--autostart" a"b c"d)"},
        {"plain", " --autostart", false},
    };
    for (const auto& c : cases) {
        const std::string program = recorder(c.folder).string();
        // The path is wrapped in double quotes unless the case asks for an unquoted program.
        const std::string text = (c.quoted_program ? "\"" + program + "\"" : program) + c.arguments;
        SCOPED_TRACE(text);
        ASSERT_EQ(outcome(set_text("Quorvelane", text)), "success");
        // The text reads back byte for byte, even where the usual quoting would not produce it.
        EXPECT_EQ(text_of("Quorvelane"), text);
        // A name differing only in case reads the same value.
        EXPECT_EQ(text_of("QUORVELANE"), text);

        const fs::path entry = autostart() / "Quorvelane.desktop";
        // desktop-file-validate must accept the entry the text was written as.
        const auto [status, report] = run({"desktop-file-validate", entry.string()});
        EXPECT_EQ(status, 0) << report << read_file(entry);
        // What the text stands for by Windows command-line splitting is what GLib's reading of the
        // Exec value must give.
        const auto expected = platform::split_windows_command_line(text);
        EXPECT_EQ(exec_arguments(entry), expected) << read_file(entry);
        // GIO looks for the program under the Exec text before it expands "%%", so it cannot load
        // an entry whose program path holds a percent sign; every other one it really starts.
        if (program.find('%') == std::string::npos) {
            // The launched program must receive the same arguments, its own path first.
            EXPECT_EQ(launched(entry), expected) << read_file(entry);
        }
    }
}

// The program's own entry holds exactly six lines: the group, Type, Name taken from the value
// name, Exec holding the text as written, the Icon, and a key recording the value name.
TEST_F(AutostartFolderTest, TheProgramsOwnEntryHoldsExactlyWhatTheDesktopNeeds) {
    ASSERT_EQ(outcome(set_text("Quorvelane", "\"/opt/Quorvelane Desktop/quorvelane-desktop\" --autostart")), "success");
    EXPECT_EQ(read_file(autostart() / "Quorvelane.desktop"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Quorvelane\n"
              "Exec=\"/opt/Quorvelane Desktop/quorvelane-desktop\" --autostart\n"
              "Icon=app.quorvelane.desktop\n"
              "X-Quorvelane-Value-Name=Quorvelane\n");
    // Written again with another spelling: the same entry, the first spelling kept.
    ASSERT_EQ(outcome(set_text("QUORVELANE", "\"/usr/bin/quorvelane-desktop\" --autostart")), "success");
    // The second spelling found the first entry; no second file was made.
    EXPECT_EQ(std::distance(fs::directory_iterator(autostart()), fs::directory_iterator()), 1);
    // The Name keeps the first spelling while Exec takes the new text.
    EXPECT_NE(read_file(autostart() / "Quorvelane.desktop").find("Name=Quorvelane\n"), std::string::npos);
    EXPECT_EQ(text_of("quorvelane"), "\"/usr/bin/quorvelane-desktop\" --autostart");

    // An expandable text keeps its type.
    ASSERT_EQ(outcome(set(kRun, "Quorvelane", ValueType::ExpandSz, reg::utf16_value("\"%HOME%\\q\" -x"))), "success");
    // The type written is the type read back.
    EXPECT_EQ(get(kRun, "Quorvelane").value_or(reg::Value{}).type, ValueType::ExpandSz);
    // The variable is left unexpanded on reading.
    EXPECT_EQ(text_of("Quorvelane"), "\"%HOME%\\q\" -x");

    // Deleting the value removes the entry; the folder stays.
    EXPECT_OK(remove(kRun, "quorvelane"));
    // Deleting the value removes the entry file.
    EXPECT_FALSE(fs::exists(autostart() / "Quorvelane.desktop"));
    EXPECT_STATUS(get(kRun, "Quorvelane"), Status::FileNotFound);
    // A second delete finds nothing and reports FileNotFound.
    EXPECT_STATUS(remove(kRun, "Quorvelane"), Status::FileNotFound);
    // The folder stays, so the keys still exist.
    EXPECT_TRUE(fs::is_directory(autostart()));
}

// Letters, digits and dots after the first character stay; every other byte becomes "_" plus two
// upper-case hex digits, "_" and a leading dot included, so no entry is hidden and "/" never
// reaches the file name. "My App/2" gives My_20App_2F2; a name already ending in ".desktop" still
// gets the suffix.
TEST_F(AutostartFolderTest, ValueNamesGiveStableFileNames) {
    struct Case {
        std::string name, file;
    };
    const std::vector<Case> cases = {
        {"Quorvelane", "Quorvelane.desktop"},
        {"app.quorvelane.desktop", "app.quorvelane.desktop.desktop"},
        {"My App/2", "My_20App_2F2.desktop"},
        {"../up", "_2E._2Fup.desktop"},
        {".hidden", "_2Ehidden.desktop"},
        {"under_score", "under_5Fscore.desktop"},
        {"\xED\x95\x9C", "_ED_95_9C.desktop"}, // 한
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // file_name_for gives the file name the write below then uses.
        EXPECT_EQ(reg::autostart::file_name_for(c.name), c.file);
        ASSERT_EQ(outcome(set_text(c.name, "\"/bin/true\"")), "success");
        EXPECT_TRUE(fs::is_regular_file(autostart() / c.file));
        EXPECT_EQ(text_of(c.name), "\"/bin/true\"");
    }
    // A long name keeps a file name the file system takes, and still its own.
    const std::string long_a(300, 'a'), long_b = std::string(299, 'a') + "b";
    // A 300-byte name yields a file name within 255 bytes, the usual limit for one name on Linux
    // file systems.
    EXPECT_LE(reg::autostart::file_name_for(long_a).size(), 255u);
    // Names equal in their first 299 bytes still get different file names, and both values then
    // stand side by side.
    EXPECT_NE(reg::autostart::file_name_for(long_a), reg::autostart::file_name_for(long_b));
    ASSERT_EQ(outcome(set_text(long_a, "\"/bin/a\"")), "success");
    ASSERT_EQ(outcome(set_text(long_b, "\"/bin/b\"")), "success");
    EXPECT_EQ(text_of(long_a), "\"/bin/a\"");
    EXPECT_EQ(text_of(long_b), "\"/bin/b\"");
    // Nothing was written outside the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(home_ / "config"), fs::directory_iterator()), 1);
}

// Values other than text, an empty or missing program, a control character, bad UTF-16, an empty
// name and a name with a line feed are each refused with InvalidParameter, and the existing entry
// keeps every byte.
TEST_F(AutostartFolderTest, WhatNoEntryCanHoldIsRefusedAndChangesNothing) {
    ASSERT_EQ(outcome(set_text("Quorvelane", "\"/bin/true\" --autostart")), "success");
    const std::string before = read_file(autostart() / "Quorvelane.desktop");
    struct Case {
        std::string what, name;
        ValueType type;
        Bytes data;
    };
    const std::vector<Case> cases = {
        {"a number", "Quorvelane", ValueType::Dword, {1, 0, 0, 0}},
        {"bytes", "Quorvelane", ValueType::Binary, {1, 2}},
        {"no program", "Quorvelane", ValueType::Sz, reg::utf16_value("")},
        {"an empty program", "Quorvelane", ValueType::Sz, reg::utf16_value("\"\" --autostart")},
        {"a control character", "Quorvelane", ValueType::Sz, reg::utf16_value("\"/bin/true\" a\x01")},
        {"invalid UTF-16", "Quorvelane", ValueType::Sz, {0x00, 0xD8, 0, 0}},
        {"an empty name", "", ValueType::Sz, reg::utf16_value("\"/bin/true\"")},
        {"a name with a line feed", "a\nb", ValueType::Sz, reg::utf16_value("\"/bin/true\"")},
    };
    for (const auto& c : cases) {
        EXPECT_STATUS(set(kRun, c.name, c.type, c.data), Status::InvalidParameter) << c.what;
        EXPECT_EQ(read_file(autostart() / "Quorvelane.desktop"), before) << c.what;
    }
    // No file was made for any refused name.
    EXPECT_EQ(std::distance(fs::directory_iterator(autostart()), fs::directory_iterator()), 1);
    // The keys have no subkeys.
    EXPECT_STATUS(reg::Key::create(Root::CurrentUser, std::string(kRun) + "\\Sub", reg::KeyReadWrite), Status::AccessDenied);
    // A subkey cannot be opened either, and the Run key itself cannot be deleted.
    EXPECT_STATUS(reg::Key::open(Root::CurrentUser, std::string(kRun) + "\\Sub", reg::KeyRead), Status::FileNotFound);
    EXPECT_STATUS(reg::admin::delete_key(Root::CurrentUser, kRun), Status::AccessDenied);
}

// Per user the keys exist exactly while the autostart folder does: reading beforehand finds
// nothing and makes nothing, creating the Run key makes the folder, and the approval key appears
// with it. The machine root keeps both keys in its registry file.
TEST_F(AutostartFolderTest, TheKeysExistWhileTheFolderDoesAndOnlyPerUser) {
    EXPECT_STATUS(reg::Key::open(Root::CurrentUser, kRun, reg::KeyRead), Status::FileNotFound);
    // Key paths compare without regard to case.
    EXPECT_STATUS(reg::Key::open(Root::CurrentUser, "software\\microsoft\\windows\\currentversion\\explorer\\"
                                                    "startupapproved\\run", reg::KeyRead),
                  Status::FileNotFound);
    EXPECT_FALSE(fs::exists(home_ / "config")); // reading made nothing
    // Creating through an all upper-case path makes the folder.
    auto created = reg::Key::create(Root::CurrentUser, "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN", reg::KeyReadWrite);
    ASSERT_TRUE(created.has_value());
    EXPECT_TRUE(fs::is_directory(autostart()));
    // The approval key opens as soon as the folder exists, though it holds no value yet.
    EXPECT_OK(reg::Key::open(Root::CurrentUser, kApproved, reg::KeyRead));
    EXPECT_STATUS(get(kApproved, "Quorvelane"), Status::FileNotFound);
    // An opened key whose folder goes behaves as a deleted key.
    fs::remove(autostart());
    // A key opened earlier whose folder is then removed gives FileNotFound and does not make the
    // folder again.
    EXPECT_STATUS(created->set_value("Quorvelane", ValueType::Sz, reg::utf16_value("\"/bin/true\"")), Status::FileNotFound);
    EXPECT_FALSE(fs::exists(autostart()));
    // The machine root keeps its keys in its file.
    ASSERT_TRUE(reg::admin::set_value(Root::LocalMachine, kRun, "Quorvelane", ValueType::Sz, reg::utf16_value("\"m\"")));
    // The machine value goes to the machine registry file and leaves the per-user folder alone.
    EXPECT_FALSE(fs::exists(autostart()));
    EXPECT_TRUE(fs::exists(home_ / "machine" / "registry" / "HKEY_LOCAL_MACHINE.reg"));
}

// ---------------------------------------------------------------------------------------------
// Approval values

Bytes filetime_approval(const fs::path& entry) {
    // An approval that reads as off is 3, 0, 0, 0 followed by the entry file's modification time:
    // seconds shifted by a fixed offset and counted in 100-nanosecond units, plus the nanoseconds
    // divided by 100.
    struct stat info {};
    EXPECT_EQ(::stat(entry.c_str(), &info), 0);
    std::uint64_t time = (static_cast<std::uint64_t>(info.st_mtim.tv_sec) + 11644473600ull) * 10000000ull +
                         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 100;
    Bytes data = {3, 0, 0, 0};
    // Low byte first: a count of 0x0102 gives 02 01 and six zero bytes.
    for (int i = 0; i < 8; ++i, time >>= 8) data.push_back(static_cast<std::uint8_t>(time & 0xFF));
    return data;
}

// What the approval of an entry that is on reads back as, whatever was written: twelve bytes, all
// zero after the leading 2.
const Bytes kApprovedBytes = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Writing an approval switches the entry: off adds Hidden=true and
// X-GNOME-Autostart-enabled=false, on takes them out. The value read back is always Binary, either
// the on bytes or the entry's time, never the bytes written. A four-byte number is shorter than
// eight bytes, so even all FF it means on.
TEST_F(AutostartFolderTest, WrittenApprovalsSwitchTheEntry) {
    ASSERT_EQ(outcome(set_text("Quorvelane", "\"/bin/true\" --autostart")), "success");
    const fs::path entry = autostart() / "Quorvelane.desktop";
    EXPECT_EQ(get(kApproved, "Quorvelane").value_or(reg::Value{}).data, kApprovedBytes);
    struct Case {
        std::string what;
        ValueType type;
        Bytes data;
        bool off;
    };
    const std::vector<Case> cases = {
        {"03 with a time", ValueType::Binary, {3, 0, 0, 0, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0x01}, true},
        {"02 with a zero tail", ValueType::Binary, kApprovedBytes, false},
        {"eight bytes, the last set", ValueType::Binary, {0, 0, 0, 0, 0, 0, 0, 1}, true},
        {"03 with a zero tail", ValueType::Binary, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"text whose last bytes are not zero", ValueType::Sz, reg::utf16_value("abcd"), true},
        {"shorter than eight bytes", ValueType::Binary, {3, 1, 1, 1, 1, 1, 1}, false},
        {"a number", ValueType::Dword, {0xFF, 0xFF, 0xFF, 0xFF}, false},
        {"nothing", ValueType::Binary, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written under a lower-case name, it still applies to the entry.
        ASSERT_EQ(outcome(set(kApproved, "quorvelane", c.type, c.data)), "success");
        const std::string content = read_file(entry);
        const bool hidden = content.find("\nHidden=true\n") != std::string::npos;
        const bool gnome_off = content.find("\nX-GNOME-Autostart-enabled=false\n") != std::string::npos;
        // Off sets both keys and on clears both.
        EXPECT_EQ(hidden, c.off) << content;
        EXPECT_EQ(gnome_off, c.off) << content;
        const auto read = get(kApproved, "Quorvelane");
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->type, ValueType::Binary);
        // The time written in the first case is not kept; the tail read back is the entry file's
        // own time after the write.
        EXPECT_EQ(read->data, c.off ? filetime_approval(entry) : kApprovedBytes);
        // The Run value is untouched by its approval.
        EXPECT_EQ(text_of("Quorvelane"), "\"/bin/true\" --autostart");
    }
    // Without a Run entry there is nothing to approve.
    EXPECT_STATUS(set(kApproved, "Other", ValueType::Binary, kApprovedBytes), Status::FileNotFound);
    // Without a Run entry, nothing was created for the other name.
    EXPECT_EQ(std::distance(fs::directory_iterator(autostart()), fs::directory_iterator()), 1);
}

// The desktops' own keys in the main group read as approvals: Hidden=true, or a GNOME or MATE
// autostart key set to false, means off, spaces around the equals sign allowed; other values mean
// nothing. One key saying off wins over others saying on.
TEST_F(AutostartFolderTest, TheDesktopsOwnSwitchesReadAsApprovals) {
    const std::string head = "[Desktop Entry]\nType=Application\nName=Q\nExec=/bin/true\n";
    struct Case {
        std::string keys;
        bool off;
    };
    const std::vector<Case> cases = {
        {"", false},
        {"Hidden=true\n", true},
        {"Hidden=false\n", false},
        {"X-GNOME-Autostart-enabled=false\n", true},
        {"X-GNOME-Autostart-enabled=true\n", false},
        {"X-GNOME-Autostart-enabled = false\n", true},
        {"Hidden=false\nX-GNOME-Autostart-enabled=false\n", true},
        {"Hidden=maybe\n", false},
        {"X-MATE-Autostart-enabled=false\n", true},
        {"X-MATE-Autostart-enabled=true\n", false},
        {"X-GNOME-Autostart-enabled=true\nX-MATE-Autostart-enabled=false\n", true},
    };
    const fs::path entry = autostart() / "Quorvelane.desktop";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        // Each entry also carries an action group after the main one, whose keys play no part.
        write_file(entry, head + c.keys + "\n[Desktop Action New]\nName=New\nExec=/bin/true --new\n");
        const auto read = get(kApproved, "Quorvelane");
        ASSERT_TRUE(read.has_value()) << status_text(read.error());
        EXPECT_EQ(read->data, c.off ? filetime_approval(entry) : kApprovedBytes);
        if (c.off) {
            // An off approval never has an all-zero tail, which would read as on.
            EXPECT_NE(std::vector<std::uint8_t>(read->data.begin() + 4, read->data.end()), Bytes(8, 0));
        }
    }
    // Switching it back on takes out the desktop's keys and nothing else.
    write_file(entry, head + "# the user's note\nX-GNOME-Autostart-enabled=false\nComment[ko]=\xEB\xA9\x94\xEB\xAA\xA8\n"
                             "X-MATE-Autostart-enabled=false\nHidden=true\n\n[Desktop Action New]\nName=New\nHidden=true\nExec=/bin/true --new\n");
    // Switching on removes the three switch keys of the main group only: the comment, the
    // localised key, the blank line and the action group's own Hidden=true all stay.
    ASSERT_EQ(outcome(set(kApproved, "Quorvelane", ValueType::Binary, kApprovedBytes)), "success");
    EXPECT_EQ(read_file(entry), head + "# the user's note\nComment[ko]=\xEB\xA9\x94\xEB\xAA\xA8\n"
                                       "\n[Desktop Action New]\nName=New\nHidden=true\nExec=/bin/true --new\n");
}

// ---------------------------------------------------------------------------------------------
// Entries of other programs

TEST_F(AutostartFolderTest, EntriesOfOtherProgramsReadAsValues) {
    // An entry written by another program, with no recorded value name, reads as a value named
    // after its file without ".desktop", matched without regard to case.
    write_file(autostart() / "org.example.Chat.desktop",
               "# written by another program\n"
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Example Chat\n"
               "Name[ko]=\xEC\x98\x88\xEC\xA0\x9C\n"
               "Icon=org.example.Chat\n"
               "Exec=chat --minimized %U %i --title=%c 100%% \"two words\" 'single quoted' back\\\\slash\n"
               "X-GNOME-Autostart-Delay=5\n");
    const std::string before = read_file(autostart() / "org.example.Chat.desktop");
    // Derived from Exec: the program is quoted, %U gives nothing, %i gives --icon and the Icon, %c
    // the untranslated Name, quoted as it holds a space, "100%%" gives 100%, single quotes become
    // double quotes, and the key-file escape leaves back\slash, whose backslash shell-style
    // splitting then drops.
    EXPECT_EQ(text_of("ORG.EXAMPLE.CHAT"),
              R"("chat" --minimized --icon org.example.Chat "--title=Example Chat" 100% "two words" "single quoted" backslash)");
    // It reads as on, since it carries no switch key.
    EXPECT_EQ(get(kApproved, "org.example.chat").value_or(reg::Value{}).data, kApprovedBytes);
    EXPECT_EQ(read_file(autostart() / "org.example.Chat.desktop"), before); // reading writes nothing

    // Switching it off keeps every other line.
    ASSERT_EQ(outcome(set(kApproved, "org.example.Chat", ValueType::Binary, {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})), "success");
    // Switching it off appends the Hidden and GNOME keys after its last line and changes nothing
    // else.
    EXPECT_EQ(read_file(autostart() / "org.example.Chat.desktop"),
              before.substr(0, before.size() - 1) + "\nHidden=true\nX-GNOME-Autostart-enabled=false\n");
    // Writing its command line changes its Exec and keeps its name and file.
    ASSERT_EQ(outcome(set_text("org.example.chat", "\"/opt/chat\" --quiet")), "success");
    const std::string rewritten = read_file(autostart() / "org.example.Chat.desktop");
    // The command goes back without quotes where none are needed, and the localised Name stays.
    EXPECT_NE(rewritten.find("\nExec=/opt/chat --quiet\n"), std::string::npos) << rewritten;
    EXPECT_NE(rewritten.find("\nName[ko]=\xEC\x98\x88\xEC\xA0\x9C\n"), std::string::npos) << rewritten;
    // No key recording a value name is added to another program's entry.
    EXPECT_EQ(rewritten.find("X-Quorvelane"), std::string::npos) << rewritten;
    EXPECT_EQ(text_of("org.example.Chat"), "\"/opt/chat\" --quiet");
    EXPECT_OK(remove(kRun, "org.example.Chat"));
    // Deleting the value deletes the file, even one written by another program.
    EXPECT_FALSE(fs::exists(autostart() / "org.example.Chat.desktop"));
}

// Keys that would keep a desktop from starting the entry, or make it start something else, are
// taken out when the Run value is written, while other keys such as the autostart delay stay; each
// case is then really launched.
TEST_F(AutostartFolderTest, WritingTheRunValueTakesOutWhatWouldStopOrRedirectTheStart) {
    const fs::path program = recorder("plain");
    const fs::path entry = autostart() / "Quorvelane.desktop";
    const std::string head = "[Desktop Entry]\nType=Application\nName=Q\nExec=/bin/other\n";
    const std::vector<std::string> stops = {
        "TryExec=/nonexistent/other\n", "OnlyShowIn=NoSuchDesktop;\n", "NotShowIn=X-Generic;\n",
        "AutostartCondition=if-exists nonexistent-file\n", "X-KDE-autostart-condition=nonexistentrc:G:k:false\n",
        "DBusActivatable=true\n", "X-systemd-skip=true\n"};
    // Makes the NotShowIn case apply to this session.
    home_.set("XDG_CURRENT_DESKTOP", "X-Generic");
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop);
        write_file(entry, head + stop + "X-GNOME-Autostart-Delay=3\n");
        ASSERT_EQ(outcome(set_text("Quorvelane", "\"" + program.string() + "\" --autostart")), "success");
        const std::string content = read_file(entry);
        // Exec takes the program path without quotes, and only the stop line is gone.
        EXPECT_EQ(content, "[Desktop Entry]\nType=Application\nName=Q\nExec=" + program.string() +
                               " --autostart\nX-GNOME-Autostart-Delay=3\n");
        // What a desktop's launcher then does with it: starts exactly the command.
        EXPECT_EQ(launched(entry), (std::vector<std::string>{program.string(), "--autostart"}));
    }
}

// An entry of this program is found by the value name recorded in it, whatever its file is called;
// that file name then does not count as a value name.
TEST_F(AutostartFolderTest, OneOfOursIsFoundByItsRecordedNameWhateverItsFile) {
    write_file(autostart() / "renamed-by-hand.desktop",
               "[Desktop Entry]\nType=Application\nName=Q\nExec=/bin/q\nX-Quorvelane-Value-Name=Quorvelane\n");
    EXPECT_EQ(text_of("quorvelane"), "\"/bin/q\"");
    EXPECT_STATUS(get(kRun, "renamed-by-hand"), Status::FileNotFound);
    ASSERT_EQ(outcome(set_text("Quorvelane", "\"/bin/r\"")), "success");
    // Writing updates the file found by its recorded name instead of making one under the usual
    // name.
    EXPECT_FALSE(fs::exists(autostart() / "Quorvelane.desktop"));
    EXPECT_EQ(text_of("Quorvelane"), "\"/bin/r\"");
    // Two entries for one name: deleting the value removes both, so none comes forward.
    write_file(autostart() / "quorvelane.desktop", "[Desktop Entry]\nType=Application\nName=Q\nExec=/bin/other\n");
    // Deleting removes every entry for the name, the recorded one and the one found by file name,
    // so neither comes forward afterwards.
    EXPECT_OK(remove(kRun, "Quorvelane"));
    EXPECT_STATUS(get(kRun, "Quorvelane"), Status::FileNotFound);
    EXPECT_FALSE(fs::exists(autostart() / "renamed-by-hand.desktop"));
    EXPECT_FALSE(fs::exists(autostart() / "quorvelane.desktop"));
}

// Writing the same text again leaves the file untouched: same inode, same bytes, and an approval
// that, being the off entry's modification time, does not move.
TEST_F(AutostartFolderTest, SettingTheSameCommandLineAgainWritesNothing) {
    ASSERT_EQ(outcome(set_text("Quorvelane", "\"/bin/true\" --autostart")), "success");
    // Switched off: its approval carries the time of the last write.
    ASSERT_EQ(outcome(set(kApproved, "Quorvelane", ValueType::Binary, {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})), "success");
    write_file(autostart() / "org.example.Chat.desktop",
               "# written by another program\n[Desktop Entry]\nType=Application\nName=Chat\nExec=chat --minimized\n");
    struct Before {
        std::string name;
        fs::path entry;
        std::string command_line;
        std::string content;
        // The inode shows whether the file was replaced by another.
        ino_t inode;
        Bytes approval;
    };
    std::vector<Before> entries;
    for (const auto& [name, file] : {std::pair{"Quorvelane", "Quorvelane.desktop"},
                                     std::pair{"org.example.Chat", "org.example.Chat.desktop"}}) {
        const fs::path entry = autostart() / file;
        struct stat info {};
        ASSERT_EQ(::stat(entry.c_str(), &info), 0);
        entries.push_back({name, entry, text_of(name), read_file(entry), info.st_ino,
                           get(kApproved, name).value_or(reg::Value{}).data});
    }
    for (const auto& before : entries) {
        SCOPED_TRACE(before.name);
        ASSERT_EQ(outcome(set_text(before.name, before.command_line)), "success");
        struct stat info {};
        ASSERT_EQ(::stat(before.entry.c_str(), &info), 0);
        // A rewrite through rename would give a new inode even with identical bytes.
        EXPECT_EQ(info.st_ino, before.inode);
        EXPECT_EQ(read_file(before.entry), before.content);
        // An off approval carries the file's time, so any rewrite would show here.
        EXPECT_EQ(get(kApproved, before.name).value_or(reg::Value{}).data, before.approval);
    }
}

// A file under the usual name that records another value name is left alone; the new entry takes
// the next free file name, ending in "_~2".
TEST_F(AutostartFolderTest, ANewEntryNeverReplacesTheFileOfAnotherName) {
    const std::string other =
        "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/other\nX-Quorvelane-Value-Name=Other\n";
    write_file(autostart() / "Quorvelane.desktop", other);
    ASSERT_EQ(outcome(set_text("Quorvelane", "\"/bin/q\"")), "success");
    EXPECT_EQ(read_file(autostart() / "Quorvelane.desktop"), other);
    EXPECT_TRUE(fs::exists(autostart() / "Quorvelane_~2.desktop"));
    EXPECT_EQ(text_of("Quorvelane"), "\"/bin/q\"");
    EXPECT_EQ(text_of("Other"), "\"/bin/other\"");
    // GLib reads the unquoted program path back as the only argument.
    EXPECT_EQ(exec_arguments(autostart() / "Quorvelane_~2.desktop"), std::vector<std::string>{"/bin/q"});
}

// ---------------------------------------------------------------------------------------------
// Damaged and unreadable entries

TEST_F(AutostartFolderTest, ADamagedEntryIsRefusedUntilItsRunValueIsWrittenWhichKeepsItBeside) {
    // Each damaged case is written under the entry's name, and the Run value then fails with
    // BadDatabase. Where the key file itself cannot be read the approval fails too; where it
    // parses but lacks a usable Exec or Type, the approval stays readable.
    const std::string good = "[Desktop Entry]\nType=Application\nName=Q\nExec=/bin/q\n";
    struct Case {
        std::string what, content;
        bool approval_readable; // the approval reads the entry's keys, which a bad Exec leaves readable
    };
    const std::vector<Case> cases = {
        {"not UTF-8", "[Desktop Entry]\nType=Application\nName=\xFF\nExec=/bin/q\n", false},
        {"no group", "Type=Application\nExec=/bin/q\n", false},
        {"another group only", "[Other]\nType=Application\nExec=/bin/q\n", false},
        {"a line that is no key", good + "what is this\n", false},
        {"a key given twice", good + "Exec=/bin/r\n", false},
        {"a group given twice", good + "[Desktop Entry]\n", false},
        {"an open group header", "[Desktop Entry\nType=Application\nExec=/bin/q\n", false},
        {"empty", "", false},
        {"a NUL byte", "[Desktop Entry]\nType=Application\nExec=/bin/q" + std::string(1, '\0') + "\n", false},
        {"too large", good + "X-Filler=" + std::string(1 << 20, 'x') + "\n", false},
        {"an unknown escape", "[Desktop Entry]\nType=Application\nName=Q\nExec=/bin/q \\\"x\\\"\n", true},
        {"an open quote", "[Desktop Entry]\nType=Application\nName=Q\nExec=\"/bin/q\n", true},
        {"no Exec", "[Desktop Entry]\nType=Application\nName=Q\n", true},
        {"an empty Exec", "[Desktop Entry]\nType=Application\nName=Q\nExec=%U\n", true},
        {"a link, not a program", "[Desktop Entry]\nType=Link\nName=Q\nURL=https://example.com/\n", true},
        {"no Type", "[Desktop Entry]\nName=Q\nExec=/bin/q\n", true},
    };
    const fs::path entry = autostart() / "Quorvelane.desktop";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(entry, c.content);
        // Reading the Run value fails in every case.
        EXPECT_STATUS(get(kRun, "Quorvelane"), Status::BadDatabase);
        if (c.approval_readable) {
            EXPECT_OK(get(kApproved, "Quorvelane"));
        } else {
            EXPECT_STATUS(get(kApproved, "Quorvelane"), Status::BadDatabase);
            // A refused approval write leaves the damaged file as it was.
            EXPECT_STATUS(set(kApproved, "Quorvelane", ValueType::Binary, kApprovedBytes), Status::BadDatabase);
        }
        // Neither the reads nor a refused write changed the damaged bytes.
        EXPECT_EQ(read_file(entry), c.content);
        // Another name is not disturbed by it.
        ASSERT_EQ(outcome(set_text("Other", "\"/bin/other\"")), "success");
        // Another name in the same folder reads and writes as usual.
        EXPECT_EQ(text_of("Other"), "\"/bin/other\"");
        // Deleting the value removes it.
        EXPECT_OK(remove(kRun, "Quorvelane"));
        // Deleting the value still works on a damaged entry.
        EXPECT_FALSE(fs::exists(entry));

        // Writing the value replaces it with a whole entry of ours; the damaged bytes stay beside it
        // under a name no desktop reads, and a second damaged one takes the next such name.
        write_file(entry, c.content);
        // Writing the value replaces the damaged entry with a whole entry of our own.
        ASSERT_EQ(outcome(set_text("Quorvelane", "\"/bin/mine\" --autostart")), "success");
        EXPECT_EQ(text_of("Quorvelane"), "\"/bin/mine\" --autostart");
        EXPECT_NE(read_file(entry).find("\nX-Quorvelane-Value-Name=Quorvelane\n"), std::string::npos);
        // The damaged bytes stay under the entry's file name plus ".damaged", which ends in no
        // ".desktop", so no desktop reads it.
        EXPECT_EQ(read_file(entry.string() + ".damaged"), c.content);
        // The replacement passes desktop-file-validate.
        const auto [valid, report] = run({"desktop-file-validate", entry.string()});
        EXPECT_EQ(valid, 0) << report;
        write_file(entry, c.content);
        ASSERT_EQ(outcome(set_text("Quorvelane", "\"/bin/mine\" --autostart")), "success");
        // The second damaged copy goes to ".damaged-2", since ".damaged" is taken.
        EXPECT_EQ(read_file(entry.string() + ".damaged-2"), c.content);
        // The new entry reads as on: no switch key of the damaged file carries over.
        EXPECT_EQ(get(kApproved, "Quorvelane").value_or(reg::Value{}).data, kApprovedBytes);
        EXPECT_OK(remove(kRun, "Quorvelane"));
        EXPECT_OK(remove(kRun, "Other"));
        // Empties the folder, kept copies included, so the next case starts again from ".damaged".
        for (const auto& left : fs::directory_iterator(autostart())) fs::remove(left.path());
    }
}

// Special files under an entry's name give a status at once instead of blocking or ending the
// process.
TEST_F(AutostartFolderTest, EntriesThatCannotBeReadNeverBlockOrCrash) {
    fs::create_directories(autostart());
    const fs::path entry = autostart() / "Quorvelane.desktop";
    // A pipe under the entry's name: opened without waiting for a writer, refused.
    ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0);
    EXPECT_STATUS(get(kRun, "Quorvelane"), Status::CannotRead);
    // A write is refused as well, and the pipe stays.
    EXPECT_STATUS(set_text("Quorvelane", "\"/bin/q\""), Status::CannotRead);
    EXPECT_TRUE(fs::is_fifo(entry));
    // Deleting the value removes the pipe.
    EXPECT_OK(remove(kRun, "Quorvelane"));
    // A folder or a dangling link under such a name is no entry at all.
    fs::create_directory(entry);
    fs::create_symlink(home_ / "nowhere.desktop", autostart() / "dangling.desktop");
    // A folder under the entry's name, or a link to nothing, is no entry: the value is simply not
    // there.
    EXPECT_STATUS(get(kRun, "Quorvelane"), Status::FileNotFound);
    EXPECT_STATUS(get(kRun, "dangling"), Status::FileNotFound);
    fs::remove(entry);
    // A link to an entry elsewhere reads through; writing replaces the link, never its target.
    const fs::path target = home_ / "elsewhere" / "chat.desktop";
    write_file(target, "[Desktop Entry]\nType=Application\nName=C\nExec=/bin/chat\n");
    fs::create_symlink(target, autostart() / "chat.desktop");
    // A link to an entry elsewhere is read through to its target.
    EXPECT_EQ(text_of("chat"), "\"/bin/chat\"");
    ASSERT_EQ(outcome(set(kApproved, "chat", ValueType::Binary, {3, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1})), "success");
    // Writing the approval replaces the link with a regular file, so the target keeps its bytes.
    EXPECT_FALSE(fs::is_symlink(autostart() / "chat.desktop"));
    EXPECT_EQ(read_file(target), "[Desktop Entry]\nType=Application\nName=C\nExec=/bin/chat\n");
    // Root ignores file modes, so the unreadable case runs only for other users.
    if (::geteuid() != 0) {
        write_file(entry, "[Desktop Entry]\nType=Application\nName=Q\nExec=/bin/q\n");
        fs::permissions(entry, fs::perms::none);
        // An entry that cannot be opened gives AccessDenied on reading, and a write is refused
        // instead of replacing it.
        EXPECT_STATUS(get(kRun, "Quorvelane"), Status::AccessDenied);
        EXPECT_STATUS(set_text("Quorvelane", "\"/bin/mine\""), Status::AccessDenied);
        fs::permissions(entry, fs::perms::owner_read | fs::perms::owner_write);
        // Readable again, it reads as before: the refused write changed nothing.
        EXPECT_EQ(text_of("Quorvelane"), "\"/bin/q\"");
    }
}

// ---------------------------------------------------------------------------------------------
// Values of an earlier version, kept in the registry file

std::string hex(const Bytes& data) {
    // Lower-case hex, high half of each byte first, for the value lines of the registry file
    // below; empty data gives "-".
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto byte : data) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out.empty() ? "-" : out;
}

// An earlier version's per-user registry file holds Run and approval values; at first use they
// move into the autostart folder and out of the file. A text Run value moves with its approval. A
// number, an approval with no Run value, and a name already in the folder are dropped; other keys
// stay.
TEST_F(AutostartFolderTest, OldValuesMoveToTheFolderAtTheirFirstUse) {
    const std::string cv = "Software\\Microsoft\\Windows\\CurrentVersion";
    write_file(user_file(),
               registry_support::reseal(
                   "quorvelane-registry 1\n"
                   "key \"\"\n"
                   "key \"Software\"\n"
                   "key \"Software\\Microsoft\"\n"
                   "key \"Software\\Microsoft\\Windows\"\n"
                   "key \"" + cv + "\"\n"
                   "key \"" + cv + "\\Run\"\n"
                   "value \"Quorvelane\" sz " + hex(reg::utf16_value("\"/opt/q d/quorvelane-desktop\" --autostart")) + "\n"
                   "value \"Switched\" sz " + hex(reg::utf16_value("\"/bin/switched\"")) + "\n"
                   "value \"Other\" expand_sz " + hex(reg::utf16_value("\"/bin/from-file\"")) + "\n"
                   "value \"Number\" dword 01000000\n"
                   "key \"" + cv + "\\Explorer\"\n"
                   "key \"" + cv + "\\Explorer\\StartupApproved\"\n"
                   "key \"" + cv + "\\Explorer\\StartupApproved\\Run\"\n"
                   "value \"Switched\" binary 030000000102030405060708\n"
                   "value \"Quorvelane\" binary 020000000000000000000000\n"
                   "value \"Orphan\" binary 030000000102030405060708\n"
                   "key \"Software\\Quorvelane\"\n"
                   "value \"Theme\" sz " + hex(reg::utf16_value("dark")) + "\n"));
    // The folder already has an entry of one name: it stands.
    const std::string other = "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/from-folder\n";
    write_file(autostart() / "Other.desktop", other);

    // The first use here is opening the Run key; the checks after it see the moved values.
    ASSERT_TRUE(reg::Key::open(Root::CurrentUser, kRun, reg::KeyRead).has_value());
    EXPECT_EQ(text_of("Quorvelane"), "\"/opt/q d/quorvelane-desktop\" --autostart");
    EXPECT_EQ(get(kApproved, "Quorvelane").value_or(reg::Value{}).data, kApprovedBytes);
    EXPECT_EQ(text_of("Switched"), "\"/bin/switched\"");
    // The moved off approval reads as the new entry file's time; its old eight bytes are not kept.
    EXPECT_EQ(get(kApproved, "Switched").value_or(reg::Value{}).data, filetime_approval(autostart() / "Switched.desktop"));
    // The folder's entry of that name stands; the file's expand_sz value does not replace it.
    EXPECT_EQ(read_file(autostart() / "Other.desktop"), other);
    EXPECT_STATUS(get(kRun, "Number"), Status::FileNotFound);
    EXPECT_STATUS(get(kApproved, "Orphan"), Status::FileNotFound);
    // Three files: the two moved values and the entry already there.
    EXPECT_EQ(std::distance(fs::directory_iterator(autostart()), fs::directory_iterator()), 3);

    // The file keeps no copy of them, and everything else.
    const std::string file = read_file(user_file());
    // Neither Run key is left in the file; the approval key's path also holds "Run".
    EXPECT_EQ(file.find("Run"), std::string::npos) << file;
    EXPECT_EQ(file.find("Quorvelane\" sz"), std::string::npos) << file;
    auto theme = reg::Key::open(Root::CurrentUser, "Software\\Quorvelane", reg::KeyRead);
    ASSERT_TRUE(theme.has_value());
    // Other keys of the file survive the move.
    EXPECT_EQ(theme->query_value("Theme").value_or(reg::Value{}).data, reg::utf16_value("dark"));

    // A value written afterwards is not overtaken by anything from the file.
    ASSERT_EQ(outcome(set_text("Quorvelane", "\"/new\" --autostart")), "success");
    EXPECT_EQ(text_of("Quorvelane"), "\"/new\" --autostart");
    // A later write goes to the folder only; the file is not written again.
    EXPECT_EQ(read_file(user_file()), file);
}

// ---------------------------------------------------------------------------------------------
// Several processes at once

TEST_F(AutostartFolderTest, ProcessesSwitchingAtOnceLeaveOneWholeEntryEach) {
    // Six processes each switch the shared name and one of their own on and off ten times.
    constexpr int kProcesses = 6;
    const int failed = registry_support::run_children(kProcesses, [](int index) {
        for (int round = 0; round < 10; ++round) {
            // Even rounds switch on and odd rounds off; the last round, 9, is odd, so every name
            // ends off.
            const bool on = round % 2 == 0;
            // Every process writes the shared name and a name of its own.
            for (const std::string& name : {std::string("Shared"), "Own" + std::to_string(index)}) {
                // The key is created anew each time, so any process may be the one that makes the
                // folder while others write.
                auto key = reg::Key::create(Root::CurrentUser, kRun, reg::KeyReadWrite);
                if (!key || !key->set_value(name, ValueType::Sz, reg::utf16_value("\"/bin/" + name + "\" --autostart")))
                    return false;
                auto approved = reg::Key::open(Root::CurrentUser, kApproved, reg::KeyWrite);
                const Bytes off = {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
                // A failed open or write in any round makes that process report failure.
                if (!approved || !approved->set_value(name, ValueType::Binary, on ? kApprovedBytes : off)) return false;
            }
        }
        return true;
    });
    ASSERT_EQ(failed, 0);
    // Every process wrote the same text for the shared name, so any whole entry reads as it.
    EXPECT_EQ(text_of("Shared"), "\"/bin/Shared\" --autostart");
    for (int index = 0; index < kProcesses; ++index) {
        const std::string name = "Own" + std::to_string(index);
        EXPECT_EQ(text_of(name), "\"/bin/" + name + "\" --autostart");
        // Each own name ends with the off approval of its last round.
        EXPECT_NE(get(kApproved, name).value_or(reg::Value{}).data, kApprovedBytes) << name << " should have ended switched off";
    }
    // One file a name: no process made a second entry for the shared one, and no temporary is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(autostart()), fs::directory_iterator()), kProcesses + 1);
}

} // namespace
