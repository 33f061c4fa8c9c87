// The toast stand-in: the XML document's loading, the notifier's registration check and setting
// (read from the registry at every call), the notification centre with replacement and
// suppression, the activation-factory rule, and the program's toast job and permission query on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "platform/windows/com/com.hpp"
#include "platform/windows/com/error_info.hpp"
#include "platform/windows/toast/notification_center.hpp"
#include "platform/windows/registry/registry.hpp"
#include "platform/windows/toast/toast.hpp"
#include "platform/base/utf16.hpp"
#include "src/notifications/permission.hpp"
#include "src/notifications/registration_steps.hpp"
#include "src/notifications/toast.hpp"

namespace {

namespace com = platform::com;
namespace reg = platform::registry;
using namespace quorvelane_desktop::notifications;

constexpr const char* kIdentity = "app.quorvelane.desktop";
const std::string kAppKey = std::string("Software\\Classes\\AppUserModelId\\") + kIdentity;
const std::string kSettingsKey = std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\") + kIdentity;

class ToastStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("qd-toasts-" + std::to_string(::getpid()) + "-" +
                                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
        // No desktop here: toasts go to the centre only.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    static void set_dword(const std::string& path, const char* name, std::uint32_t value) {
        const std::uint8_t data[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
        ASSERT_TRUE(reg::admin::set_value(reg::Root::CurrentUser, path, name, reg::ValueType::Dword, data));
    }
    static void register_identity() {
        ASSERT_TRUE(reg::admin::set_value(reg::Root::CurrentUser, kAppKey, "DisplayName", reg::ValueType::Sz, reg::utf16_value("Quorvelane")));
    }
    static void register_aumid() {
        ASSERT_TRUE(register_activation(kIdentity, "Quorvelane", [](auto report, auto, auto) { report.set_value({}); }));
    }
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
        return io->LoadXml(xml);
    }

    std::filesystem::path folder_;
};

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
    EXPECT_EQ(activation_factory(u"Windows.Unknown.Class", com::IID_IActivationFactory, &factory), com::REGDB_E_CLASSNOTREG);
}

TEST_F(ToastStandIn, LoadXmlRefusesWhatXmlForbidsWithItsReason) {
    EXPECT_EQ(load(platform::utf16_from_utf8(toast_xml("c1", "a&amp;b", "대화 \xF0\x9F\x98\x80"))), com::S_OK);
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
        const std::string text = com::windows_error_text(com::XML_E_INVALID_DOCUMENT);
        EXPECT_TRUE(text.starts_with(reason)) << text;
        EXPECT_TRUE(text.ends_with(" (0xC00CE556)")) << text;
    }
}

TEST_F(ToastStandIn, AnUnregisteredIdentityAnswersNotFound) {
    auto made = notifier();
    com::NotificationSetting setting{};
    EXPECT_EQ(made->get_Setting(&setting), com::HRESULT_ERROR_NOT_FOUND);
    // Registration of the identity's key is what the notifier looks for.
    register_identity();
    EXPECT_EQ(made->get_Setting(&setting), com::S_OK);
    EXPECT_EQ(setting, com::NotificationSetting::Enabled);
}

TEST_F(ToastStandIn, TheSettingIsReadAtEveryCall) {
    register_identity();
    auto made = notifier();
    com::NotificationSetting setting{};
    set_dword(kSettingsKey, "Enabled", 0);
    ASSERT_EQ(made->get_Setting(&setting), com::S_OK);
    EXPECT_EQ(setting, com::NotificationSetting::DisabledForApplication);
    set_dword(kSettingsKey, "Enabled", 1);
    set_dword("Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications", "ToastEnabled", 0);
    ASSERT_EQ(made->get_Setting(&setting), com::S_OK);
    EXPECT_EQ(setting, com::NotificationSetting::DisabledForUser);
    set_dword("Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications", "ToastEnabled", 1);
    ASSERT_EQ(made->get_Setting(&setting), com::S_OK);
    EXPECT_EQ(setting, com::NotificationSetting::Enabled);
}

