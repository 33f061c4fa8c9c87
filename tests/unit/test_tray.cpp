// The tray: its menu and icon as the setup makes them, on a tray that records or fails; what icon
// events and menu choices lead to; the shell's checks of menus and icons; the image in the
// desktop's pixel order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "shell/tray.hpp"
#include "src/main/tray.hpp"
#include "src/main/tray_image.hpp"

namespace {

using namespace std::string_literals;
namespace qm = quorvelane_desktop::main;
using shell::MenuEntry;
using shell::TrayIconEvent;
using Action = qm::TrayAction;

// Appended to the check-update item's text.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6"; // U+2026

// A tray that records what it is asked to make, in order, and fails the operations it is told to.
// An item's failure is keyed by its id, a separator's by "separator".
class RecordingTray final : public shell::Tray {
public:
    // Keys are an item id, "separator", "menu", "icon", or "append " followed by an item id or by
    // "separator". The value is the error that operation returns.
    std::map<std::string, std::string> failures; // operation or item -> its error
    // Each operation is logged before its failure is checked, so a failed attempt still shows up
    // here.
    std::vector<std::string> calls;
    // Set only when tray_icon succeeds. Tests read an empty value as "no icon shown".
    std::optional<shell::TrayIconOptions> icon;
    // True only when the handler passed in was non-empty.
    bool menu_handler_installed = false;

