// The activation registration: the class identifier from the application identifier, the
// registry values and their order, the identity slot, and the registration's failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/windows/app_identity.hpp"
#include "platform/windows/registry/registry.hpp"
#include "src/notifications/registration.hpp"
#include "src/notifications/registration_steps.hpp"
#include "temp_home.hpp"

namespace {

namespace com = platform::com;
namespace reg = platform::registry;
using namespace quorvelane_desktop::notifications;

// Each test gets a data folder of its own for the registry.
class Registration : public ::testing::Test {
protected:
    // Giving data_home an empty name points the data folder at the temporary home itself, the
    // folder that folder_ names, so the registry file of each test lands in a folder no other test
    // uses.
    void SetUp() override {
        home_.data_home("");
    }

    // Reads a value of the current user's root through a key opened for reading only. A missing
    // key or value gives nullopt, so a comparison with the expected text fails instead of
    // throwing. A stored type other than Sz is reported as a failed expectation.
    static std::optional<std::string> value(const std::string& path, const std::string& name) {
        auto key = reg::Key::open(reg::Root::CurrentUser, path, reg::KeyRead);
        if (!key) return std::nullopt;
        auto stored = key->query_value(name);
        if (!stored) return std::nullopt;
        EXPECT_EQ(stored->type, reg::ValueType::Sz);
        return *reg::utf8_from_value(stored->data);
    }

    // Declared before folder_ because members are initialised in declaration order, so folder_ is
    // taken from a TempHome that already exists.
    test_support::TempHome home_{"qd-registration"};
    const std::filesystem::path folder_ = home_.path();
};

TEST(ClassIdentifier, DigestBytesStandInOrderWithNoBitChanged) {
    std::array<std::uint8_t, 32> digest{};
    // Bytes 0 to 15 become 00, 11, 22 … FF (i * 0x11). The text form reads them in order. The
    // in-memory form stores its first three fields little-endian, which is why memory begins 33 22
    // 11 00 and then 55 44, 77 66.
    for (int i = 0; i < 16; ++i) digest[i] = std::uint8_t(i * 0x11);
    for (int i = 16; i < 32; ++i) digest[i] = 0xEE; // ignored
    const com::CLSID clsid = clsid_from_digest(digest);
    EXPECT_EQ(com::guid_text(clsid), "00112233-4455-6677-8899-AABBCCDDEEFF");
    const auto memory = com::guid_bytes(clsid);
    const std::array<std::uint8_t, 16> expected{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(memory, expected);
    // Version and variant positions keep what the digest had.
    digest[6] = 0xFF;
    digest[8] = 0x00;
    // With byte 6 at FF and byte 8 at 00, the text reads FF77 and 0099: the version and variant
    // positions pass through exactly as the digest gave them.
    EXPECT_EQ(com::guid_text(clsid_from_digest(digest)), "00112233-4455-FF77-0099-AABBCCDDEEFF");
}

TEST(ClassIdentifier, ComesFromTheIdentifierAloneAndLetterCaseChangesEverything) {
    // SHA-256 of "app.quorvelane.desktop:notification-activation-v1" (sha256sum), bytes 0 to 15.
    EXPECT_EQ(com::guid_text(activator_clsid("app.quorvelane.desktop")), "D744EBB4-B9B2-25E0-86EA-53AD08A410BE");
    // The same identifier gives the same CLSID on every call, so the registered class does not
    // change between runs.
    EXPECT_EQ(activator_clsid("app.quorvelane.desktop"), activator_clsid("app.quorvelane.desktop"));
    const std::string upper = com::guid_text(activator_clsid("App.quorvelane.desktop"));
    const std::string lower = com::guid_text(activator_clsid("app.quorvelane.desktop"));
    int same = 0;
    // Counts the positions where the two texts agree, hyphens excluded. Among 32 hex digits,
    // chance alone agrees at about 2, so fewer than 8 shows that one changed letter altered the
    // whole digest.
    for (std::size_t i = 0; i < upper.size(); ++i) same += upper[i] == lower[i] && upper[i] != '-';
    EXPECT_LT(same, 8); // unrelated, not a neighbour
}

TEST(RegistryRows, ThreeValuesInOrder) {
    const auto clsid = *com::parse_guid("00112233-4455-6677-8899-AABBCCDDEEFF");
    // The executable path holds a space, so the LocalServer32 command must quote it before the
    // -Embedding switch.
    const auto rows = activation_registry_rows("app.quorvelane.desktop", clsid, "/opt/Quorvelane/quorvelane desktop", "Quorvelane");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].key_path, "Software\\Classes\\CLSID\\{00112233-4455-6677-8899-AABBCCDDEEFF}\\LocalServer32");
    EXPECT_EQ(rows[0].value_name, "");
    EXPECT_EQ(rows[0].data, "\"/opt/Quorvelane/quorvelane desktop\" -Embedding");
    EXPECT_EQ(rows[1].key_path, "Software\\Classes\\AppUserModelId\\app.quorvelane.desktop");
    EXPECT_EQ(rows[1].value_name, "CustomActivator");
    EXPECT_EQ(rows[1].data, "{00112233-4455-6677-8899-AABBCCDDEEFF}");
    // Rows 1 and 2 share the AppUserModelId key and differ only in their value name.
    EXPECT_EQ(rows[2].key_path, rows[1].key_path);
    EXPECT_EQ(rows[2].value_name, "DisplayName");
    EXPECT_EQ(rows[2].data, "Quorvelane");
}

