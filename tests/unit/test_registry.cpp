// The registry: keys and typed values in one file per root, shared by processes. Each test has a
// user data folder and a machine folder of its own, so roots start empty and tests never meet.
#include "platform/base/process.hpp"
#include "platform/windows/registry/registry.hpp"
#include "registry_support.hpp"
#include "temp_home.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::read_file_if_present;
namespace reg = platform::registry;
using reg::Key;
using reg::Root;
using reg::Status;
using reg::ValueType;
using Bytes = std::vector<std::uint8_t>;
using registry_support::reseal;
using registry_support::run_children;

// The raw bytes of the text with no terminating NUL, used as binary data.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
// Little-endian encoding, low byte first, the order the file uses: dword(3) gives 03 00 00 00,
// written in the file as 03000000.
Bytes dword(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 24)};
}

// Replaces the whole file with the given content, in binary mode so no line ending is translated.
// It plants good or damaged root files directly.
void write_file(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << path;
}

// The text of a status, so that a failed check names it.
std::string name_of(Status status) { return "status " + std::to_string(static_cast<int>(status)); }

// Turns any result into "success" or its status text. Comparing two strings makes a failed check
// print both the expected and the actual outcome.
template <typename T>
std::string outcome(const std::expected<T, Status>& result) {
    return result ? std::string("success") : name_of(result.error());
}

// Checks that name the call and the status on failure; more may be streamed after them.
#define EXPECT_STATUS(expr, status) EXPECT_EQ(outcome(expr), name_of(status)) << #expr << ": "
#define EXPECT_OK(expr) EXPECT_EQ(outcome(expr), "success") << #expr << ": "

class RegistryTest : public ::testing::Test {
protected:
    // The user root follows the data home and the machine root follows QUORVELANE_MACHINE_DIR.
    // Pointing both into this test's temporary home gives every test empty roots.
    void SetUp() override {
        home_.data_home("data");
        home_.set("QUORVELANE_MACHINE_DIR", base_ + "/machine");
    }

    // The file locations the registry uses for each root. The tests read, damage or replace these
    // files directly.
    std::string user_folder() const { return base_ + "/data/quorvelane-platform/registry"; }
    std::string user_file() const { return user_folder() + "/HKEY_CURRENT_USER.reg"; }
    std::string machine_file() const { return base_ + "/machine/registry/HKEY_LOCAL_MACHINE.reg"; }

    // Sets a value through a key opened for writing.
    static void put(Root root, std::string_view path, std::string_view name, ValueType type, const Bytes& data) {
        // Uses create rather than open, so the key and any missing parents are made first. An
        // ASSERT failure here returns from this helper only: the test is marked failed and goes
        // on.
        auto key = Key::create(root, path, reg::KeyReadWrite);
        ASSERT_TRUE(key.has_value()) << name_of(key.error());
        const auto done = key->set_value(name, type, data);
        ASSERT_TRUE(done.has_value()) << name_of(done.error());
    }

    // Opens a fresh key on every call, so the result reflects the file as it is now, not what an
    // earlier handle saw. A failed open passes its status through as the result.
    static std::expected<reg::Value, Status> get(Root root, std::string_view path, std::string_view name) {
        auto key = Key::open(root, path, reg::KeyRead);
        if (!key) return std::unexpected(key.error());
        return key->query_value(name);
    }

    // Declared before base_, which is initialised from it.
    test_support::TempHome home_{"qd-registry"};
    const std::string base_ = home_.path().string();
};

// ---------------------------------------------------------------------------------------------
// Where the roots live

TEST_F(RegistryTest, EachRootHasItsFileInItsFolderReadAnewOnEveryCall) {
    put(Root::CurrentUser, "Software\\Quorvelane", "Theme", ValueType::Sz, reg::utf16_value("dark"));
    ASSERT_TRUE(reg::admin::set_value(Root::LocalMachine, "Software\\Quorvelane", "Channel", ValueType::Sz,
                                      reg::utf16_value("stable")));

    const auto user = read_file_if_present(user_file());
    const auto machine = read_file_if_present(machine_file());
    ASSERT_TRUE(user.has_value());
    ASSERT_TRUE(machine.has_value());
    // Each root file begins with the format header, version 1.
    EXPECT_TRUE(user->starts_with("quorvelane-registry 1\n")) << *user;
    EXPECT_TRUE(machine->starts_with("quorvelane-registry 1\n")) << *machine;
    EXPECT_NE(user->find("\"Theme\""), std::string::npos) << *user;
    // The machine's value name appears nowhere in the user's file.
    EXPECT_EQ(user->find("Channel"), std::string::npos) << "the roots share a file";
    EXPECT_STATUS(get(Root::CurrentUser, "Software\\Quorvelane", "Channel"), Status::FileNotFound);
    EXPECT_STATUS(get(Root::LocalMachine, "Software\\Quorvelane", "Theme"), Status::FileNotFound);

    // Another user data folder is another root, seen at once.
    home_.set("XDG_DATA_HOME", base_ + "/elsewhere");
    // XDG_DATA_HOME is read again on each call. Moving it hides the key at once, and moving it
    // back shows the key again.
    EXPECT_STATUS(Key::open(Root::CurrentUser, "Software\\Quorvelane", reg::KeyRead), Status::FileNotFound);
    home_.set("XDG_DATA_HOME", base_ + "/data");
    EXPECT_OK(get(Root::CurrentUser, "Software\\Quorvelane", "Theme"));

    // So is another machine folder.
    home_.set("QUORVELANE_MACHINE_DIR", base_ + "/machine2");
    // The machine root follows QUORVELANE_MACHINE_DIR in the same way.
    EXPECT_STATUS(Key::open(Root::LocalMachine, "Software\\Quorvelane", reg::KeyRead), Status::FileNotFound);
}

TEST_F(RegistryTest, TheUsersFilesAreForTheUserAloneAndTheMachinesForEveryone) {
    put(Root::CurrentUser, "Software\\Quorvelane", "Theme", ValueType::Sz, reg::utf16_value("dark"));
    ASSERT_TRUE(reg::admin::set_value(Root::LocalMachine, "Software\\Quorvelane", "Channel", ValueType::Sz,
                                      reg::utf16_value("stable")));
    // Masks st_mode down to the permission and special bits. mode_t(-1) marks a missing path, so a
    // missing path never equals an expected mode.
    auto mode = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
    };
    // The user folder, file and lock are private to their owner (0700, 0600). The machine file can
    // be read by every user and written only by its owner (0644).
    const std::vector<std::pair<std::string, mode_t>> cases = {
        {user_folder(), 0700},
        {user_file(), 0600},
        {user_file() + ".lock", 0600},
        {machine_file(), 0644},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(mode(path), expected) << path;
}

TEST_F(RegistryTest, MissingRootsAreEmptyAndReadingCreatesNothing) {
    EXPECT_STATUS(Key::open(Root::CurrentUser, "Software", reg::KeyRead), Status::FileNotFound);
    EXPECT_STATUS(Key::open(Root::LocalMachine, "Software", reg::KeyRead), Status::FileNotFound);
    // The empty path names the root key, which exists even when no file does. A subkey of a
    // missing root is FileNotFound. No open creates the user file or the machine folder.
    EXPECT_OK(Key::open(Root::CurrentUser, "", reg::KeyRead)); // the root key itself
    EXPECT_FALSE(fs::exists(user_file()));
    EXPECT_FALSE(fs::exists(base_ + "/machine"));
}

// ---------------------------------------------------------------------------------------------
// Keys and values