    shell::Result<MenuEntry> menu_item(std::string id, std::string text) override {
        calls.push_back("item " + id);
        if (auto error = failure_of(id)) return shell::fail(*error);
        return MenuEntry{MenuEntry::Kind::Item, std::move(id), std::move(text), true};
    }
    shell::Result<MenuEntry> separator() override {
        calls.push_back("separator");
        if (auto error = failure_of("separator")) return shell::fail(*error);
        return MenuEntry{MenuEntry::Kind::Separator, {}, {}, true};
    }
    shell::Result<shell::Menu> menu() override {
        calls.push_back("menu");
        if (auto error = failure_of("menu")) return shell::fail(*error);
        return shell::Menu{};
    }
    shell::Result<void> append(shell::Menu& menu, MenuEntry entry) override {
        // Separators carry no id, so their appends are logged and keyed under "separator".
        const std::string what = entry.kind == MenuEntry::Kind::Separator ? "separator" : entry.id;
        calls.push_back("append " + what);
        if (auto error = failure_of("append " + what)) return shell::fail(*error);
        menu.entries.push_back(std::move(entry));
        return {};
    }
    shell::Result<shell::TrayIcon> tray_icon(shell::TrayIconOptions options) override {
        calls.push_back("icon");
        if (auto error = failure_of("icon")) return shell::fail(*error);
        icon = std::move(options);
        // The returned icon carries the options' id and an App built from nullptr. Tests inspect
        // only the recorded options.
        return shell::TrayIcon(icon->id, shell::App(nullptr));
    }
    void on_menu_event(shell::MenuEventHandler handler) override {
        calls.push_back("menu handler");
        menu_handler_installed = static_cast<bool>(handler);
    }
    // True once tray_icon has succeeded.
    bool icon_shown() const override { return icon.has_value(); }

private:
    // Answers the error configured for this key, or nullopt when none is.
    std::optional<std::string> failure_of(const std::string& what) const {
        auto it = failures.find(what);
        return it == failures.end() ? std::nullopt : std::optional(it->second);
    }
};

// The identifier is fixed. Only the product name varies, including its absence.
shell::AppConfig config_with_product(std::optional<std::string> product) {
    shell::AppConfig config;
    config.identifier = "app.quorvelane.desktop";
    config.product_name = std::move(product);
    return config;
}

shell::PackageInfo package_named(std::string name) {
    shell::PackageInfo package;
    package.name = std::move(name);
    return package;
}

// The four entries setup_tray must produce, in order. Only the show item's text varies.
std::vector<MenuEntry> expected_menu(const std::string& show_text) {
    return {
        {MenuEntry::Kind::Item, "show", show_text, true},
        {MenuEntry::Kind::Item, "check-update", "업데이트 확인" + std::string(kEllipsis), true},
        {MenuEntry::Kind::Separator, "", "", true},
        {MenuEntry::Kind::Item, "quit", "종료", true},
    };
}

TEST(TraySetup, TheConfiguredProductNameNamesTheFirstItemAndTheTooltip) {
    // Built from the program's real build values and embedded assets, so the product name here is
    // the configured one.
    auto context = quorvelane_desktop::config::build_application_context(quorvelane_desktop::config::build_values(),
                                                                        std::make_unique<shell::EmbeddedAssets>());
    ASSERT_TRUE(context) << context.error();
    RecordingTray tray;
    ASSERT_TRUE(qm::setup_tray(context->config, context->package_info, tray));

    ASSERT_TRUE(tray.icon);
    EXPECT_EQ(tray.icon->menu.entries, expected_menu("Quorvelane 열기"));
    EXPECT_EQ(tray.icon->id, "main");
    EXPECT_EQ(tray.icon->tooltip, "Quorvelane");
    // Left click is not used for the menu. The icon-action test shows that a left-button release
    // shows the window instead.
    EXPECT_FALSE(tray.icon->menu_on_left_click);
    EXPECT_TRUE(tray.icon->on_event);
    EXPECT_EQ(tray.icon->image.width, 32u);
    EXPECT_EQ(tray.icon->image.height, 32u);
    // 32 × 32 pixels at 4 bytes each gives 4096 bytes.
    EXPECT_EQ(tray.icon->image.rgba.size(), 4096u);
    EXPECT_TRUE(tray.menu_handler_installed);
    // Entries in menu order, then the menu, the icon and last the menu-event handler.
    EXPECT_EQ(tray.calls, (std::vector<std::string>{"item show", "item check-update", "separator", "item quit", "menu",
                                                    "append show", "append check-update", "append separator",
                                                    "append quit", "icon", "menu handler"}));
}

TEST(TraySetup, WithoutAProductNameThePackageNameStandsIn) {
    RecordingTray tray;
    ASSERT_TRUE(qm::setup_tray(config_with_product(std::nullopt), package_named("quorvelane-pkg"), tray));
    ASSERT_TRUE(tray.icon);
    EXPECT_EQ(tray.icon->menu.entries, expected_menu("quorvelane-pkg 열기"));
    EXPECT_EQ(tray.icon->tooltip, "quorvelane-pkg");

    // A configured product name wins over the package name.
    EXPECT_EQ(qm::display_name(config_with_product("Q"), package_named("quorvelane-pkg")), "Q");
    // The item text is the name, a space, then the suffix. An empty name is not checked, so only
    // the space and the suffix remain.
    EXPECT_EQ(qm::show_item_text(""), " 열기");
}

// icon_asked tells whether tray_icon must have been called at all. It is called only when every
// menu step succeeded.
struct FailureCase {
    const char* name;
    std::map<std::string, std::string> failures;
    std::string error; // what setup_tray fails with
    bool icon_asked;
};

// Makes gtest print a case by its name instead of its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class TraySetupFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(TraySetupFailure, FailsWithTheTraysErrorAndShowsNothing) {
    const FailureCase& c = GetParam();
    RecordingTray tray;
    tray.failures = c.failures;
    auto result = qm::setup_tray(config_with_product("Quorvelane"), package_named("p"), tray);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(tray.icon);
    EXPECT_FALSE(tray.menu_handler_installed);
    // The icon is asked for once at most, and only when nothing before it failed.
    EXPECT_EQ(std::ranges::count(tray.calls, std::string("icon")), c.icon_asked ? 1 : 0);
    // Every entry is attempted, whatever failed before it.
    for (const char* call : {"item show", "item check-update", "separator", "item quit"})
        EXPECT_EQ(std::ranges::count(tray.calls, std::string(call)), 1) << call;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TraySetupFailure,
    testing::Values(FailureCase{"menu", {{"menu", "no menu"}, {"check-update", "no item"}}, "no menu", false},
                    FailureCase{"first_failing_entry_in_menu_order",
                                {{"quit", "no quit"}, {"check-update", "no check"}},
                                "no check",
                                false},
                    FailureCase{"separator", {{"separator", "no separator"}}, "no separator", false},
                    FailureCase{"creation_before_a_later_append",
                                {{"append show", "show not added"}, {"check-update", "no check"}},
                                "show not added",
                                false},
                    FailureCase{"append", {{"append quit", "quit not added"}}, "quit not added", false},
                    FailureCase{"icon", {{"icon", "no icon"}}, "no icon", true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A Click event with the given button and state.
TrayIconEvent click(TrayIconEvent::Button button, TrayIconEvent::ButtonState state) {
    TrayIconEvent event;
    event.kind = TrayIconEvent::Kind::Click;
    event.button = button;
    event.button_state = state;
    return event;
}

// An event of any kind, left button by default, with the button state left as default-constructed.
TrayIconEvent of_kind(TrayIconEvent::Kind kind, TrayIconEvent::Button button = TrayIconEvent::Button::Left) {
    TrayIconEvent event;
    event.kind = kind;
    event.button = button;
    return event;
}

TEST(TrayIconAction, OnlyTheLeftButtonsReleaseShowsTheWindow) {
    using B = TrayIconEvent::Button;
    using S = TrayIconEvent::ButtonState;
    using K = TrayIconEvent::Kind;
    // Only a left-button release on a click shows the window. Presses, other buttons, double
    // clicks and pointer movement all do nothing.
    const std::vector<std::pair<TrayIconEvent, Action>> cases = {
        {click(B::Left, S::Up), Action::ShowMainWindow},
        {click(B::Left, S::Down), Action::Nothing},
        {click(B::Right, S::Down), Action::Nothing},
        {click(B::Right, S::Up), Action::Nothing},
        {click(B::Middle, S::Down), Action::Nothing},
        {click(B::Middle, S::Up), Action::Nothing},
        {of_kind(K::DoubleClick), Action::Nothing},
        {of_kind(K::DoubleClick, B::Right), Action::Nothing},
        {of_kind(K::Enter), Action::Nothing},
        {of_kind(K::Move), Action::Nothing},
        {of_kind(K::Leave), Action::Nothing},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(qm::tray_icon_action(cases[i].first), cases[i].second) << "case " << i;
}

TEST(TrayMenuAction, IdsCompareWholeAndCaseSensitively) {
    // Only the three exact ids act. Any difference in case, padding or length gives Nothing.
    const std::vector<std::pair<std::string, Action>> cases = {
        {"show", Action::ShowMainWindow},
        {"check-update", Action::CheckForUpdate},
        {"quit", Action::Quit},
        {"Show", Action::Nothing},
        {"QUIT", Action::Nothing},
        {"Check-Update", Action::Nothing},
        {"quit ", Action::Nothing},
        {"show\0"s, Action::Nothing},
        {"check", Action::Nothing},
        {"", Action::Nothing},
        {"main", Action::Nothing},
    };
    for (const auto& [id, action] : cases) EXPECT_EQ(qm::tray_menu_action(id), action) << '"' << id << '"';
}

TEST(TrayChecks, RefuseWhatTheDesktopCannotCarry) {
    // Ids must be non-empty valid UTF-8. Text may be empty, but must be valid UTF-8 with no NUL.
    EXPECT_TRUE(shell::check_menu_item("show", "Quorvelane 열기"));
    EXPECT_TRUE(shell::check_menu_item("show", ""));
    EXPECT_FALSE(shell::check_menu_item("", "text"));
    EXPECT_FALSE(shell::check_menu_item("\xff", "text"));
    EXPECT_FALSE(shell::check_menu_item("id", "bad \xc3("));
    // The explicit length of 10 keeps the embedded NUL in the string.
    EXPECT_FALSE(shell::check_menu_item("id", std::string("nul\0inside", 10)));

    shell::Menu menu;
    menu.entries.push_back({MenuEntry::Kind::Item, "quit", "종료", true});
    menu.entries.push_back({MenuEntry::Kind::Separator, "", "", true});
    // Separators may repeat. A second item with an existing id is refused, and the message names
    // the id.
    EXPECT_TRUE(shell::check_append(menu, {MenuEntry::Kind::Separator, "", "", true}));
    EXPECT_TRUE(shell::check_append(menu, {MenuEntry::Kind::Item, "show", "열기", true}));
    auto twice = shell::check_append(menu, {MenuEntry::Kind::Item, "quit", "again", true});
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "the menu already has an item quit");

    shell::TrayIconOptions icon;
    icon.id = "main";
    // A 2×2 image needs exactly 16 bytes, so 15 bytes, an empty image, an empty id, or a tooltip
    // with a truncated UTF-8 sequence are each refused.
    icon.image = {std::vector<std::uint8_t>(16, 0), 2, 2};
    EXPECT_TRUE(shell::check_tray_icon(icon));
    icon.image.rgba.pop_back();
    EXPECT_FALSE(shell::check_tray_icon(icon));
    icon.image = {{}, 0, 0};
    EXPECT_FALSE(shell::check_tray_icon(icon));
    icon.image = {std::vector<std::uint8_t>(16, 0), 2, 2};
    icon.id.clear();
    EXPECT_FALSE(shell::check_tray_icon(icon));
    icon.id = "main";
    icon.tooltip = "\xe2\x80";
    EXPECT_FALSE(shell::check_tray_icon(icon));
}

// Each RGBA quadruple becomes A, R, G, B. For example, 11 22 33 44 becomes 44 11 22 33, and the
// colour is not scaled by alpha. The 14 input bytes give 12 output bytes because the trailing two
// are dropped.
TEST(TrayImage, Argb32InNetworkOrderKeepsStraightAlpha) {
    const std::vector<std::uint8_t> rgba = {
        0x11, 0x22, 0x33, 0x44, // a partly transparent pixel: its colour is not scaled by alpha
        0xff, 0x00, 0x80, 0xff, //
        0x10, 0x20, 0x30, 0x00, //
        0x01, 0x02,             // a partial pixel is dropped
    };
    EXPECT_EQ(shell::argb32_network_order(rgba), (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0xff, 0xff, 0x00,
                                                                              0x80, 0x00, 0x10, 0x20, 0x30}));
    EXPECT_TRUE(shell::argb32_network_order({}).empty());
}

TEST(TrayImage, IsARoundedSquareWithSoftPartlyTransparentEdges) {
    const shell::Image image = qm::tray_image();
    ASSERT_EQ(image.width, 32u);
    ASSERT_EQ(image.height, 32u);
    ASSERT_EQ(image.rgba.size(), 4096u);
    // Pixels are row-major with 4 bytes each and alpha last. For example, (16, 3) reads index
    // (3·32+16)·4+3 = 451.
    auto alpha = [&](int x, int y) { return image.rgba[std::size_t(y * 32 + x) * 4 + 3]; };
    // The four corner pixels are fully transparent, which is what rounds the square.
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
    EXPECT_EQ(alpha(16, 3), 255);
    EXPECT_EQ(alpha(16, 16), 255);
    // Along the middle of each side the square fades out over its rim.
    int partly = 0;
    for (int i = 0; i < 32; ++i)
        for (auto value : {alpha(i, 0), alpha(i, 1), alpha(0, i), alpha(1, i)}) partly += value > 0 && value < 255;
    // Strictly between 0 and 255 counts as partly transparent. The count covers the two outer rows
    // and columns, where the edge fades.
    EXPECT_GT(partly, 16);
}

} // namespace