TEST(RegistryRows, AFailingWriteStopsTheLaterRows) {
    const auto rows = activation_registry_rows("id", com::CLSID{}, "/x", "X");
    // For each index in turn, the writer refuses the row at that index. The result carries that
    // row's error, and only the rows before it were written, so nothing after a refusal is
    // attempted.
    for (std::size_t failing = 0; failing < rows.size(); ++failing) {
        std::vector<std::string> written;
        auto result = write_registry_rows(rows, [&](std::string_view key, std::string_view name, std::string_view) {
            // written.size() equals failing exactly when the row at that index reaches the writer.
            if (written.size() == failing) return shell::Result<void>(shell::fail("refused " + std::string(name)));
            written.push_back(std::string(key) + "|" + std::string(name));
            return shell::Result<void>();
        });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "refused " + rows[failing].value_name);
        EXPECT_EQ(written.size(), failing);
    }
}

TEST_F(Registration, WriteRegistryStringCreatesTheKeyAndOverwrites) {
    // The second write goes to the same key and the same empty value name, so it replaces the
    // first. The non-ASCII text must read back unchanged.
    ASSERT_TRUE(write_registry_string("Software\\A\\B", "", "first"));
    ASSERT_TRUE(write_registry_string("Software\\A\\B", "", "second 대화"));
    EXPECT_EQ(value("Software\\A\\B", ""), "second 대화");
}

TEST_F(Registration, WriteRegistryStringFailsWithTheWindowsErrorText) {
    // The data folder is a file: the root cannot be written.
    std::filesystem::create_directories(folder_ / "quorvelane-platform");
    { std::ofstream(folder_ / "quorvelane-platform" / "registry") << "x"; }
    auto result = write_registry_string("Software\\A", "v", "x");
    ASSERT_FALSE(result);
    // The key cannot be created (status 1013), wrapped as HRESULT_FROM_WIN32 with its message.
    EXPECT_EQ(result.error(), "The registry file could not be written. (0x800703F5)");
}

// The first register_activation call in the process fills the slot and it keeps that value
// afterwards, so this pending message holds only while no earlier test has registered.
TEST_F(Registration, RegisteredAumidIsPendingUntilTheRegistrationBegins) {
    auto before = registered_aumid();
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "알림 등록이 끝나지 않았습니다.");
}

TEST_F(Registration, ARefusedIdentityStillFillsTheSlotAndWritesNothing) {
    bool started = false;
    // An identifier with a space is refused with E_INVALIDARG's text before any row is written or
    // the server is started, yet the slot still takes that identifier.
    auto result = register_activation("bad identity", "Quorvelane",
                                      [&](std::promise<shell::Result<void>>, std::string, com::CLSID) { started = true; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "A parameter given was not valid. (0x80070057)");
    EXPECT_EQ(registered_aumid(), "bad identity");
    EXPECT_FALSE(started);
    // Not even Software\Classes exists: the refusal came before the first registry row.
    EXPECT_FALSE(reg::Key::open(reg::Root::CurrentUser, "Software\\Classes", reg::KeyRead));
    // The slot keeps its first value.
    register_activation("other", "X", [](auto report, auto, auto) { report.set_value({}); });
    // The second call's own result is ignored here. Only the slot matters, and it still holds the
    // first identifier.
    EXPECT_EQ(registered_aumid(), "bad identity");
}

TEST_F(Registration, WritesTheValuesThenWaitsForTheServerReport) {
    com::CLSID seen{};
    auto result = register_activation("app.quorvelane.desktop", "Quorvelane",
                                      [&](std::promise<shell::Result<void>> report, std::string identifier, com::CLSID clsid) {
                                          EXPECT_EQ(identifier, "app.quorvelane.desktop");
                                          seen = clsid;
                                          // The report is set from a detached thread, so
                                          // register_activation has to wait on the future. It
                                          // cannot expect the value to be there when the starter
                                          // returns.
                                          std::thread([report = std::move(report)]() mutable { report.set_value({}); }).detach();
                                      });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(seen, activator_clsid("app.quorvelane.desktop"));
    const std::string braced = "{" + com::guid_text(seen) + "}";
    // The LocalServer32 command must name the running executable, with its links resolved through
    // /proc/self/exe.
    const std::string exe = std::filesystem::canonical("/proc/self/exe").string();
    EXPECT_EQ(value("Software\\Classes\\CLSID\\" + braced + "\\LocalServer32", ""), "\"" + exe + "\" -Embedding");
    EXPECT_EQ(value("Software\\Classes\\AppUserModelId\\app.quorvelane.desktop", "CustomActivator"), braced);
    EXPECT_EQ(value("Software\\Classes\\AppUserModelId\\app.quorvelane.desktop", "DisplayName"), "Quorvelane");
    // Registration also gives the process its own AppUserModelID, in UTF-16.
    EXPECT_EQ(platform::current_process_app_user_model_id(), u"app.quorvelane.desktop");
}

TEST_F(Registration, TheServersFailureOrSilenceIsTheResult) {
    auto failed = register_activation("id.one", "X", [](auto report, auto, auto) { report.set_value(shell::fail("no class (0x80004005)")); });
    EXPECT_EQ(failed.error(), "no class (0x80004005)");
    // A thread that ends without a report.
    auto silent = register_activation("id.one", "X", [](std::promise<shell::Result<void>> report, auto, auto) {
        // The promise is destroyed without a value, which leaves its future with a broken-promise
        // error. register_activation turns that into the message checked below instead of
        // succeeding or hanging.
        std::thread([report = std::move(report)] {}).detach();
    });
    EXPECT_EQ(silent.error(), "알림 클릭 등록 시간이 지났습니다.");
}

} // namespace
