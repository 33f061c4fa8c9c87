// The toast stand-in: the XML document's loading, the notifier's registration check and setting
// (read from the registry at every call), the notification centre with replacement and
// suppression, the activation-factory rule, and the program's toast job and permission query on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "platform/base/utf16.hpp"
#include "platform/desktop/icon_file.hpp"
#include "platform/windows/com/com.hpp"
#include "platform/windows/com/error_info.hpp"
#include "platform/windows/registry/registry.hpp"
#include "platform/windows/toast/notification_center.hpp"
#include "platform/windows/toast/toast.hpp"
#include "src/notifications/permission.hpp"
#include "src/notifications/registration_steps.hpp"
#include "src/notifications/toast.hpp"
#include "temp_home.hpp"

namespace {

namespace com = platform::com;
namespace reg = platform::registry;
using namespace quorvelane_desktop::notifications;

// The notifier's identity. Both registry keys below are built from it.
constexpr const char* kIdentity = "app.quorvelane.desktop";
// The key the notifier looks for: until a value exists under it, get_Setting answers not found.
const std::string kAppKey = std::string("Software\\Classes\\AppUserModelId\\") + kIdentity;
// An Enabled DWORD of 0 under this key turns the identity's toasts off.
const std::string kSettingsKey = std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\") + kIdentity;

// Each test gets its own temporary home named qd-toasts. The registry and the notification
// centre's store live under the data folder, so no test sees another's registrations or toasts.
class ToastStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        home_.data_home("");
        home_.runtime_dir("");
        // No desktop here: toasts go to the centre only.
        home_.unset("DBUS_SESSION_BUS_ADDRESS");
    }

    static void set_dword(const std::string& path, const char* name, std::uint32_t value) {
        // The bytes are written little-endian. For example, 0x01020304 becomes {0x04, 0x03, 0x02,
        // 0x01}, and 1 becomes {1, 0, 0, 0}.
        const std::uint8_t data[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
        // An ASSERT inside a helper returns only from the helper. The calling test goes on after
        // recording the failure.
        ASSERT_TRUE(reg::admin::set_value(reg::Root::CurrentUser, path, name, reg::ValueType::Dword, data));
    }
    static void register_identity() {
        // Writes only a display name under kAppKey. That is enough for get_Setting to stop
        // answering not found.
        ASSERT_TRUE(reg::admin::set_value(reg::Root::CurrentUser, kAppKey, "DisplayName", reg::ValueType::Sz, reg::utf16_value("Quorvelane")));
    }
    static void register_aumid() {
        // The launcher callback fulfils its report at once with no value and ignores its other two
        // arguments, so registration completes without starting anything.
        ASSERT_TRUE(register_activation(kIdentity, "Quorvelane", [](auto report, auto, auto) { report.set_value({}); }));
    }
    // Goes through activation_factory for the manager statics, then asks for a notifier with the
    // given identity. EXPECT is used because the helper returns a value.
    static com::ComPtr<com::IToastNotifier> notifier(std::u16string_view id = u"app.quorvelane.desktop") {
        com::ComPtr<com::IToastNotificationManagerStatics> manager;
        EXPECT_EQ(activation_factory(com::kToastNotificationManagerClass, com::IID_IToastNotificationManagerStatics, manager.put_void()), com::S_OK);
        com::ComPtr<com::IToastNotifier> made;
        EXPECT_EQ(manager->CreateToastNotifierWithId(com::HString(id), made.put()), com::S_OK);
        return made;
    }
    static com::HRESULT load(const std::u16string& xml) {
        auto document = com::ComPtr<com::IXmlDocument>::attach(com::create_xml_document());
        com::ComPtr<com::IXmlDocumentIO> io;
        EXPECT_EQ(document.as(com::IID_IXmlDocumentIO, io), com::S_OK);
        // Returns LoadXml's code unchanged, so tests compare results directly.
        return io->LoadXml(xml);
    }

    test_support::TempHome home_{"qd-toasts"};
    // Declared after home_ because members are initialised in declaration order: folder_ reads the
    // path of a home that already exists.
    const std::filesystem::path folder_ = home_.path();
};