TEST_F(RegistryTest, MissingKeysAndMissingValuesAreFileNotFound) {
    // One create makes every missing key along the path.
    auto created = Key::create(Root::CurrentUser, "Software\\Quorvelane\\Desktop", reg::KeyReadWrite);
    ASSERT_TRUE(created.has_value());

    // Create made every key on the path, and nothing past it.
    struct Case {
        std::string path;
        bool exists;
    };
    const std::vector<Case> keys = {
        {"Software", true},
        {"Software\\Quorvelane", true},
        {"Software\\Quorvelane\\Desktop", true},
        {"Software\\Quorvelane\\Desktop\\Deeper", false},
        {"Software\\Other", false},
        {"Other\\Quorvelane", false},
        {"Quorvelane", false},
    };
    for (const auto& c : keys) {
        const auto key = Key::open(Root::CurrentUser, c.path, reg::KeyRead);
        // The else branch opens the key again inside EXPECT_STATUS so that a failure names the
        // call that failed.
        if (c.exists) EXPECT_TRUE(key.has_value()) << c.path << ": " << outcome(key);
        else EXPECT_STATUS(Key::open(Root::CurrentUser, c.path, reg::KeyRead), Status::FileNotFound);
    }

    EXPECT_STATUS(created->query_value("Missing"), Status::FileNotFound);
    EXPECT_STATUS(created->query_value(""), Status::FileNotFound); // no default value yet
    EXPECT_STATUS(created->delete_value("Missing"), Status::FileNotFound);
    // A subkey is not a value of its parent.
    EXPECT_STATUS(get(Root::CurrentUser, "Software\\Quorvelane", "Desktop"), Status::FileNotFound);

    // Victim is set, read and deleted. After that, reading it and deleting it again both report
    // FileNotFound.
    EXPECT_OK(created->set_value("Victim", ValueType::Dword, dword(1)));
    EXPECT_OK(created->query_value("Victim"));
    EXPECT_OK(created->delete_value("Victim"));
    EXPECT_STATUS(created->query_value("Victim"), Status::FileNotFound);
    EXPECT_STATUS(created->delete_value("Victim"), Status::FileNotFound);

    // Creating what exists changes nothing and keeps its values.
    EXPECT_OK(created->set_value("Kept", ValueType::Dword, dword(7)));
    const auto before = read_file_if_present(user_file());
    EXPECT_OK(Key::create(Root::CurrentUser, "Software\\Quorvelane\\Desktop", reg::KeyReadWrite));
    // Creating a key that exists must leave the file byte for byte as it was.
    EXPECT_EQ(read_file_if_present(user_file()), before);
}

// Each case is written through one handle and read back through get's fresh handle, so the check
// covers the file's encoding and not a cached copy.
TEST_F(RegistryTest, TypesNamesAndBytesRoundTripThroughTheFile) {
    Bytes every_byte;
    // Every byte from 0 to 255, so that binary data with control bytes and bytes above 0x7F is
    // covered.
    for (int i = 0; i < 256; ++i) every_byte.push_back(static_cast<std::uint8_t>(i));
    struct Case {
        std::string name;
        ValueType type;
        Bytes data;
    };
    const std::vector<Case> cases = {
        {"Text", ValueType::Sz, reg::utf16_value("hello")},
        {"", ValueType::Sz, reg::utf16_value("the default value")},
        {"Path", ValueType::ExpandSz, reg::utf16_value("%HOME%\\bin")},
        {"Empty", ValueType::Binary, {}},
        {"EveryByte", ValueType::Binary, every_byte},
        {"Zero", ValueType::Dword, dword(0)},
        {"Largest", ValueType::Dword, dword(0xFFFFFFFFu)},
        {"OddText", ValueType::Sz, {0x41, 0x00, 0x42}}, // text values keep whatever bytes they get
        {"EmptyText", ValueType::Sz, {}},
        // Names that the file has to escape or that look like its syntax.
        {"quote\" and %percent%", ValueType::Dword, dword(1)},
        {"line\nbreak\ttab\x7F", ValueType::Dword, dword(2)},
        {"back\\slash", ValueType::Dword, dword(3)},
        {" spaces around ", ValueType::Dword, dword(4)},
        {"end 1 0000000000000000", ValueType::Dword, dword(5)},
        {"\xE5\x90\x8D\xE5\x89\x8D \xF0\x9F\x98\x80", ValueType::Dword, dword(6)},
        {"%41", ValueType::Dword, dword(8)},
        {"A", ValueType::Dword, dword(9)}, // not the same as "%41"
    };
    // The key path itself holds quotes, percent signs and a non-ASCII character, so key names must
    // come through the file's quoting intact as well.
    const std::string path = "Software\\Quorvelane \"quoted\" %key%\\\xC3\x84nderung";
    auto key = Key::create(Root::CurrentUser, path, reg::KeyReadWrite);
    ASSERT_TRUE(key.has_value());
    for (const auto& c : cases) EXPECT_OK(key->set_value(c.name, c.type, c.data));

    // A fresh key reads what the file holds.
    for (const auto& c : cases) {
        const auto value = get(Root::CurrentUser, path, c.name);
        ASSERT_TRUE(value.has_value()) << c.name << ": " << outcome(value);
        EXPECT_EQ(value->type, c.type) << c.name;
        EXPECT_EQ(value->data, c.data) << c.name;
    }

    // Setting again replaces type and data.
    EXPECT_OK(key->set_value("Text", ValueType::Binary, bytes("raw")));
    // Setting an existing name with another type replaces both the type and the data.
    const auto replaced = get(Root::CurrentUser, path, "Text");
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->type, ValueType::Binary);
    EXPECT_EQ(replaced->data, bytes("raw"));

    // The file stays readable: names as text, control bytes escaped, one record a line.
    const auto text = read_file_if_present(user_file());
    ASSERT_TRUE(text.has_value());
    // back\slash with dword(3) is written as value "back\slash" dword 03000000. The backslash
    // stays as it is and the data is little-endian hex.
    EXPECT_NE(text->find("value \"back\\slash\" dword 03000000\n"), std::string::npos) << *text;
    // Newline, tab and DEL are written as % followed by two hex digits, so every record stays on
    // one line. A literal % in a name therefore has to be encoded too, which is why %41 and A stay
    // apart.
    EXPECT_NE(text->find("line%0Abreak%09tab%7F"), std::string::npos) << *text;
    // Empty binary data is written as a single '-'.
    EXPECT_NE(text->find("value \"Empty\" binary -\n"), std::string::npos) << *text;
}