TEST(PermissionMapping, ResultsOfTheSettingQuery) {
    using P = NotificationPermission;
    EXPECT_EQ(permission_from_setting(com::S_OK, 0), P::Granted);
    for (int setting : {1, 2, 3, 4, 99}) EXPECT_EQ(permission_from_setting(com::S_OK, setting), P::Denied) << setting;
    com::fail_with(com::HRESULT_ERROR_NOT_FOUND, "unknown identity");
    EXPECT_EQ(permission_from_setting(com::HRESULT_ERROR_NOT_FOUND, 0), P::Granted);
    // Its error information was released: the next failure reads its own.
    EXPECT_EQ(permission_from_setting(com::E_ACCESSDENIED, 0).error(), "Access was denied. (0x80070005)");
    for (auto [value, text] : {std::pair{P::Granted, "granted"}, {P::Denied, "denied"}, {P::Default, "default"},
                               {P::Unsupported, "unsupported"}})
        EXPECT_EQ(write_notification_permission(value).dump(), std::string("\"") + text + "\"");
}

TEST_F(ToastStandIn, PermissionIsUnsupportedBeforeTheRegistrationThenFollowsTheSetting) {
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
    EXPECT_EQ(show_toast(ToastJob{"c1", "t", "b"}).error(), "The requested item was not found. (0x80070490)");
}

TEST_F(ToastStandIn, ToastsAreRecordedReplacedByTagAndGroupAndSuppressedWhileSwitchedOff) {
    register_aumid();
    ASSERT_TRUE(show_toast(ToastJob{"c1", "Alice", "one"}));
    ASSERT_TRUE(show_toast(ToastJob{"c2", "Bob", "two"}));
    ASSERT_TRUE(show_toast(ToastJob{"c1", "Alice", "three & <four>"}));
    set_dword(kSettingsKey, "Enabled", 0);
    ASSERT_TRUE(show_toast(ToastJob{"c3", "Carol", "muted"}));
    auto toasts = platform::notification_center::list();
    ASSERT_TRUE(toasts) << toasts.error();
    ASSERT_EQ(toasts->size(), 3u);
    const auto& c2 = (*toasts)[0];
    const auto& c1 = (*toasts)[1];
    const auto& c3 = (*toasts)[2];
    EXPECT_EQ(c2.tag, "c2");
    EXPECT_EQ(c1.tag, "c1");
    EXPECT_EQ(c1.group, "chats");
    EXPECT_EQ(c1.launch, "c1");
    EXPECT_EQ(c1.identity, kIdentity);
    EXPECT_EQ(c1.texts, (std::vector<std::string>{"Alice", "three & <four>"}));
    EXPECT_FALSE(c1.suppressed);
    EXPECT_TRUE(c3.suppressed);
    EXPECT_EQ(c3.desktop_id, 0u);
}

TEST_F(ToastStandIn, AControlCharacterIsPassedOnAndRefusedByTheDocument) {
    register_aumid();
    auto refused = show_toast(ToastJob{"c1", "a\x01z", "b"});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().ends_with("(0xC00CE556)")) << refused.error();
    EXPECT_TRUE(platform::notification_center::list()->empty());
}

TEST_F(ToastStandIn, AThousandToastsAtOnceAreAllRecorded) {
    register_aumid();
    std::vector<std::future<shell::Result<void>>> shown;
    for (int i = 0; i < 1000; ++i)
        shown.push_back(std::async(std::launch::async, [i] { return show_toast(ToastJob{"c" + std::to_string(i), "t", "b"}); }));
    for (auto& result : shown) EXPECT_TRUE(result.get());
    auto toasts = platform::notification_center::list();
    ASSERT_TRUE(toasts) << toasts.error();
    std::set<std::string> tags;
    for (const auto& toast : *toasts) tags.insert(toast.tag);
    EXPECT_EQ(tags.size(), 1000u);
}

} // namespace