// EXPECT_EXIT runs the block in a child process, which exits 0 only if two things hold. The raw
// RoGetActivationFactory must be refused with CO_E_NOTINITIALIZED, and activation_factory must
// then succeed with a non-null factory.
TEST_F(ToastStandIn, ActivationFactoriesNeedAnApartmentAndTheRuleJoinsOne) {
    // In a child process, so that no other test has lent the process an apartment yet.
    EXPECT_EXIT(
        {
            void* factory = nullptr;
            const bool refused = com::RoGetActivationFactory(com::kXmlDocumentClass, &com::IID_IActivationFactory, &factory) ==
                                 com::CO_E_NOTINITIALIZED;
            const bool joined = activation_factory(com::kXmlDocumentClass, com::IID_IActivationFactory, &factory) == com::S_OK;
            std::exit(refused && joined && factory != nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    void* factory = nullptr;
    // A class name with no registration is answered with REGDB_E_CLASSNOTREG.
    EXPECT_EQ(activation_factory(u"Windows.Unknown.Class", com::IID_IActivationFactory, &factory), com::REGDB_E_CLASSNOTREG);
}

TEST_F(ToastStandIn, LoadXmlRefusesWhatXmlForbidsWithItsReason) {
    // A document built by toast_xml, carrying an escaped ampersand and non-ASCII text, loads
    // cleanly.
    EXPECT_EQ(load(platform::utf16_from_utf8(toast_xml("c1", "a&amp;b", "대화 \xF0\x9F\x98\x80"))), com::S_OK);
    // Each refused document is paired with the start of the reason it must give: an unclosed
    // element, a control character, an empty document, a document type declaration, two root
    // elements, and an unpaired surrogate.
    const std::vector<std::pair<std::u16string, std::string>> refused = {
        {u"<toast><text>x</toast>", "Line 1, column"},
        {u"<toast>\u0001</toast>", "Line 1, column"},
        {u"", "Line 1"},
        {u"<!DOCTYPE toast [<!ENTITY e \"x\">]><toast>&e;</toast>", "A document type declaration is not allowed."},
        {u"<toast/><toast/>", "Line 1, column"},
        {std::u16string{u'<', u'a', u'>', char16_t(0xD800), u'<', u'/', u'a', u'>'}, "The document holds a character that is not valid UTF-16."},
    };
    for (const auto& [xml, reason] : refused) {
        EXPECT_EQ(load(xml), com::XML_E_INVALID_DOCUMENT) << platform::utf8_from_utf16_lossy(xml);
        // Every case fails with the same code, yet each expects a different text. So the text
        // comes from the error information the last LoadXml left behind, not from the code alone.
        const std::string text = com::windows_error_text(com::XML_E_INVALID_DOCUMENT);
        EXPECT_TRUE(text.starts_with(reason)) << text;
        // Whatever the reason, the message ends with the code in hex between parentheses.
        EXPECT_TRUE(text.ends_with(" (0xC00CE556)")) << text;
    }
}

TEST_F(ToastStandIn, AnUnregisteredIdentityAnswersNotFound) {
    auto made = notifier();
    com::NotificationSetting setting{};
    // The notifier was created before any registration, and creation did not fail. The missing
    // registration shows only when the setting is asked for.
    EXPECT_EQ(made->get_Setting(&setting), com::HRESULT_ERROR_NOT_FOUND);
    // Registration of the identity's key is what the notifier looks for.
    register_identity();
    // The same notifier now finds the key: registration is looked up at call time. With no Enabled
    // values anywhere, the setting is Enabled.
    EXPECT_EQ(made->get_Setting(&setting), com::S_OK);
    EXPECT_EQ(setting, com::NotificationSetting::Enabled);
}

TEST_F(ToastStandIn, TheSettingIsReadAtEveryCall) {
    register_identity();
    auto made = notifier();
    com::NotificationSetting setting{};
    // The identity's own switch off gives DisabledForApplication.
    set_dword(kSettingsKey, "Enabled", 0);
    ASSERT_EQ(made->get_Setting(&setting), com::S_OK);
    EXPECT_EQ(setting, com::NotificationSetting::DisabledForApplication);
    set_dword(kSettingsKey, "Enabled", 1);
    // The identity is on again, but the user-wide ToastEnabled is off, which gives
    // DisabledForUser.
    set_dword("Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications", "ToastEnabled", 0);
    ASSERT_EQ(made->get_Setting(&setting), com::S_OK);
    EXPECT_EQ(setting, com::NotificationSetting::DisabledForUser);
    // With both switches on, the setting is back to Enabled, read fresh from the registry.
    set_dword("Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications", "ToastEnabled", 1);
    ASSERT_EQ(made->get_Setting(&setting), com::S_OK);
    EXPECT_EQ(setting, com::NotificationSetting::Enabled);
}

TEST(PermissionMapping, ResultsOfTheSettingQuery) {
    using P = NotificationPermission;
    // Setting 0 with S_OK is granted. Any other value, including an unknown 99, is denied.
    EXPECT_EQ(permission_from_setting(com::S_OK, 0), P::Granted);
    for (int setting : {1, 2, 3, 4, 99}) EXPECT_EQ(permission_from_setting(com::S_OK, setting), P::Denied) << setting;
    // Leaves error information behind for the not-found code, which the next mapping must consume.
    com::fail_with(com::HRESULT_ERROR_NOT_FOUND, "unknown identity");
    // Not found counts as granted.
    EXPECT_EQ(permission_from_setting(com::HRESULT_ERROR_NOT_FOUND, 0), P::Granted);
    // Its error information was released: the next failure reads its own.
    EXPECT_EQ(permission_from_setting(com::E_ACCESSDENIED, 0).error(), "Access was denied. (0x80070005)");
    // Each permission is written as a JSON string in lower case.
    for (auto [value, text] : {std::pair{P::Granted, "granted"}, {P::Denied, "denied"}, {P::Default, "default"},
                               {P::Unsupported, "unsupported"}})
        EXPECT_EQ(write_notification_permission(value).dump(), std::string("\"") + text + "\"");
}

TEST_F(ToastStandIn, PermissionIsUnsupportedBeforeTheRegistrationThenFollowsTheSetting) {
    // Before register_activation has run, the query answers Unsupported and show_toast refuses
    // with its own message.
    EXPECT_EQ(query_notification_permission(), NotificationPermission::Unsupported);
    auto refused = show_toast(ToastJob{"c1", "t", "b"});
    EXPECT_EQ(refused.error(), "알림 등록이 끝나지 않았습니다.");
    register_aumid();
    EXPECT_EQ(query_notification_permission(), NotificationPermission::Granted);
    set_dword(kSettingsKey, "Enabled", 0);
    EXPECT_EQ(query_notification_permission(), NotificationPermission::Denied);
    // The identity's registration gone: the query's 0x80070490 counts as granted, a toast fails.
    ASSERT_TRUE(reg::admin::delete_key(reg::Root::CurrentUser, kAppKey));
    EXPECT_EQ(query_notification_permission(), NotificationPermission::Granted);
    // The toast itself surfaces the platform's not-found text together with its code.
    EXPECT_EQ(show_toast(ToastJob{"c1", "t", "b"}).error(), "The requested item was not found. (0x80070490)");
}

TEST_F(ToastStandIn, ToastsAreRecordedReplacedByTagAndGroupAndSuppressedWhileSwitchedOff) {
    register_aumid();
    // c1 is shown twice. The third call carries the same tag, and the group is chats for every
    // toast here.
    ASSERT_TRUE(show_toast(ToastJob{"c1", "Alice", "one"}));
    ASSERT_TRUE(show_toast(ToastJob{"c2", "Bob", "two"}));
    ASSERT_TRUE(show_toast(ToastJob{"c1", "Alice", "three & <four>"}));
    // With the identity switched off, show_toast still succeeds, but the toast is recorded as
    // suppressed.
    set_dword(kSettingsKey, "Enabled", 0);
    ASSERT_TRUE(show_toast(ToastJob{"c3", "Carol", "muted"}));
    auto toasts = platform::notification_center::list();
    ASSERT_TRUE(toasts) << toasts.error();
    // Three records, not four: the second c1 replaced the first.
    ASSERT_EQ(toasts->size(), 3u);
    // The replaced c1 is listed after c2, so a replacement is recorded anew at the end rather than
    // in the old one's place.
    const auto& c2 = (*toasts)[0];
    const auto& c1 = (*toasts)[1];
    const auto& c3 = (*toasts)[2];
    EXPECT_EQ(c2.tag, "c2");
    EXPECT_EQ(c1.tag, "c1");
    EXPECT_EQ(c1.group, "chats");
    EXPECT_EQ(c1.launch, "c1");
    EXPECT_EQ(c1.identity, kIdentity);
    // The title and body come back unescaped: "&" and "<" survive the round trip through the XML
    // document.
    EXPECT_EQ(c1.texts, (std::vector<std::string>{"Alice", "three & <four>"}));
    EXPECT_FALSE(c1.suppressed);
    EXPECT_TRUE(c3.suppressed);
    // The suppressed toast reports desktop id 0.
    EXPECT_EQ(c3.desktop_id, 0u);
}

TEST_F(ToastStandIn, AControlCharacterIsPassedOnAndRefusedByTheDocument) {
    register_aumid();
    // show_toast does not filter the control character. The XML document refuses it, and the
    // result ends with XML_E_INVALID_DOCUMENT's code.
    auto refused = show_toast(ToastJob{"c1", "a\x01z", "b"});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().ends_with("(0xC00CE556)")) << refused.error();
    // The refused toast left no record.
    EXPECT_TRUE(platform::notification_center::list()->empty());
}

TEST_F(ToastStandIn, AThousandToastsAtOnceAreAllRecorded) {
    register_aumid();
    std::vector<std::future<shell::Result<void>>> shown;
    // std::launch::async gives each call its own thread, so up to a thousand toasts reach the
    // centre concurrently.
    for (int i = 0; i < 1000; ++i)
        shown.push_back(std::async(std::launch::async, [i] { return show_toast(ToastJob{"c" + std::to_string(i), "t", "b"}); }));
    // get waits for each thread. Every toast must have succeeded.
    for (auto& result : shown) EXPECT_TRUE(result.get());
    auto toasts = platform::notification_center::list();
    ASSERT_TRUE(toasts) << toasts.error();
    std::set<std::string> tags;
    for (const auto& toast : *toasts) tags.insert(toast.tag);
    // A thousand distinct tags means no concurrent write was lost or merged.
    EXPECT_EQ(tags.size(), 1000u);
}

// The centre is the platform's own record: a damaged file is set aside (kept for inspection) and
// a new one started, so that toasts go on. Both a file that is not a database and one whose
// first pages are sound but whose table is garbage.
TEST_F(ToastStandIn, ADamagedCentreIsSetAsideAndTheToastIsShown) {
    register_aumid();
    // The centre's store lives at this path under the data folder.
    const auto folder = folder_ / "quorvelane-platform" / "notifications";
    std::filesystem::create_directories(folder);
    const auto store = folder / "toasts.db";
    // Lists the set-aside copies by their name prefix, skipping any -wal companion, so that only
    // main files are counted.
    auto aside_files = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().starts_with("toasts.db.damaged-") &&
                !entry.path().filename().string().ends_with("-wal"))
                found.push_back(entry.path());
        return found;
    };
    // Eight kilobytes of one repeated byte, with no database header.
    const std::string junk(8192, 'j');
    {
        std::ofstream out(store, std::ios::binary);
        out << junk;
    }
    ::testing::internal::CaptureStderr();
    // The first toast meets the damaged file and must still succeed.
    ASSERT_TRUE(show_toast(ToastJob{"c1", "Alice", "after the damage"}));
    const std::string said = ::testing::internal::GetCapturedStderr();
    auto aside = aside_files();
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream kept(aside[0], std::ios::binary);
    // The set-aside copy holds the original bytes unchanged: the file was moved aside, not
    // rewritten.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), junk);
    // Exactly one line on stderr, holding both the reason and the path of the set-aside file.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("file is not a database"), std::string::npos) << said;
    EXPECT_NE(said.find(aside[0].string()), std::string::npos) << said;
    auto toasts = platform::notification_center::list();
    ASSERT_TRUE(toasts) << toasts.error();
    // The new store starts empty: only the toast just shown is listed.
    ASSERT_EQ(toasts->size(), 1u);
    EXPECT_EQ((*toasts)[0].texts, (std::vector<std::string>{"Alice", "after the damage"}));

    // Garbage past a sound first page: found by the first read, set aside the same way. The
    // centre lets go of a store when the data folder changes, which writes it out whole.
    const auto second = folder_ / "second";
    // (The registry lives in the data folder too.)
    home_.set("XDG_DATA_HOME", second.string());
    // The registry lives under the new data folder too, so the identity must be registered again
    // there.
    register_aumid();
    ASSERT_TRUE(show_toast(ToastJob{"c2", "Bob", "two"}));
    // Moving to a third folder makes the centre let go of the second store.
    home_.set("XDG_DATA_HOME", (folder_ / "third").string());
    register_aumid();
    ASSERT_TRUE(show_toast(ToastJob{"c3", "Carol", "elsewhere"}));
    const auto second_store = second / "quorvelane-platform" / "notifications" / "toasts.db";
    // No -wal file remains, so the second store's contents were written out whole into toasts.db.
    ASSERT_FALSE(std::filesystem::exists(second_store.string() + "-wal"));
    const std::uintmax_t size = std::filesystem::file_size(second_store);
    // More than 4096 bytes means there is data past the first page to damage.
    ASSERT_GT(size, 4096u);
    {
        std::fstream out(second_store, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(4096);
        // Everything from offset 4096 to the end becomes 0xff, leaving the first 4096 bytes as
        // written.
        out << std::string(size - 4096, '\xff');
    }
    home_.set("XDG_DATA_HOME", second.string());
    ::testing::internal::CaptureStderr();
    // Listing the second store meets the damage on its first read, sets the store aside and
    // succeeds with an empty list.
    auto listed = platform::notification_center::list();
    const std::string said_again = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_TRUE(listed->empty());
    EXPECT_EQ(std::count(said_again.begin(), said_again.end(), '\n'), 1) << said_again;
    EXPECT_NE(said_again.find("toasts.db.damaged-"), std::string::npos) << said_again;

    // A store that is only busy or sound is never set aside.
    home_.set("XDG_DATA_HOME", folder_.string());
    ASSERT_TRUE(show_toast(ToastJob{"c4", "Dan", "four"}));
    // c1 and c4: the sound store was kept as it was.
    EXPECT_EQ(platform::notification_center::list()->size(), 2u);
    // Still only the one copy set aside earlier, so this sound store was not set aside.
    EXPECT_EQ(aside_files().size(), 1u);
}

// The icon a toast carries by its file: the theme's sizes near a notification's icon first, the
// data folders in their order, and no name that could reach outside the icon folders.
TEST_F(ToastStandIn, TheIconFileIsFoundInTheDataFolders) {
    const auto user = folder_ / "user";
    const auto system = folder_ / "system";
    home_.set("XDG_DATA_HOME", user.string());
    // The system list opens with a folder that does not exist and a relative entry before the real
    // system folder.
    home_.set("XDG_DATA_DIRS", (folder_ / "none").string().append(":relative:").append(system.string()));
    // The file content is never inspected. Only the path returned matters.
    auto put = [](const std::filesystem::path& file) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "png";
        return file.string();
    };
    const std::string name = "qd-icon-test";
    // Nothing is installed yet, so there is no icon.
    EXPECT_EQ(platform::app_icon_file(name), std::nullopt);
    const auto pixmap = put(system / "pixmaps" / (name + ".png"));
    // A file in pixmaps is found when no theme size exists.
    EXPECT_EQ(platform::app_icon_file(name), pixmap);
    const auto small = put(system / "icons/hicolor/16x16/apps" / (name + ".png"));
    // Any hicolor size is taken over pixmaps.
    EXPECT_EQ(platform::app_icon_file(name), small);
    const auto big = put(system / "icons/hicolor/256x256/apps" / (name + ".png"));
    // 256x256 is preferred over 16x16.
    EXPECT_EQ(platform::app_icon_file(name), big);
    const auto user_icon = put(user / "icons/hicolor/48x48/apps" / (name + ".png"));
    EXPECT_EQ(platform::app_icon_file(name), user_icon);
    const auto near = put(system / "icons/hicolor/64x64/apps" / (name + ".png"));
    // 64x64 is preferred over both, yet the user folder's 48x48 still wins because its folder
    // comes first.
    EXPECT_EQ(platform::app_icon_file(name), user_icon); // an earlier folder wins over a nearer size
    std::filesystem::remove(user_icon);
    // With the user icon removed, 64x64 is now preferred over 256x256 and 16x16 in the same
    // folder.
    EXPECT_EQ(platform::app_icon_file(name), near);
    // A file exists under a subfolder, so the refusal of "x/qd-icon-test" below is a rule rather
    // than a missing file.
    put(system / "icons/hicolor/64x64/apps/x" / (name + ".png"));
    // Empty names, dot names and names with a slash are all refused, whether or not a file exists
    // for them.
    for (const char* refused : {"", ".", "..", "x/qd-icon-test", "../apps/qd-icon-test"})
        EXPECT_EQ(platform::app_icon_file(refused), std::nullopt) << refused;
}

} // namespace