// Names compare by simple case folding, character by character.
TEST_F(RegistryTest, KeyAndValueNamesCompareWithoutCase) {
    struct Case {
        std::string first, other;
        bool same;
    };
    // Folding works character by character with no normalisation. ß is not SS, composed and
    // decomposed é differ, and a trailing space counts.
    const std::vector<Case> cases = {
        {"Quorvelane", "QUORVELANE", true},
        {"quorvelane", "QuorVeLane", true},
        {"\xC3\x84rger", "\xC3\xA4RGER", true},               // Ärger, äRGER
        {"\xCF\x83", "\xCE\xA3", true},                       // σ, Σ
        {"\xCF\x82", "\xCE\xA3", true},                       // final ς, Σ
        {"\xE2\x84\xAA", "k", true},                          // Kelvin sign, k
        {"\xC7\x85", "\xC7\x86", true},                       // title case ǅ, lower ǆ
        {"\xD0\x96\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C", "\xD0\xB6\xD0\x98\xD0\x97\xD0\x9D\xD0\xAC", true}, // Жизнь
        {"Stra\xC3\x9F" "e", "STRASSE", false},               // ß is one character, SS two
        {"caf\xC3\xA9", "cafe\xCC\x81", false},               // composed and decomposed é
        {"Name", "Name ", false},
        {"a", "b", false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " / " + c.other);
        // Each case gets its own parent key (Case0, Case1, …) so that one case's keys and values
        // cannot meet another's.
        const std::string parent = "Case" + std::to_string(index++);
        // Keys.
        ASSERT_TRUE(Key::create(Root::CurrentUser, parent + "\\" + c.first, reg::KeyReadWrite).has_value());
        const auto opened = Key::open(Root::CurrentUser, parent + "\\" + c.other, reg::KeyRead);
        EXPECT_EQ(outcome(opened), c.same ? "success" : name_of(Status::FileNotFound));
        // Values.
        put(Root::CurrentUser, parent, c.first, ValueType::Dword, dword(1));
        EXPECT_EQ(outcome(get(Root::CurrentUser, parent, c.other)), c.same ? "success" : name_of(Status::FileNotFound));
        // Setting through the other spelling replaces rather than adds when they are the same.
        put(Root::CurrentUser, parent, c.other, ValueType::Dword, dword(2));
        // After the second put, the value under the first spelling holds dword(2) only when the
        // two spellings fold alike. Otherwise both values exist and the first keeps dword(1).
        const auto first = get(Root::CurrentUser, parent, c.first);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->data, c.same ? dword(2) : dword(1));
    }
}

TEST_F(RegistryTest, NamesKeepTheSpellingOfTheirFirstCreation) {
    put(Root::CurrentUser, "Software\\MixedCase", "AutoStart", ValueType::Dword, dword(1));
    // The parent exists already under its first spelling, so only Child is new, and Child keeps
    // the spelling given here.
    put(Root::CurrentUser, "SOFTWARE\\MIXEDCASE\\Child", "AUTOSTART", ValueType::Dword, dword(0));
    auto key = Key::open(Root::CurrentUser, "software\\mixedcase", reg::KeyReadWrite);
    ASSERT_TRUE(key.has_value());
    EXPECT_OK(key->set_value("AUTOSTART", ValueType::Dword, dword(2)));
    EXPECT_EQ(key->query_value("autostart")->data, dword(2));

    const auto text = read_file_if_present(user_file()).value_or("");
    // Each key record is followed by its own value records, and the names keep the spelling of
    // their first creation.
    EXPECT_NE(text.find("key \"Software\\MixedCase\"\nvalue \"AutoStart\" dword 02000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("key \"Software\\MixedCase\\Child\"\nvalue \"AUTOSTART\""), std::string::npos) << text;
    EXPECT_EQ(text.find("MIXEDCASE"), std::string::npos) << text;
}

