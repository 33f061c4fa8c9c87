// Start at sign-in on the registry: the Run and approval values, whether it is on, switching it,
// the quoting of the command text and the one-time default.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/windows/registry/registry.hpp"
#include "src/main/autostart.hpp"
#include "temp_home.hpp"

namespace {

namespace reg = platform::registry;
using quorvelane_desktop::main::AutostartEntry;
namespace main_ = quorvelane_desktop::main;

// The error text of a result, or "" when it succeeded.
std::string error_of(const shell::Result<bool>& result) { return result ? std::string() : result.error(); }

// Each test runs in its own TempHome. SetUp points the data home, the config home and the machine
// folder variable at folders beneath it, so the registry files and autostart folder written by the
// code under test stay inside it.
class AutostartTest : public ::testing::Test {
protected:
    // The data and machine folders are made in advance but the config folder is not, so a test can
    // check that a refused write leaves no autostart folder.
    void SetUp() override {
        std::filesystem::create_directories(root_ / "data");
        std::filesystem::create_directories(root_ / "machine");
        home_.data_home("data");
        home_.config_home("config");
        home_.set("QUORVELANE_MACHINE_DIR", (root_ / "machine").string());
    }

    // Failures are recorded as non-fatal expectations, and a failed query returns an empty Binary
    // value, so the caller's own comparison then fails with both sides printed.
    static reg::Value value(reg::Root root, std::string_view key, std::string_view name) {
        auto opened = reg::Key::open(root, key, reg::KeyRead);
        EXPECT_TRUE(opened.has_value());
        auto read = opened->query_value(name);
        EXPECT_TRUE(read.has_value());
        return read.value_or(reg::Value{reg::ValueType::Binary, {}});
    }
    // Returns false when the key cannot be opened and when it opens without the value, and records
    // no failure, for tests that expect absence.
    static bool has_value(reg::Root root, std::string_view key, std::string_view name) {
        auto opened = reg::Key::open(root, key, reg::KeyRead);
        return opened && opened->query_value(name).has_value();
    }
    // Seeds state through the admin entry point, under either root, with any type and bytes. A
    // failed ASSERT here ends only this helper; the failure is still recorded and the test goes
    // on.
    static void admin_set(reg::Root root, std::string_view key, std::string_view name, reg::ValueType type,
                          std::vector<std::uint8_t> data) {
        ASSERT_TRUE(reg::admin::set_value(root, key, name, type, data).has_value());
    }