TEST_F(RegistryTest, AccessRightsDecideWhatAnOpenKeyMayDo) {
    put(Root::CurrentUser, "Software\\Rights", "Existing", ValueType::Dword, dword(1));
    struct Case {
        std::uint32_t access;
        bool may_read, may_write;
    };
    // Bit 0x0001 alone allows reading, 0x0002 alone allows writing, and 0 allows neither. KeyRead,
    // KeyWrite and KeyReadWrite behave the same as those bits.
    const std::vector<Case> cases = {
        {reg::KeyRead, true, false},      {reg::KeyWrite, false, true}, {reg::KeyReadWrite, true, true},
        {0, false, false},                {0x0001, true, false},        {0x0002, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("access " + std::to_string(c.access));
        // Victim is put back on each pass because a permitted delete removes it.
        put(Root::CurrentUser, "Software\\Rights", "Victim", ValueType::Dword, dword(1));
        const Status denied = Status::AccessDenied;
        // Create on an existing key opens it with the rights asked for, so both ways of getting a
        // handle are checked.
        for (const bool by_create : {false, true}) {
            auto key = by_create ? Key::create(Root::CurrentUser, "Software\\Rights", c.access)
                                 : Key::open(Root::CurrentUser, "Software\\Rights", c.access);
            ASSERT_TRUE(key.has_value());
            EXPECT_EQ(outcome(key->query_value("Existing")), c.may_read ? "success" : name_of(denied));
            // A right that is missing is refused before the value is even looked for.
            EXPECT_EQ(outcome(key->query_value("Missing")), name_of(c.may_read ? Status::FileNotFound : denied));
            EXPECT_EQ(outcome(key->set_value("New", ValueType::Dword, dword(2))), c.may_write ? "success" : name_of(denied));
            // With write rights, the open handle (by_create false) deletes Victim first. The
            // create handle later in the same pass then finds it already gone.
            EXPECT_EQ(outcome(key->delete_value("Victim")),
                      c.may_write ? (by_create ? name_of(Status::FileNotFound) : "success") : name_of(denied));
            EXPECT_EQ(outcome(key->delete_value("Missing")), name_of(c.may_write ? Status::FileNotFound : denied));
        }
        // What was refused did not happen.
        EXPECT_EQ(outcome(get(Root::CurrentUser, "Software\\Rights", "New")),
                  c.may_write ? "success" : name_of(Status::FileNotFound));
        EXPECT_EQ(outcome(get(Root::CurrentUser, "Software\\Rights", "Victim")),
                  c.may_write ? name_of(Status::FileNotFound) : "success");
        // New is removed so that the next access case starts without it.
        auto cleanup = Key::open(Root::CurrentUser, "Software\\Rights", reg::KeyReadWrite);
        ASSERT_TRUE(cleanup.has_value());
        (void)cleanup->delete_value("New");
    }
}

TEST_F(RegistryTest, TheMachineRootRefusesEveryWriteAndReadsWhatTheAdministratorWrote) {
    const std::string path = "Software\\Quorvelane\\Policy";
    // Nothing there yet: creating is a write.
    EXPECT_STATUS(Key::create(Root::LocalMachine, path, reg::KeyReadWrite), Status::AccessDenied);
    // Creating a missing key under the machine root is refused even with read-only rights, and no
    // file appears.
    EXPECT_STATUS(Key::create(Root::LocalMachine, path, reg::KeyRead), Status::AccessDenied);
    EXPECT_FALSE(fs::exists(machine_file()));

    // reg::admin writes the machine root directly. That is how this test fills it.
    ASSERT_TRUE(reg::admin::set_value(Root::LocalMachine, path, "Channel", ValueType::Sz, reg::utf16_value("beta")));
    ASSERT_TRUE(reg::admin::set_value(Root::LocalMachine, path, "", ValueType::Dword, dword(3)));
    const auto before = read_file_if_present(machine_file());
    ASSERT_TRUE(before.has_value());

    // Reads work.
    const auto channel = get(Root::LocalMachine, path, "channel");
    ASSERT_TRUE(channel.has_value());
    // Lookup ignores case here too: "channel" finds Channel.
    EXPECT_EQ(reg::utf8_from_value(channel->data).value_or("?"), "beta");
    EXPECT_EQ(get(Root::LocalMachine, path, "").value_or(reg::Value{}).data, dword(3));

    // Every way to write is refused, whatever the key was opened with.
    for (const std::uint32_t access : {reg::KeyWrite, reg::KeyReadWrite, reg::KeyRead}) {
        // Writes are tried even with KeyRead, so the refusal comes from the root and not from the
        // rights asked for.
        SCOPED_TRACE("access " + std::to_string(access));
        for (const bool by_create : {false, true}) {
            auto key = by_create ? Key::create(Root::LocalMachine, path, access) : Key::open(Root::LocalMachine, path, access);
            ASSERT_TRUE(key.has_value()) << outcome(key); // existing keys open, even for writing
            EXPECT_STATUS(key->set_value("Channel", ValueType::Sz, reg::utf16_value("mine")), Status::AccessDenied);
            EXPECT_STATUS(key->set_value("New", ValueType::Dword, dword(1)), Status::AccessDenied);
            EXPECT_STATUS(key->delete_value("Channel"), Status::AccessDenied);
            EXPECT_STATUS(key->delete_value("Missing"), Status::AccessDenied);
        }
        EXPECT_STATUS(Key::create(Root::LocalMachine, path + "\\New", access), Status::AccessDenied);
        EXPECT_STATUS(Key::create(Root::LocalMachine, "Elsewhere", access), Status::AccessDenied);
    }
    // The file is compared byte for byte to show that no refused call wrote anything.
    EXPECT_EQ(read_file_if_present(machine_file()), before) << "a refused write changed the machine root";
    EXPECT_STATUS(Key::open(Root::LocalMachine, path + "\\New", reg::KeyRead), Status::FileNotFound);
    // The user's root is a root of its own.
    EXPECT_STATUS(Key::open(Root::CurrentUser, path, reg::KeyRead), Status::FileNotFound);
}

// The empty path is the root key and holds values of its own. A value belongs only to the key it
// was set on, so nothing passes between the root and Software.
TEST_F(RegistryTest, TheRootKeyItselfHoldsValues) {
    put(Root::CurrentUser, "", "AtTheTop", ValueType::Dword, dword(9));
    put(Root::CurrentUser, "Software", "Below", ValueType::Dword, dword(1));
    EXPECT_EQ(get(Root::CurrentUser, "", "attheTOP").value_or(reg::Value{}).data, dword(9));
    EXPECT_STATUS(get(Root::CurrentUser, "", "AtTop"), Status::FileNotFound);
    EXPECT_STATUS(get(Root::CurrentUser, "", "Below"), Status::FileNotFound);
    EXPECT_STATUS(get(Root::CurrentUser, "Software", "AtTheTop"), Status::FileNotFound);
    // Deleting the root key itself is an invalid parameter and leaves its values in place.
    EXPECT_STATUS(reg::admin::delete_key(Root::CurrentUser, ""), Status::InvalidParameter);
    EXPECT_OK(get(Root::CurrentUser, "", "AtTheTop"));
}

// ---------------------------------------------------------------------------------------------
// Bad input

TEST_F(RegistryTest, MalformedPathsAreInvalidParameters) {
    // deep has 513 parts, one more than the 512 accepted below. A name of 256 ASCII characters, or
    // of 128 four-byte characters, which make 256 UTF-16 units, is one past the limit. Length is
    // therefore counted in UTF-16 units.
    std::string deep;
    for (int i = 0; i < 513; ++i) deep += (i == 0 ? "k" : "\\k");
    std::string astral_256; // 128 characters, 256 UTF-16 units
    for (int i = 0; i < 128; ++i) astral_256 += "\xF0\x9F\x98\x80";
    // Also refused: a leading, trailing or doubled backslash, a lone backslash or two, bytes that
    // are not valid UTF-8, and an embedded NUL.
    const std::vector<std::string> paths = {
        "\\Software",
        "Software\\",
        "Software\\\\Quorvelane",
        "\\",
        "\\\\",
        "Soft\xFFware",
        "Soft\xC3",
        "Soft\xED\xA0\x80ware",
        std::string("Soft\0ware", 9),
        std::string(256, 'k'),
        astral_256,
        deep,
    };
    for (const auto& path : paths) {
        SCOPED_TRACE("path of " + std::to_string(path.size()) + " bytes: " + platform::display_path(path.substr(0, 40)));
        EXPECT_STATUS(Key::open(Root::CurrentUser, path, reg::KeyRead), Status::InvalidParameter);
        EXPECT_STATUS(Key::create(Root::CurrentUser, path, reg::KeyReadWrite), Status::InvalidParameter);
        // Path checks come before access checks: the machine root reports InvalidParameter here,
        // not AccessDenied.
        EXPECT_STATUS(Key::create(Root::LocalMachine, path, reg::KeyReadWrite), Status::InvalidParameter);
        EXPECT_STATUS(reg::admin::set_value(Root::CurrentUser, path, "v", ValueType::Dword, dword(1)),
                      Status::InvalidParameter);
        EXPECT_STATUS(reg::admin::delete_key(Root::CurrentUser, path), Status::InvalidParameter);
    }
    EXPECT_FALSE(fs::exists(user_file())) << "a refused path was written";

    // The longest names and the deepest path that are allowed.
    std::string deepest;
    // The limits themselves pass: 255 units in a name, 127 surrogate pairs (254 units), and 512
    // parts.
    for (int i = 0; i < 512; ++i) deepest += (i == 0 ? "k" : "\\k");
    std::string astral_254;
    for (int i = 0; i < 127; ++i) astral_254 += "\xF0\x9F\x98\x80";
    for (const auto& path : {std::string(255, 'k'), astral_254, deepest}) {
        EXPECT_OK(Key::create(Root::CurrentUser, path, reg::KeyReadWrite));
        EXPECT_OK(Key::open(Root::CurrentUser, path, reg::KeyRead));
    }
}

TEST_F(RegistryTest, MalformedValuesAreInvalidParametersAndChangeNothing) {
    auto key = Key::create(Root::CurrentUser, "Software\\Values", reg::KeyReadWrite);
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(key->set_value("Kept", ValueType::Dword, dword(1)));
    const auto before = read_file_if_present(user_file());

    // Value names follow the same text rules as key names, with a longer limit. 16384 characters
    // are refused, while 16383 pass further down and are found again by an uppercase spelling.
    for (const std::string& name :
         {std::string("\xFF"), std::string("a\0b", 3), std::string(16384, 'v'), std::string("\xE2\x82")}) {
        SCOPED_TRACE("name of " + std::to_string(name.size()) + " bytes");
        EXPECT_STATUS(key->set_value(name, ValueType::Dword, dword(1)), Status::InvalidParameter);
        EXPECT_STATUS(key->query_value(name), Status::InvalidParameter);
        EXPECT_STATUS(key->delete_value(name), Status::InvalidParameter);
    }
    struct Case {
        ValueType type;
        Bytes data;
    };
    // A Dword must be exactly four bytes. Types 0, 5 and 7 are refused whatever their data.
    const std::vector<Case> cases = {
        {ValueType::Dword, {}},
        {ValueType::Dword, {1, 2, 3}},
        {ValueType::Dword, {1, 2, 3, 4, 5}},
        {ValueType::Dword, {1, 2, 3, 4, 5, 6, 7, 8}},
        {static_cast<ValueType>(0), {1}},
        {static_cast<ValueType>(5), {1, 2, 3, 4}},
        {static_cast<ValueType>(7), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(static_cast<int>(c.type)) + ", " + std::to_string(c.data.size()) + " bytes");
        EXPECT_STATUS(key->set_value("Kept", c.type, c.data), Status::InvalidParameter);
        EXPECT_STATUS(reg::admin::set_value(Root::CurrentUser, "Software\\Values", "Other", c.type, c.data),
                      Status::InvalidParameter);
    }
    // No refused call touched the file.
    EXPECT_EQ(read_file_if_present(user_file()), before);
    EXPECT_OK(key->set_value(std::string(16383, 'v'), ValueType::Dword, dword(2)));
    EXPECT_EQ(key->query_value(std::string(16383, 'V')).value_or(reg::Value{}).data, dword(2));
}

// ---------------------------------------------------------------------------------------------
// Damaged and unreadable files

TEST_F(RegistryTest, ADamagedRootIsBadDatabaseForEveryOperationAndIsNeverOverwritten) {
    put(Root::CurrentUser, "Software\\Quorvelane", "Start", ValueType::Dword, dword(1));
    put(Root::CurrentUser, "Software\\Quorvelane", "Name", ValueType::Sz, reg::utf16_value("q"));
    // good_body is the file up to its closing line. Checking that reseal(good_body) rebuilds good
    // exactly shows that the cases built with reseal carry a proper closing line.
    const std::string good = read_file_if_present(user_file()).value();
    const std::string good_body = good.substr(0, good.rfind("end "));
    ASSERT_EQ(reseal(good_body), good) << "the test's idea of the closing line is wrong";
    const std::string header = "quorvelane-registry 1\n";
    ASSERT_TRUE(good_body.starts_with(header));
    const std::string records = good_body.substr(header.size());

    // One data digit changes while the closing line stays, so the check has to reach the data
    // itself, not only the file's layout.
    std::string flipped = good;
    flipped.replace(flipped.find("dword 01000000"), 14, "dword 02000000");
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);

    struct Case {
        std::string what, content;
    };
    // The cases built with reseal have a well-formed closing line, so only the damage named inside
    // them makes them bad. The other cases break the closing line itself.
    const std::vector<Case> cases = {
        {"one data digit changed", flipped},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"last byte cut", good.substr(0, good.size() - 1)},
        {"closing line missing", good_body},
        {"empty file", ""},
        {"other text", "hello\n"},
        {"every byte value", all_bytes},
        {"older version", reseal("quorvelane-registry 0\n" + records)},
        {"unknown version", reseal("quorvelane-registry 2\n" + records)},
        {"no header", reseal(records, 4)},
        {"unknown value type", reseal(good_body + "value \"x\" qword 0000000000000000\n")},
        {"dword of three bytes", reseal(good_body + "value \"x\" dword 000000\n")},
        {"odd hex", reseal(good_body + "value \"x\" binary 000\n")},
        {"duplicate value in another case", reseal(good_body + "value \"START\" dword 00000000\n")},
        {"key without its parent", reseal(good_body + "key \"Missing\\Child\"\n")},
        {"duplicate key", reseal(good_body + "key \"software\"\n")},
        {"unterminated name", reseal(good_body + "value \"x dword 00000000\n")},
        {"invalid UTF-8 name", reseal(good_body + "value \"\xFF\" dword 00000000\n")},
        {"NUL in a name", reseal(good_body + "value \"a%00b\" dword 00000000\n")},
        {"wrong record count", reseal(good_body, 9)},
        {"unknown record", reseal(good_body + "comment here\n")},
        {"carriage returns", reseal(header + "key \"\"\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A key opened while the file was good.
        write_file(user_file(), good);
        auto key = Key::open(Root::CurrentUser, "Software\\Quorvelane", reg::KeyReadWrite);
        ASSERT_TRUE(key.has_value());
        // The key was opened while the file was good, and the file is damaged afterwards. The
        // handle must also report BadDatabase instead of acting on what it saw at open.
        write_file(user_file(), c.content);

        const Status bad = Status::BadDatabase;
        EXPECT_STATUS(Key::open(Root::CurrentUser, "Software\\Quorvelane", reg::KeyRead), bad);
        EXPECT_STATUS(Key::open(Root::CurrentUser, "", reg::KeyRead), bad);
        EXPECT_STATUS(Key::create(Root::CurrentUser, "Software\\Quorvelane", reg::KeyReadWrite), bad);
        EXPECT_STATUS(Key::create(Root::CurrentUser, "Software\\New", reg::KeyReadWrite), bad);
        EXPECT_STATUS(key->query_value("Start"), bad);
        EXPECT_STATUS(key->set_value("Start", ValueType::Dword, dword(5)), bad);
        EXPECT_STATUS(key->delete_value("Start"), bad);
        EXPECT_STATUS(reg::admin::set_value(Root::CurrentUser, "Software\\New", "x", ValueType::Dword, dword(5)), bad);
        EXPECT_STATUS(reg::admin::delete_value(Root::CurrentUser, "Software\\Quorvelane", "Start"), bad);
        EXPECT_STATUS(reg::admin::delete_key(Root::CurrentUser, "Software"), bad);
        // rewrite_root_file takes content directly and refuses each damaged content in the same
        // way.
        EXPECT_STATUS(reg::rewrite_root_file(c.content), bad);

        // A damaged file is never replaced. Only the root file and its lock may be in the folder,
        // so no other file is left behind.
        EXPECT_EQ(read_file_if_present(user_file()), c.content) << "the damaged file was changed";
        for (const auto& entry : fs::directory_iterator(user_folder()))
            EXPECT_TRUE(entry.path().filename() == "HKEY_CURRENT_USER.reg" ||
                        entry.path().filename() == "HKEY_CURRENT_USER.reg.lock")
                << "left behind: " << entry.path();
    }

    // The same file made good again is read as before, and written again as it was.
    EXPECT_EQ(reg::rewrite_root_file(good).value_or(""), good);
    // Good content given to rewrite_root_file comes back unchanged, and once the file is restored
    // the value reads as before.
    write_file(user_file(), good);
    EXPECT_EQ(get(Root::CurrentUser, "Software\\Quorvelane", "Start").value_or(reg::Value{}).data, dword(1));
}

TEST_F(RegistryTest, ADamagedMachineRootIsBadDatabaseEvenForTheAdministrator) {
    ASSERT_TRUE(reg::admin::set_value(Root::LocalMachine, "Software", "x", ValueType::Dword, dword(1)));
    // The first 30 bytes cut the file short. Admin writes and key deletion refuse it as well and
    // leave those bytes as they were.
    const std::string damaged = read_file_if_present(machine_file()).value().substr(0, 30);
    write_file(machine_file(), damaged);
    EXPECT_STATUS(Key::open(Root::LocalMachine, "Software", reg::KeyRead), Status::BadDatabase);
    EXPECT_STATUS(Key::create(Root::LocalMachine, "Software", reg::KeyRead), Status::BadDatabase);
    EXPECT_STATUS(reg::admin::set_value(Root::LocalMachine, "Software", "x", ValueType::Dword, dword(2)),
                  Status::BadDatabase);
    EXPECT_STATUS(reg::admin::delete_key(Root::LocalMachine, "Software"), Status::BadDatabase);
    EXPECT_EQ(read_file_if_present(machine_file()), damaged);
    // The user's root is not affected.
    EXPECT_OK(Key::create(Root::CurrentUser, "Software", reg::KeyReadWrite));
}

TEST_F(RegistryTest, AFileThatCannotBeReadOrWrittenSaysSo) {
    // The root file is a folder: nothing can read it.
    fs::create_directories(user_file());
    // With a folder where the root file belongs, every call fails while reading, the writing calls
    // included, and the folder stays.
    EXPECT_STATUS(Key::open(Root::CurrentUser, "Software", reg::KeyRead), Status::CannotRead);
    EXPECT_STATUS(Key::create(Root::CurrentUser, "Software", reg::KeyReadWrite), Status::CannotRead);
    EXPECT_STATUS(reg::admin::set_value(Root::CurrentUser, "Software", "x", ValueType::Dword, dword(1)),
                  Status::CannotRead);
    EXPECT_TRUE(fs::is_directory(user_file()));
    fs::remove(user_file());

    // The lock file is a folder: reading still works, writing cannot take the lock.
    put(Root::CurrentUser, "Software", "x", ValueType::Dword, dword(1));
    const std::string before = read_file_if_present(user_file()).value();
    // With a folder where the lock file belongs, reads still work because they take no lock. Every
    // write and create fails with CannotWrite, and the file is unchanged.
    fs::remove(user_file() + ".lock");
    fs::create_directories(user_file() + ".lock");
    auto key = Key::open(Root::CurrentUser, "Software", reg::KeyReadWrite);
    ASSERT_TRUE(key.has_value()) << outcome(key);
    EXPECT_EQ(key->query_value("x").value_or(reg::Value{}).data, dword(1));
    EXPECT_STATUS(key->set_value("x", ValueType::Dword, dword(2)), Status::CannotWrite);
    EXPECT_STATUS(key->delete_value("x"), Status::CannotWrite);
    EXPECT_STATUS(Key::create(Root::CurrentUser, "Software\\New", reg::KeyReadWrite), Status::CannotWrite);
    EXPECT_EQ(read_file_if_present(user_file()), before);
    fs::remove(user_file() + ".lock");

    // The data folder is a file: the root cannot be read, and not be written.
    fs::remove_all(base_ + "/data");
    // With quorvelane-platform a plain file, reading reports CannotRead, but create reports
    // CannotWrite, unlike the case above where the root file itself was a folder.
    fs::create_directories(base_ + "/data");
    write_file(base_ + "/data/quorvelane-platform", "not a folder");
    EXPECT_STATUS(Key::open(Root::CurrentUser, "Software", reg::KeyRead), Status::CannotRead);
    EXPECT_STATUS(Key::create(Root::CurrentUser, "Software", reg::KeyReadWrite), Status::CannotWrite);
}

// ---------------------------------------------------------------------------------------------
// Handles

TEST_F(RegistryTest, AKeyDeletedByAnotherProcessBehavesAsMissing) {
    put(Root::CurrentUser, "Software\\Quorvelane\\Desktop", "Start", ValueType::Dword, dword(1));
    auto key = Key::open(Root::CurrentUser, "Software\\Quorvelane\\Desktop", reg::KeyReadWrite);
    ASSERT_TRUE(key.has_value());

    // A forked child deletes the parent key in another spelling, so the deletion happens in
    // another process and by folded case.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child at once, without running the parent's exit handlers or the test
    // framework's teardown.
    if (child == 0) ::_exit(reg::admin::delete_key(Root::CurrentUser, "software\\QUORVELANE") ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The handle opened before the deletion now finds its key missing for reads, writes and
    // deletes alike.
    EXPECT_STATUS(key->query_value("Start"), Status::FileNotFound);
    EXPECT_STATUS(key->set_value("Start", ValueType::Dword, dword(2)), Status::FileNotFound);
    EXPECT_STATUS(key->delete_value("Start"), Status::FileNotFound);
    // The whole subtree went; its parent stayed.
    EXPECT_STATUS(Key::open(Root::CurrentUser, "Software\\Quorvelane", reg::KeyRead), Status::FileNotFound);
    EXPECT_OK(Key::open(Root::CurrentUser, "Software", reg::KeyRead));
    // Deleting the same key again reports FileNotFound.
    EXPECT_STATUS(reg::admin::delete_key(Root::CurrentUser, "Software\\Quorvelane"), Status::FileNotFound);
    // A set_value through the stale key did not bring it back.
    EXPECT_STATUS(Key::open(Root::CurrentUser, "Software\\Quorvelane\\Desktop", reg::KeyRead), Status::FileNotFound);
}

TEST_F(RegistryTest, AMovedFromKeyIsClosed) {
    put(Root::CurrentUser, "Software", "x", ValueType::Dword, dword(1));
    auto opened = Key::open(Root::CurrentUser, "Software", reg::KeyReadWrite);
    ASSERT_TRUE(opened.has_value());
    // Moving a Key leaves the source as a closed handle: every call on it reports InvalidHandle.
    Key moved = std::move(*opened);
    EXPECT_STATUS(opened->query_value("x"), Status::InvalidHandle);
    EXPECT_STATUS(opened->set_value("x", ValueType::Dword, dword(2)), Status::InvalidHandle);
    EXPECT_STATUS(opened->delete_value("x"), Status::InvalidHandle);
    EXPECT_EQ(moved.query_value("x").value_or(reg::Value{}).data, dword(1));

    auto other = Key::open(Root::CurrentUser, "", reg::KeyRead);
    ASSERT_TRUE(other.has_value());
    *other = std::move(moved);
    // Move assignment closes moved as well. It carries the path and the write rights into other,
    // replacing the read-only root handle that other held.
    EXPECT_STATUS(moved.query_value("x"), Status::InvalidHandle);
    EXPECT_EQ(other->path(), "Software");
    EXPECT_OK(other->set_value("x", ValueType::Dword, dword(3)));
}

// ---------------------------------------------------------------------------------------------
// Text values

Bytes units_le(std::initializer_list<std::uint16_t> units) {
    // Each 16-bit unit is written low byte first: units_le({0x20AC}) gives AC 20.
    Bytes out;
    for (const auto u : units) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

TEST(RegistryText, Utf8AndUtf16RoundTrip) {
    struct Case {
        std::string utf8;
        Bytes utf16;
    };
    // utf16_value adds one NUL unit at the end, so even the empty string gives two bytes.
    // Characters above U+FFFF become surrogate pairs.
    const std::vector<Case> cases = {
        {"", units_le({0})},
        {"A", units_le({0x41, 0})},
        {"caf\xC3\xA9", units_le({'c', 'a', 'f', 0xE9, 0})},
        {"\xE2\x82\xAC 5", units_le({0x20AC, ' ', '5', 0})},
        {"\xE6\x97\xA5\xE6\x9C\xAC", units_le({0x65E5, 0x672C, 0})},
        {"\xEF\xBF\xBF", units_le({0xFFFF, 0})},                       // last BMP character
        {"\xF0\x9F\x98\x80", units_le({0xD83D, 0xDE00, 0})},           // astral: a surrogate pair
        {"a\xF0\x90\x80\x80z", units_le({'a', 0xD800, 0xDC00, 'z', 0})}, // first astral character
        {"\xF4\x8F\xBF\xBF", units_le({0xDBFF, 0xDFFF, 0})},           // last one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(reg::utf16_value(c.utf8), c.utf16);
        // The text read back must equal the original, so the trailing NUL is dropped on reading.
        EXPECT_EQ(reg::utf8_from_value(c.utf16).value_or("<error>"), c.utf8);
    }
}

TEST(RegistryText, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string utf8;
        Bytes utf16;
    };
    // Bad bytes are replaced, not refused. A sequence cut short gives one U+FFFD, while the other
    // sequences give one U+FFFD for each byte.
    const std::vector<Case> cases = {
        {"\xFF", units_le({0xFFFD, 0})},
        {"a\xE2\x82", units_le({'a', 0xFFFD, 0})},                  // cut short: one replacement
        {"\xED\xA0\x80", units_le({0xFFFD, 0xFFFD, 0xFFFD, 0})},    // an encoded surrogate
        {"\xC0\x80", units_le({0xFFFD, 0xFFFD, 0})},                // overlong NUL
        {"\xF4\x90\x80\x80", units_le({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reg::utf16_value(c.utf8), c.utf16);
        // And the replacement reads back as valid text.
        EXPECT_TRUE(reg::utf8_from_value(c.utf16).has_value());
    }
}

TEST(RegistryText, InvalidUtf16IsInvalidData) {
    // Reading needs an even length, a NUL terminator and surrogates in high-then-low pairs.
    // Anything else is InvalidData, with no replacement as in writing.
    const std::vector<Bytes> invalid = {
        {0x41},                                       // odd length
        {0x41, 0x00, 0x00},                           // odd length with a NUL
        units_le({0x41}),                             // no terminating NUL
        units_le({0xD83D, 0}),                        // high surrogate without its low one
        units_le({0xD83D}),                           // high surrogate at the very end
        units_le({0xDE00, 0}),                        // low surrogate alone
        units_le({0xDE00, 0xD83D, 0}),                // pair in the wrong order
        units_le({0xD83D, 0xD83D, 0xDE00, 0}),        // two high surrogates
    };
    for (const auto& data : invalid)
        EXPECT_STATUS(reg::utf8_from_value(data), Status::InvalidData) << data.size() << " bytes";
}

TEST(RegistryText, TheTextEndsAtTheFirstNul) {
    EXPECT_EQ(reg::utf8_from_value(units_le({'A', 0, 'B', 0})).value_or("?"), "A");
    // Text ends at the first NUL unit, and nothing after it is checked, not even a lone surrogate.
    // An empty buffer reads as empty text.
    EXPECT_EQ(reg::utf8_from_value(units_le({0, 0xD800})).value_or("?"), ""); // nothing read after the end
    EXPECT_EQ(reg::utf8_from_value(Bytes{}).value_or("?"), "");
    // Writing keeps an embedded NUL, so such text reads back only up to it.
    EXPECT_EQ(reg::utf16_value(std::string("a\0b", 3)), units_le({'a', 0, 'b', 0}));
}

// ---------------------------------------------------------------------------------------------
// Several writers at once

TEST_F(RegistryTest, ProcessesWritingAtOnceLoseNothing) {
    constexpr int kWriters = 6;
    constexpr int kValuesEach = 40;
    // Six forked writers each add 40 values under one key at the same time. Every value must be
    // there afterwards, which holds only if each set_value adds to the file as it then is.
    // run_children's count of failed children must be 0.
    const int failed = run_children(kWriters, [](int writer) {
        auto key = Key::create(Root::CurrentUser, "Software\\Shared", reg::KeyReadWrite);
        if (!key) return false;
        for (int j = 0; j < kValuesEach; ++j)
            if (!key->set_value("w" + std::to_string(writer) + "-" + std::to_string(j), ValueType::Dword,
                                dword(static_cast<std::uint32_t>(writer * 1000 + j))))
                return false;
        return true;
    });
    ASSERT_EQ(failed, 0);
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int j = 0; j < kValuesEach; ++j) {
            const std::string name = "w" + std::to_string(writer) + "-" + std::to_string(j);
            const auto value = get(Root::CurrentUser, "Software\\Shared", name);
            ASSERT_TRUE(value.has_value()) << name << " was lost";
            // writer * 1000 + j makes every value distinct: writer 3's value 7 holds 3007.
            EXPECT_EQ(value->data, dword(static_cast<std::uint32_t>(writer * 1000 + j))) << name;
        }
    }
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kValuesEach = 30;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Threads of one process each create their own subkey under the shared Threads key at the
        // same time. Creating the shared parent concurrently must neither fail nor lose a key.
        threads.emplace_back([t, &failures] {
            for (int j = 0; j < kValuesEach; ++j) {
                // Each thread also creates keys of its own on a shared path.
                const std::string path = "Software\\Threads\\t" + std::to_string(t);
                if (!reg::admin::set_value(Root::CurrentUser, path, "v" + std::to_string(j), ValueType::Dword,
                                           dword(static_cast<std::uint32_t>(j))))
                    ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        for (int j = 0; j < kValuesEach; ++j)
            EXPECT_OK(get(Root::CurrentUser, "Software\\Threads\\t" + std::to_string(t), "v" + std::to_string(j)));
}

TEST_F(RegistryTest, AReaderNeverSeesHalfAFile) {
    // Another process rewrites a large value over and over. Meanwhile this process reads it
    // through the registry, and a thread of its own reads the file directly, without any lock,
    // as fast as it can: every file it finds must be whole.
    constexpr std::size_t kSize = 256 * 1024;
    constexpr int kRewrites = 60;
    // The value starts as zeros. Rewrite i fills all 256 KiB with byte i, so a read that mixes two
    // writes would hold two different bytes.
    put(Root::CurrentUser, "Software\\Big", "Blob", ValueType::Binary, Bytes(kSize, 0));

    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        for (int i = 1; i <= kRewrites; ++i) {
            Bytes blob(kSize, static_cast<std::uint8_t>(i));
            if (!reg::admin::set_value(Root::CurrentUser, "Software\\Big", "Blob", ValueType::Binary, blob)) ::_exit(1);
        }
        ::_exit(0);
    }

    std::atomic<bool> stop{false};
    int raw_reads = 0;
    std::string raw_defect;
    std::thread raw_reader([&] {
        // A whole file has the header, ends in a newline, and has as its last line the one that
        // begins with "end ".
        while (!stop.load() && raw_defect.empty()) {
            const auto raw = read_file_if_present(user_file());
            ++raw_reads;
            if (!raw) raw_defect = "the file was missing";
            else if (!raw->starts_with("quorvelane-registry 1\n")) raw_defect = "a file without its header";
            else if (raw->back() != '\n' || raw->rfind("\nend ") == std::string::npos ||
                     raw->find('\n', raw->rfind("\nend ") + 1) != raw->size() - 1)
                raw_defect = "a file without its closing line, " + std::to_string(raw->size()) + " bytes";
        }
    });

    int registry_reads = 0, status = 0;
    bool writer_done = false;
    std::string registry_defect;
    // The loop ends when the writer has exited, when a defect is found, or after 100000 rounds.
    // waitpid with WNOHANG checks the writer without blocking.
    for (int round = 0; round < 100000 && !writer_done && registry_defect.empty(); ++round) {
        writer_done = ::waitpid(writer, &status, WNOHANG) == writer;
        const auto value = get(Root::CurrentUser, "Software\\Big", "Blob");
        ++registry_reads;
        // A value is whole when it has the full size and every byte equals its first byte.
        if (!value) registry_defect = outcome(value);
        else if (value->data.size() != kSize ||
                 std::count(value->data.begin(), value->data.end(), value->data.front()) !=
                     static_cast<std::ptrdiff_t>(kSize))
            registry_defect = "a value mixed from two writes";
    }
    // If the round limit ended the loop first, this waits for the writer so that its exit status
    // is known.
    if (!writer_done) ::waitpid(writer, &status, 0);
    stop = true;
    raw_reader.join();

    EXPECT_EQ(registry_defect, "");
    EXPECT_EQ(raw_defect, "") << "after " << raw_reads << " direct reads";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
    EXPECT_GT(registry_reads, 0);
    EXPECT_GT(raw_reads, 0);
    // The last rewrite used byte 60, so that byte fills the value at the end.
    EXPECT_EQ(get(Root::CurrentUser, "Software\\Big", "Blob").value_or(reg::Value{}).data,
              Bytes(kSize, static_cast<std::uint8_t>(kRewrites)));
}

// ---------------------------------------------------------------------------------------------
// The administrator's tool

struct ToolRun {
    // Stays -1 unless the child exits normally.
    int exit_code = -1;
    std::string out, err;
};

class RegistryToolTest : public RegistryTest {
protected:
    // The tool is built into the build folder's root, one level above the unit tests.
    static std::string tool_path() {
        // A non-empty QD_REG_TOOL overrides the path. Otherwise the tool is looked for in the
        // parent of this test binary's folder.
        if (const char* set = std::getenv("QD_REG_TOOL"); set != nullptr && set[0] != '\0') return set;
        const auto self = platform::current_executable_path();
        // An unknown own path gives an empty tool path, which SetUp then reports as not found.
        if (!self) return {};
        return (fs::path(*self).parent_path().parent_path() / "qd_reg").string();
    }

    ToolRun run(const std::vector<std::string>& args) {
        ToolRun result;
        const std::string tool = tool_path();
        const std::string out_file = base_ + "/tool.out", err_file = base_ + "/tool.err";
        const pid_t child = ::fork();
        if (child == 0) {
            const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // The child sends its output to two files in the test folder, which the parent reads
            // after waiting. Exit 126 marks a failed redirection and 127 a failed exec, so neither
            // can pass for the tool's own 0, 1 or 2.
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
            std::vector<char*> argv{const_cast<char*>(tool.c_str())};
            for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(tool.c_str(), argv.data());
            ::_exit(127);
        }
        int status = 0;
        // exit_code keeps -1 when the fork fails, the wait fails or a signal kills the child.
        if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        result.out = read_file_if_present(out_file).value_or("");
        result.err = read_file_if_present(err_file).value_or("");
        return result;
    }

    void SetUp() override {
        // The base SetUp runs first, so the tool inherits this test's data and machine folders
        // through the environment.
        RegistryTest::SetUp();
        ASSERT_TRUE(fs::is_regular_file(tool_path()))
            << "qd_reg not found at " << tool_path() << ": build the qd_reg target (or set QD_REG_TOOL)";
    }
};

TEST_F(RegistryToolTest, WritesTheMachineRootThatTheProgramReads) {
    const std::string path = "Software\\Quorvelane\\Policy";
    struct Case {
        std::string name, type, data;
        ValueType stored_type;
        Bytes stored;
        std::string printed;
    };
    // sz and expand_sz take text and store it as UTF-16. binary takes hex digits, and dword takes
    // decimal or 0x hex. query prints the type and the stored bytes as lowercase hex, with a dword
    // in little-endian order as in the file: 0x10 prints as 10000000.
    const std::vector<Case> cases = {
        {"Channel", "sz", "beta", ValueType::Sz, reg::utf16_value("beta"), "sz 62006500740061000000\n"},
        {"Home", "expand_sz", "%HOME%", ValueType::ExpandSz, reg::utf16_value("%HOME%"),
         "expand_sz 250048004f004d00450025000000\n"},
        {"Blob", "binary", "00ff10", ValueType::Binary, {0x00, 0xFF, 0x10}, "binary 00ff10\n"},
        {"NoBytes", "binary", "", ValueType::Binary, {}, "binary \n"},
        {"Sixteen", "dword", "0x10", ValueType::Dword, dword(16), "dword 10000000\n"},
        {"Largest", "dword", "4294967295", ValueType::Dword, dword(0xFFFFFFFFu), "dword ffffffff\n"},
        {"", "dword", "7", ValueType::Dword, dword(7), "dword 07000000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto set = run({"set", "HKLM", path, c.name, c.type, c.data});
        ASSERT_EQ(set.exit_code, 0) << set.err;
        const auto value = get(Root::LocalMachine, path, c.name);
        ASSERT_TRUE(value.has_value()) << outcome(value);
        EXPECT_EQ(value->type, c.stored_type);
        EXPECT_EQ(value->data, c.stored);
        const auto query = run({"query", "HKLM", path, c.name});
        EXPECT_EQ(query.exit_code, 0) << query.err;
        EXPECT_EQ(query.out, c.printed);
    }
    // What the tool wrote, the program still may not change.
    auto key = Key::open(Root::LocalMachine, path, reg::KeyReadWrite);
    // Values written by the tool stay read-only to the program's own keys.
    ASSERT_TRUE(key.has_value());
    EXPECT_STATUS(key->set_value("Channel", ValueType::Sz, reg::utf16_value("mine")), Status::AccessDenied);
    EXPECT_STATUS(key->delete_value("Channel"), Status::AccessDenied);

    // delete-value finds names without regard to case, as the API does.
    const auto deleted = run({"delete-value", "HKLM", path, "CHANNEL"});
    EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
    EXPECT_STATUS(key->query_value("Channel"), Status::FileNotFound);
    const auto again = run({"query", "HKLM", path, "Channel"});
    // A missing value makes the tool exit 1, with the Win32 not-found code 2 in its message.
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("(os error 2)"), std::string::npos) << again.err;

    // delete-key removes the whole subtree, and the still-open key then finds its values gone.
    // Software remains.
    const auto removed = run({"delete-key", "HKLM", "Software\\Quorvelane"});
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_STATUS(key->query_value("Blob"), Status::FileNotFound);
    EXPECT_STATUS(Key::open(Root::LocalMachine, path, reg::KeyRead), Status::FileNotFound);
    EXPECT_OK(Key::open(Root::LocalMachine, "Software", reg::KeyRead));

    // The user's root too.
    EXPECT_EQ(run({"set", "HKCU", "Software\\Mine", "x", "dword", "1"}).exit_code, 0);
    EXPECT_EQ(get(Root::CurrentUser, "Software\\Mine", "x").value_or(reg::Value{}).data, dword(1));
}

TEST_F(RegistryToolTest, RefusesBadUsageAndReportsRegistryErrors) {
    // Each of these is a usage error: an unknown command, root or type, dword text that is not a
    // number from 0 to 4294967295, binary with an odd count of digits or a non-hex digit, or a
    // missing or extra argument. Each must exit 2, print usage and write nothing.
    const std::vector<std::vector<std::string>> usage = {
        {},
        {"frobnicate", "HKLM", "k"},
        {"set", "HKXX", "k", "v", "sz", "x"},
        {"set", "HKLM", "k", "v", "qword", "1"},
        {"set", "HKLM", "k", "v", "dword", "one"},
        {"set", "HKLM", "k", "v", "dword", "4294967296"},
        {"set", "HKLM", "k", "v", "dword", "-1"},
        {"set", "HKLM", "k", "v", "dword", ""},
        {"set", "HKLM", "k", "v", "binary", "abc"},
        {"set", "HKLM", "k", "v", "binary", "zz"},
        {"set", "HKLM", "k", "v", "sz"},
        {"query", "HKLM", "k"},
        {"delete-key", "HKLM", "k", "extra"},
    };
    for (const auto& args : usage) {
        const auto result = run(args);
        EXPECT_EQ(result.exit_code, 2) << (args.empty() ? "(no arguments)" : args[0]) << " " << args.size();
        EXPECT_NE(result.err.find("usage:"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(machine_file())) << "bad usage wrote something";

    // A well-formed command that the registry refuses exits 1 instead, with the Win32 code in the
    // message: 87 for the doubled backslash and 2 for a missing key.
    const auto bad_path = run({"set", "HKLM", "a\\\\b", "v", "sz", "x"});
    EXPECT_EQ(bad_path.exit_code, 1);
    EXPECT_NE(bad_path.err.find("(os error 87)"), std::string::npos) << bad_path.err;
    const auto missing = run({"delete-key", "HKLM", "Nowhere"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("(os error 2)"), std::string::npos) << missing.err;
}

} // namespace