    // Declared before root_, since members are initialised in declaration order and root_ is read
    // from home_.
    test_support::TempHome home_{"qd-autostart"};
    const std::filesystem::path root_ = home_.path();
    // The path holds a space, so its command text must be quoted, while the one argument needs no
    // quotes.
    const AutostartEntry entry_{"Quorvelane", "/opt/Quorvelane Desktop/quorvelane-desktop", {"--autostart"}};
};

// The program path is always quoted; an argument is quoted only when it is empty or holds a space,
// tab or double quote. Inside quotes each double quote becomes \", and backslashes just before a
// quote or the closing quote are doubled; others stay single. For example a\"b gives "a\\\"b": the
// backslash becomes two and the quote after it becomes \".
TEST(CommandText, QuotesThePathAndOnlyArgumentsThatNeedIt) {
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    const Case cases[] = {
        {{"--autostart"}, R"("/opt/q d/app" --autostart)"},
        {{""}, R"("/opt/q d/app" "")"},
        {{"a b"}, R"("/opt/q d/app" "a b")"},
        {{"tab\there"}, "\"/opt/q d/app\" \"tab\there\""},
        {{R"(say "hi")"}, R"("/opt/q d/app" "say \"hi\"")"},
        {{R"(a\"b)"}, R"("/opt/q d/app" "a\\\"b")"},
        {{R"(dir with space\)"}, R"("/opt/q d/app" "dir with space\\")"},
        {{R"(plain\path)"}, R"("/opt/q d/app" plain\path)"},
        {{"x", "y z"}, R"("/opt/q d/app" x "y z")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(main_::command_text(AutostartEntry{"Quorvelane", "/opt/q d/app", c.arguments}), c.expected);
    }
}

// Starts from nothing: not enabled, and the approval key cannot even be opened. Switching on
// writes the Run value as Sz text holding the quoted command, an approval of twelve bytes whose
// last eight are zero, and a desktop entry named after the value.
TEST_F(AutostartTest, SwitchingOnWritesTheRunValueAndApprovesIt) {
    EXPECT_EQ(main_::autostart_enabled(entry_), false);
    EXPECT_FALSE(reg::Key::open(reg::Root::CurrentUser, main_::kApprovedKey, reg::KeyRead).has_value());
    EXPECT_EQ(main_::set_autostart(entry_, true), true);
    auto run = value(reg::Root::CurrentUser, main_::kRunKey, "Quorvelane");
    EXPECT_EQ(run.type, reg::ValueType::Sz);
    EXPECT_EQ(run.data, reg::utf16_value("\"/opt/Quorvelane Desktop/quorvelane-desktop\" --autostart"));
    // The approval key is the autostart folder, which the Run value made.
    auto approval = value(reg::Root::CurrentUser, main_::kApprovedKey, "Quorvelane");
    EXPECT_EQ(approval.data, (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "config" / "autostart" / "Quorvelane.desktop"));
    EXPECT_EQ(main_::set_autostart(entry_, true), true); // twice: the same values, still on
}

// A Run value exists but its approval has non-zero bytes among its last eight, so it reads as off;
// switching on must rewrite the approval too, not only the Run value, before it reads as on.
TEST_F(AutostartTest, SwitchingOnOverwritesAnApprovalThatDisabledIt) {
    admin_set(reg::Root::CurrentUser, main_::kRunKey, "Quorvelane", reg::ValueType::Sz, reg::utf16_value("\"/old\" --autostart"));
    admin_set(reg::Root::CurrentUser, main_::kApprovedKey, "Quorvelane", reg::ValueType::Binary,
              {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(main_::autostart_enabled(entry_), false);
    ASSERT_TRUE(main_::set_autostart(entry_, true).has_value());
    auto approval = value(reg::Root::CurrentUser, main_::kApprovedKey, "Quorvelane");
    EXPECT_EQ(approval.type, reg::ValueType::Binary);
    EXPECT_EQ(approval.data, (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(main_::autostart_enabled(entry_), true);
}

// Only the last eight bytes decide: any non-zero among them means off, and a value shorter than
// eight bytes, empty included, never means off. For {2, 0, ..., 0, 1} the last byte is 1, so off;
// for {3, 0, ..., 0} the leading 3 is ignored and the zero tail means on.
TEST_F(AutostartTest, ApprovalIsJudgedByItsLastEightBytesUnderEitherRoot) {
    struct Case {
        std::vector<std::uint8_t> approval;
        bool enabled;
    };
    const Case cases[] = {
        {{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},  // leading bytes are not looked at
        {{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
        {{0, 0, 0, 0, 0, 0, 0, 9}, false},             // exactly eight bytes
        {{9, 9, 9, 9, 9, 9, 9}, true},                 // shorter than eight: not disabled
        {{}, true},
    };
    // Per user an approval can be written only for a name that has a Run entry, so the Run value
    // comes first.
    admin_set(reg::Root::CurrentUser, main_::kRunKey, "Quorvelane", reg::ValueType::Sz, reg::utf16_value("\"x\""));
    // Per user the approval is the entry's switch; machine-wide it is a value as written.
    for (const auto root : {reg::Root::CurrentUser, reg::Root::LocalMachine}) {
        for (const auto& c : cases) {
            // The approval name differs from the Run value name only in case and still applies.
            // When the outer loop reaches LocalMachine, the per-user approval stays at the last
            // case, the empty value that reads as on, so each result there comes from the
            // machine-wide value alone.
            admin_set(root, main_::kApprovedKey, "quorvelane", reg::ValueType::Binary, c.approval);
            EXPECT_EQ(main_::autostart_enabled(entry_), c.enabled)
                << reg::root_name(root) << " " << c.approval.size();
        }
    }
}

// A per-user ExpandSz value naming another path still counts as on. The per-user approval then set
// is four bytes, which by the length rule cannot mean off, so the final false comes from the
// machine-wide approval.
TEST_F(AutostartTest, MachineWideApprovalDisabledWinsAndUserApprovalIsThenNotRead) {
    admin_set(reg::Root::CurrentUser, main_::kRunKey, "Quorvelane", reg::ValueType::ExpandSz,
              reg::utf16_value("\"/another/copy\" --autostart"));
    EXPECT_EQ(main_::autostart_enabled(entry_), true); // a value pointing to another copy counts
    admin_set(reg::Root::LocalMachine, main_::kApprovedKey, "Quorvelane", reg::ValueType::Binary,
              {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    admin_set(reg::Root::CurrentUser, main_::kApprovedKey, "Quorvelane", reg::ValueType::Dword, {0, 0, 0, 0});
    EXPECT_EQ(main_::autostart_enabled(entry_), false);
}

// With a machine-wide Run value present, switching the per-user entry off removes only the
// per-user value and still succeeds; the true it returns matches the machine value left in place,
// while the next test, with nothing left, gets false.
TEST_F(AutostartTest, SwitchingOffSkipsTheRefusedMachineDeletionAndTheMachineValueStillCounts) {
    admin_set(reg::Root::LocalMachine, main_::kRunKey, "Quorvelane", reg::ValueType::Sz, reg::utf16_value("\"m\""));
    ASSERT_TRUE(main_::set_autostart(entry_, true).has_value());
    EXPECT_EQ(main_::set_autostart(entry_, false), true);
    EXPECT_FALSE(has_value(reg::Root::CurrentUser, main_::kRunKey, "Quorvelane"));
    EXPECT_TRUE(has_value(reg::Root::LocalMachine, main_::kRunKey, "Quorvelane"));
}

// Switching off what exists nowhere is not an error: it succeeds, reporting false.
TEST_F(AutostartTest, SwitchingOffWithNothingAnywhereSucceedsFalse) {
    EXPECT_EQ(main_::set_autostart(entry_, false), false);
}

// A machine-wide Run value holding a number is not read as off; the query fails. Only the end of
// the message, the os error code in parentheses, is compared.
TEST_F(AutostartTest, AMachineWideRunValueThatIsNotTextIsAnError) {
    admin_set(reg::Root::LocalMachine, main_::kRunKey, "Quorvelane", reg::ValueType::Dword, {1, 0, 0, 0});
    auto enabled = main_::autostart_enabled(entry_);
    ASSERT_FALSE(enabled.has_value());
    EXPECT_TRUE(enabled.error().ends_with(" (os error -2147024883)")) << enabled.error();
}

// A file under the entry's name that is not a desktop entry turns the query into the
// damaged-registry error. Switching on still succeeds: a new entry takes the name and the old
// bytes are kept beside it with ".damaged" appended. Switching off then removes the entry but not
// the kept copy.
TEST_F(AutostartTest, ADamagedEntryIsAnErrorUntilSwitchingOnReplacesItAndKeepsItBeside) {
    const auto file = root_ / "config" / "autostart" / "Quorvelane.desktop";
    std::filesystem::create_directories(file.parent_path());
    { std::ofstream(file) << "not a desktop entry\n"; }
    const std::string damaged = "The registry file is damaged or of an unknown format. (os error -2147023887)";
    EXPECT_EQ(error_of(main_::autostart_enabled(entry_)), damaged);
    // Switching on replaces it, as a value of another type is replaced; the damaged file stays
    // beside it under a name that ends in no ".desktop".
    EXPECT_EQ(main_::set_autostart(entry_, true), true);
    EXPECT_EQ(value(reg::Root::CurrentUser, main_::kRunKey, "Quorvelane").data,
              reg::utf16_value("\"/opt/Quorvelane Desktop/quorvelane-desktop\" --autostart"));
    std::ifstream in(file.string() + ".damaged");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "not a desktop entry\n");
    // False: with the per-user entry removed, nothing is left on.
    EXPECT_EQ(main_::set_autostart(entry_, false), false);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::exists(file.string() + ".damaged"));
}

// Each refused path gives kUnwritablePath followed by the path, and the Run value already there
// keeps its old text. The second loop shows that backslashes, shell characters, non-ASCII letters
// and a trailing backslash are written as they stand.
TEST_F(AutostartTest, APathNoEntryCanStartExactlyIsRefusedAndNothingIsWritten) {
    const std::string expected_prefix(main_::kUnwritablePath);
    struct Case {
        std::string what;
        AutostartEntry entry;
    };
    const std::vector<Case> cases = {
        {"a double quote", {"Quorvelane", "/opt/q\"uote/quorvelane-desktop", {"--autostart"}}},
        {"a percent sign", {"Quorvelane", "/opt/100% sure/quorvelane-desktop", {"--autostart"}}},
        {"bytes that are not UTF-8", {"Quorvelane", "/opt/q\xEF\xBF\xBD/quorvelane-desktop", {"--autostart"}, false}},
    };
    // An entry that was there stays as it was.
    admin_set(reg::Root::CurrentUser, main_::kRunKey, "Quorvelane", reg::ValueType::Sz, reg::utf16_value("\"/old\" --autostart"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_of(main_::set_autostart(c.entry, true)), expected_prefix + c.entry.path);
        EXPECT_EQ(value(reg::Root::CurrentUser, main_::kRunKey, "Quorvelane").data, reg::utf16_value("\"/old\" --autostart"));
    }
    // Paths that only look unusual are written.
    for (const std::string path : {"/opt/q d/\xED\x95\x9C/app", "/opt/back\\slash/app", "/opt/$HOME `x`/app",
                                   "/opt/app\\"}) {
        SCOPED_TRACE(path);
        // Unlike an argument, the program path goes between quotes unchanged: a path ending in a
        // backslash keeps one backslash before the closing quote, where the argument "dir with
        // space\" in the quoting test got two.
        EXPECT_EQ(main_::set_autostart(AutostartEntry{"Quorvelane", path, {"--autostart"}}, true), true);
        EXPECT_EQ(value(reg::Root::CurrentUser, main_::kRunKey, "Quorvelane").data,
                  reg::utf16_value("\"" + path + "\" --autostart"));
    }
}

// Writing an unrelated value makes the per-user registry file exist; it is then overwritten with
// text that is no registry. Query and switch both fail, the file keeps its garbage and no
// autostart folder is made.
TEST_F(AutostartTest, ADamagedRegistryIsAnErrorAndIsNotOverwritten) {
    admin_set(reg::Root::CurrentUser, "Software\\Quorvelane", "Theme", reg::ValueType::Sz, reg::utf16_value("dark"));
    auto file = root_ / "data" / "quorvelane-platform" / "registry" / "HKEY_CURRENT_USER.reg";
    ASSERT_TRUE(std::filesystem::exists(file));
    { std::ofstream(file, std::ios::trunc) << "garbage"; }
    // Old values may wait in it to be moved, so the keys that the folder holds refuse as well.
    EXPECT_FALSE(main_::autostart_enabled(entry_).has_value());
    EXPECT_FALSE(main_::set_autostart(entry_, true).has_value());
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "garbage");
    EXPECT_FALSE(std::filesystem::exists(root_ / "config" / "autostart"));
}

// The autostart folder is made read and search only for its owner, so creating an entry in it
// fails with the access-denied text. EXPECT_EQ does not end the test, so the mode is restored even
// when the text differs.
TEST_F(AutostartTest, AFolderThatCannotBeWrittenGivesTheAccessDeniedText) {
    if (::geteuid() == 0) GTEST_SKIP() << "file modes do not bind root; the end-to-end test uses a read-only mount";
    std::filesystem::create_directories(root_ / "config" / "autostart");
    std::filesystem::permissions(root_ / "config" / "autostart", std::filesystem::perms::owner_read |
                                                                    std::filesystem::perms::owner_exec);
    EXPECT_EQ(error_of(main_::set_autostart(entry_, true)), "Access was denied. (os error -2147024891)");
    std::filesystem::permissions(root_ / "config" / "autostart", std::filesystem::perms::owner_all);
}

// The one-time default.
class AutostartDefaultTest : public AutostartTest {
protected:
    // Calls the default with the given home address, the fixed production origin, folder_, and a
    // switch that counts its calls and returns result_. folder_ is a Result so a test can make
    // finding the folder fail too.
    void apply(std::string_view home) {
        auto url = *platform::Url::parse(home);
        main_::apply_autostart_default(url, platform::Url::parse("https://app.quorvelane.example")->origin(), folder_, [this] {
            ++switched_;
            return result_;
        });
    }
    std::string folder() const { return *folder_; }
    shell::Result<std::string> folder_ = std::string();
    shell::Result<bool> result_ = true;
    int switched_ = 0;
};

// Each address differs from the production origin in host, port or scheme; for each one the switch
// is never called and not even the folder is made.
TEST_F(AutostartDefaultTest, OffTheProductionOriginNothingIsTouched) {
    folder_ = (root_ / "roaming" / "app.quorvelane.desktop").string();
    for (auto home : {"http://localhost:3000/", "https://app.quorvelane.example:8443/", "http://app.quorvelane.example/"}) {
        apply(home);
        EXPECT_EQ(switched_, 0) << home;
        EXPECT_FALSE(std::filesystem::exists(root_ / "roaming")) << home;
    }
}

// The first start on the production origin switches once and leaves an empty marker file in a
// folder made for it. The second start, on another path of the same origin, finds the marker and
// does not switch.
TEST_F(AutostartDefaultTest, FirstStartSwitchesOnAndLeavesAnEmptyMarkerThenNeverAgain) {
    folder_ = (root_ / "roaming" / "app.quorvelane.desktop").string();
    apply("https://app.quorvelane.example/any/path");
    EXPECT_EQ(switched_, 1);
    auto marker = std::filesystem::path(folder()) / "autostart-default-applied";
    ASSERT_TRUE(std::filesystem::is_regular_file(marker));
    EXPECT_EQ(std::filesystem::file_size(marker), 0u);
    apply("https://app.quorvelane.example/");
    EXPECT_EQ(switched_, 1);
}

// Only the marker's existence is checked: a folder of that name stops the switch as a file would.
TEST_F(AutostartDefaultTest, AFolderInPlaceOfTheMarkerCountsAsTheMarker) {
    folder_ = (root_ / "roaming" / "app.quorvelane.desktop").string();
    std::filesystem::create_directories(std::filesystem::path(folder()) / "autostart-default-applied");
    apply("https://app.quorvelane.example/");
    EXPECT_EQ(switched_, 0);
}

// The failed switch writes one line to standard error, a fixed prefix then the error text, and
// leaves no marker, so the next start switches again and the count reaches 2.
TEST_F(AutostartDefaultTest, AFailedSwitchLeavesNoMarkerSoTheNextStartTriesAgain) {
    folder_ = (root_ / "roaming" / "app.quorvelane.desktop").string();
    result_ = shell::fail("Access denied. (os error -2147024891)");
    ::testing::internal::CaptureStderr();
    apply("https://app.quorvelane.example/");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "자동 시작을 켜지 못했다: Access denied. (os error -2147024891)\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder()) / "autostart-default-applied"));
    result_ = true;
    apply("https://app.quorvelane.example/");
    EXPECT_EQ(switched_, 2);
}

// A plain file stands where a parent folder of the marker must be, so the folder cannot be made;
// this is reported under its own prefix and the switch is not called. Then folder_ itself holds an
// error, printed after the same prefix.
TEST_F(AutostartDefaultTest, AFolderThatCannotBeMadeOrFoundIsReported) {
    std::ofstream(root_ / "blocker") << "a file where a folder should be";
    folder_ = (root_ / "blocker" / "app.quorvelane.desktop").string();
    ::testing::internal::CaptureStderr();
    apply("https://app.quorvelane.example/");
    auto line = ::testing::internal::GetCapturedStderr();
    // Only the prefix is compared, since the rest is the file system's own error text.
    EXPECT_TRUE(line.starts_with("자동 시작 기본값을 확인하지 못했다: ")) << line;
    EXPECT_EQ(switched_, 0);

    folder_ = shell::fail("the home folder cannot be determined");
    ::testing::internal::CaptureStderr();
    apply("https://app.quorvelane.example/");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "자동 시작 기본값을 확인하지 못했다: the home folder cannot be determined\n");
}

} // namespace
