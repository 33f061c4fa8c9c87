// The default window icon: the executable's icon resource, the calls that load it and the loader
// that turns it into RGBA pixels.

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/default_icon.hpp"
#include "platform/windows/icon_resource.hpp"

namespace {

namespace icon_testing = platform::icon_testing;
using icon_testing::Conditions;
using icon_testing::Pixels;
using icon_testing::ScopedConditions;
using icon_testing::SyntheticIcon;
using quorvelane_desktop::config::load_default_window_icon;
using quorvelane_desktop::config::load_window_icon_image;
using quorvelane_desktop::config::read_bitmap_pixels;

// Expected when a read fails with no error code of its own, or when a bitmap holds fewer lines
// than asked.
constexpr std::uint32_t kUnspecifiedFailure = 0x80004005; // E_FAIL

// Width, height and tightly packed RGBA rows, 4 bytes per pixel, with no row padding.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// An independent decoding of a PNG file, to compare the loader's pixels with.
std::optional<Decoded> decode_png(std::span<const std::uint8_t> png) {
    // With no destroy function, the memory stream reads the span in place. So png must stay alive
    // until the pixbuf is built, after which the stream is released.
    GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), gssize(png.size()), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    if (pixbuf == nullptr) return std::nullopt;
    std::optional<Decoded> result;
    // Only 8-bit, 4-channel images with alpha are accepted. Anything else yields none, which the
    // resource test reports as "not an RGBA PNG".
    if (gdk_pixbuf_get_has_alpha(pixbuf) && gdk_pixbuf_get_n_channels(pixbuf) == 4 &&
        gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
        Decoded decoded{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
        const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
        // Rows may be padded up to the rowstride, so only each row's first width * 4 bytes are
        // copied. A 32-pixel image gives 128 bytes per row and 4096 in all.
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        for (int y = 0; y < decoded.height; ++y)
            decoded.rgba.insert(decoded.rgba.end(), pixels + y * stride, pixels + y * stride + decoded.width * 4);
        result = std::move(decoded);
    }
    g_object_unref(pixbuf);
    return result;
}

// Finds icon group 32512 among the module's resources, or returns nullptr.
const platform::IconGroupResource* default_group() {
    for (const auto& group : platform::module_resources().icon_groups)
        if (group.id == 32512) return &group;
    return nullptr;
}

// Returns the PNG bytes of the icon image with that id, or an empty span when there is none.
std::span<const std::uint8_t> image_data(std::uint16_t id) {
    for (const auto& image : platform::module_resources().icon_images)
        if (image.id == id) return image.data;
    return {};
}

// The embedded PNG of the given side, decoded.
Decoded embedded_image(int side) {
    const auto* group = default_group();
    if (group == nullptr) return {};
    for (const auto& entry : group->directory)
        if ((entry.width == 0 ? 256 : entry.width) == side) return decode_png(image_data(entry.id)).value_or(Decoded{});
    return {};
}

// Colour bitmaps are given in BGRA byte order, four bytes per pixel, row after row.
Pixels pixels(int width, int height, std::vector<std::uint8_t> bgra) { return Pixels{width, height, std::move(bgra)}; }

// A mask whose pixels have the given first bytes. The other three bytes are the opposite of a
// clean mask's, so that only the first byte can decide.
Pixels mask_with_first_bytes(int width, int height, const std::vector<std::uint8_t>& first) {
    Pixels mask{width, height, {}};
    // Each pixel becomes {byte, 0xFF, 0xFF, 0xFF}, so first bytes {0x00, 0x80} give
    // 0,FF,FF,FF,80,FF,FF,FF.
    for (std::uint8_t byte : first) mask.bgra.insert(mask.bgra.end(), {byte, 0xFF, 0xFF, 0xFF});
    return mask;
}

// Sets only the system icon size and leaves the icon table unset, so loads use the executable's
// embedded resource.
Conditions system_size(int width, int height) {
    Conditions conditions;
    conditions.system_icon_width = width;
    conditions.system_icon_height = height;
    return conditions;
}

// Replaces the module's icons with a table holding only resource 32512, made from the given
// synthetic icon.
Conditions with_icon(int width, int height, SyntheticIcon icon) {
    Conditions conditions = system_size(width, height);
    conditions.icons.emplace();
    conditions.icons->emplace(std::uint16_t(32512), std::move(icon));
    return conditions;
}

// Every test ends with the handles it started with: whatever path the loader took, it released
// what it was handed.
class DefaultIcon : public ::testing::Test {
protected:
    // Live handle counts are taken before the test body so that TearDown can compare against them.
    void SetUp() override { before_ = icon_testing::counts(); }
    void TearDown() override { expect_nothing_left("at the end of the test"); }

    // Can also be called in the middle of a test to check that one step released its handles, with
    // where naming the step in the failure message.
    void expect_nothing_left(const std::string& where) const {
        const auto now = icon_testing::counts();
        EXPECT_EQ(now.live_icons, before_.live_icons) << "icons left " << where;
        EXPECT_EQ(now.live_bitmaps, before_.live_bitmaps) << "bitmaps left " << where;
        EXPECT_EQ(now.live_device_contexts, before_.live_device_contexts) << "device contexts left " << where;
    }

    icon_testing::Counts before_;
};

// ---- The embedded resource ----

TEST(EmbeddedIconGroup, HoldsSixPngImagesWithTheLargestRecordedAsZero) {
    const auto* group = default_group();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->language, 1033);
    ASSERT_EQ(group->directory.size(), 6u);
    const std::array<int, 6> sides = {16, 24, 32, 48, 64, 256};
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const auto& entry = group->directory[i];
        SCOPED_TRACE("image " + std::to_string(sides[i]));
        // The 256-pixel image is recorded with width and height 0, and entries are numbered 1 to 6
        // in size order.
        const int recorded = sides[i] == 256 ? 0 : sides[i];
        EXPECT_EQ(entry.width, recorded);
        EXPECT_EQ(entry.height, recorded);
        EXPECT_EQ(entry.colour_count, 0);
        EXPECT_EQ(entry.reserved, 0);
        EXPECT_EQ(entry.planes, 1);
        EXPECT_EQ(entry.bit_count, 32);
        EXPECT_EQ(entry.id, i + 1);
        auto data = image_data(entry.id);
        // The recorded size must equal the resource length, and each entry must decode as a square
        // RGBA PNG of its side.
        EXPECT_EQ(entry.bytes_in_resource, data.size());
        auto decoded = decode_png(data);
        ASSERT_TRUE(decoded.has_value()) << "not an RGBA PNG";
        EXPECT_EQ(decoded->width, sides[i]);
        EXPECT_EQ(decoded->height, sides[i]);

        // The bytes are the committed artwork's.
        std::ifstream file(std::string(QD_FIXTURES_DIR) + "/../../assets/icons/icon-" + std::to_string(sides[i]) + ".png",
                           std::ios::binary);
        // The committed artwork is read from assets/icons/icon-<side>.png, two directories above
        // the fixtures directory. A missing file fails here.
        ASSERT_TRUE(file.good());
        std::vector<std::uint8_t> committed{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        EXPECT_TRUE(std::equal(data.begin(), data.end(), committed.begin(), committed.end()));
    }
}

TEST(EmbeddedIconGroup, BestImageIsTheSameSizeElseTheClosestLargerElseTheLargest) {
    const auto* group = default_group();
    ASSERT_NE(group, nullptr);
    struct Case {
        int width, height;
        std::uint16_t id;
    };
    // Ids 1 to 6 stand for sides 16 to 256. 33 picks 48 (id 4), the closest larger. 300, and a
    // width of 257, exceed every image, so the largest is chosen. 16x40 needs both sides covered,
    // so 48. 0x0 takes the smallest.
    const Case cases[] = {
        {16, 16, 1}, {24, 24, 2}, {32, 32, 3},   {48, 48, 4},   {64, 64, 5},  {256, 256, 6}, // same size
        {1, 1, 1},   {20, 20, 2}, {33, 33, 4},   {65, 65, 6},   {255, 255, 6},                // larger
        {300, 300, 6}, {257, 16, 6},                                                          // largest
        {16, 40, 4}, {0, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::best_icon_image(group->directory, c.width, c.height), c.id)
            << c.width << "x" << c.height;
    // An empty directory yields id 0.
    EXPECT_EQ(platform::best_icon_image({}, 32, 32), 0);
}

// ---- The calls ----

TEST_F(DefaultIcon, SystemIconSizeIsThirtyTwoWithoutADisplayAndCanBeOverridden) {
    // Nothing in this process opens a display.
    EXPECT_EQ(platform::GetSystemMetrics(platform::SM_CXICON), 32);
    EXPECT_EQ(platform::GetSystemMetrics(platform::SM_CYICON), 32);
    // Any metric other than the two icon sizes reports 0.
    EXPECT_EQ(platform::GetSystemMetrics(0), 0);
    {
        // The override lasts only for this block; afterwards the default 32 is reported again.
        ScopedConditions conditions(system_size(48, 20));
        EXPECT_EQ(platform::GetSystemMetrics(platform::SM_CXICON), 48);
        EXPECT_EQ(platform::GetSystemMetrics(platform::SM_CYICON), 20);
    }
    EXPECT_EQ(platform::GetSystemMetrics(platform::SM_CXICON), 32);
}

TEST_F(DefaultIcon, HandlesAreCountedWhileLiveAndRefusedOnceReleased) {
    // A null name gives this executable's own module, whose resources hold group 32512.
    platform::HMODULE module = platform::GetModuleHandleW(nullptr);
    ASSERT_NE(module, nullptr);
    auto icon = static_cast<platform::HICON>(
        platform::LoadImageW(module, platform::MAKEINTRESOURCEW(32512), platform::IMAGE_ICON, 16, 16, 0));
    ASSERT_NE(icon, nullptr);
    // Loading adds exactly one live icon.
    EXPECT_EQ(icon_testing::counts().live_icons, before_.live_icons + 1);

    platform::ICONINFO info{};
    ASSERT_TRUE(platform::GetIconInfo(icon, &info));
    EXPECT_TRUE(info.fIcon);
    // The hotspot is half the 16-pixel side.
    EXPECT_EQ(info.xHotspot, 8u);
    ASSERT_NE(info.hbmColor, nullptr);
    ASSERT_NE(info.hbmMask, nullptr);
    // GetIconInfo hands back two new bitmaps, colour and mask. The caller must delete them
    // separately, besides destroying the icon.
    EXPECT_EQ(icon_testing::counts().live_bitmaps, before_.live_bitmaps + 2);

    // A handle of one kind is no handle of another.
    platform::SetLastError(0);
    // DeleteObject takes only bitmaps and DestroyIcon only icons. Each refuses the other kind and
    // sets its own error code.
    EXPECT_FALSE(platform::DeleteObject(icon));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_HANDLE);
    EXPECT_FALSE(platform::DestroyIcon(reinterpret_cast<platform::HICON>(info.hbmMask)));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_CURSOR_HANDLE);

    EXPECT_TRUE(platform::DeleteObject(info.hbmColor));
    EXPECT_TRUE(platform::DeleteObject(info.hbmMask));
    EXPECT_TRUE(platform::DestroyIcon(icon));
    expect_nothing_left("after releasing each");
    // Released handles are refused: destroying twice, deleting twice and asking for icon info all
    // fail, and a null object is refused as well.
    EXPECT_FALSE(platform::DestroyIcon(icon));
    EXPECT_FALSE(platform::DeleteObject(info.hbmColor));
    EXPECT_FALSE(platform::GetIconInfo(icon, &info));
    EXPECT_FALSE(platform::DeleteObject(nullptr));
}

TEST_F(DefaultIcon, LoadImageRefusesWhatItDoesNotProvide) {
    platform::HMODULE module = platform::GetModuleHandleW(nullptr);
    ASSERT_NE(module, nullptr);
    const wchar_t* group = platform::MAKEINTRESOURCEW(32512);
    struct Case {
        const char* what;
        platform::HINSTANCE module;
        const wchar_t* name;
        unsigned type;
        int cx, cy;
        unsigned flags;
        std::uint32_t error;
    };
    // Each case changes one argument of an otherwise valid load and names the error it must set. A
    // 1 << 20 width fails for lack of memory rather than as an invalid parameter.
    const Case cases[] = {
        {"another group", module, platform::MAKEINTRESOURCEW(1), platform::IMAGE_ICON, 32, 32, 0,
         platform::ERROR_RESOURCE_NAME_NOT_FOUND},
        {"a named resource", module, L"APPICON", platform::IMAGE_ICON, 32, 32, 0, platform::ERROR_RESOURCE_NAME_NOT_FOUND},
        {"a cursor", module, group, platform::IMAGE_CURSOR, 32, 32, 0, platform::ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"an unknown type", module, group, 7, 32, 32, 0, platform::ERROR_INVALID_PARAMETER},
        {"a negative width", module, group, platform::IMAGE_ICON, -1, 32, 0, platform::ERROR_INVALID_PARAMETER},
        {"an unknown flag", module, group, platform::IMAGE_ICON, 32, 32, 0x10, platform::ERROR_INVALID_PARAMETER},
        {"a huge size", module, group, platform::IMAGE_ICON, 1 << 20, 32, 0, platform::ERROR_NOT_ENOUGH_MEMORY},
        {"no module", nullptr, group, platform::IMAGE_ICON, 32, 32, 0, platform::ERROR_INVALID_HANDLE},
        {"a made-up module", reinterpret_cast<platform::HINSTANCE>(std::uintptr_t{0x1234}), group,
         platform::IMAGE_ICON, 32, 32, 0, platform::ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        // The error is cleared before each call so a code left by the previous case cannot pass.
        platform::SetLastError(0);
        EXPECT_EQ(platform::LoadImageW(c.module, c.name, c.type, c.cx, c.cy, c.flags), nullptr) << c.what;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.what;
    }
    // Only this executable's module exists; any other name fails with ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(platform::GetModuleHandleW(L"other.dll"), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_MOD_NOT_FOUND);
}

TEST_F(DefaultIcon, ZeroSizeTakesTheImageOwnSizeOrTheSystemSize) {
    // A system size of 20 matches no embedded side, so the two flags give visibly different sizes:
    // 20 with LR_DEFAULTSIZE and 24 with LR_DEFAULTCOLOR.
    ScopedConditions conditions(system_size(20, 20));
    platform::HMODULE module = platform::GetModuleHandleW(nullptr);
    for (unsigned flags : {platform::LR_DEFAULTCOLOR, platform::LR_DEFAULTSIZE}) {
        auto icon = static_cast<platform::HICON>(
            platform::LoadImageW(module, platform::MAKEINTRESOURCEW(32512), platform::IMAGE_ICON, 0, 0, flags));
        ASSERT_NE(icon, nullptr);
        platform::ICONINFO info{};
        ASSERT_TRUE(platform::GetIconInfo(icon, &info));
        // The icon is centred on its hotspot: twice it is the size.
        EXPECT_EQ(info.xHotspot * 2, flags == platform::LR_DEFAULTSIZE ? 20u : 24u);
        // The returned bitmaps belong to the caller; deleting them keeps the fixture's handle
        // counts level.
        platform::DeleteObject(info.hbmColor);
        platform::DeleteObject(info.hbmMask);
        platform::DestroyIcon(icon);
    }
}

TEST_F(DefaultIcon, DibReadsGoFromTheTopOrTheBottomAsTheHeaderSays) {
    // Three rows of two pixels; each pixel's bytes name its row and column.
    Pixels colour = pixels(2, 3, {0, 0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1, 2, 0, 0, 1, 2, 1, 0, 1});
    // The mask's first bytes are all zero, at the same 2x3 size.
    ScopedConditions conditions(with_icon(2, 3, SyntheticIcon{colour, mask_with_first_bytes(2, 3, {0, 0, 0, 0, 0, 0})}));
    platform::HMODULE module = platform::GetModuleHandleW(nullptr);
    auto icon = static_cast<platform::HICON>(
        platform::LoadImageW(module, platform::MAKEINTRESOURCEW(32512), platform::IMAGE_ICON, 2, 3, 0));
    ASSERT_NE(icon, nullptr);
    platform::ICONINFO info{};
    ASSERT_TRUE(platform::GetIconInfo(icon, &info));
    platform::HDC dc = platform::CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);

    // Reads the colour bitmap into a buffer prefilled with 0xEE, so bytes GetDIBits leaves
    // untouched stand out. The header asks for width 2, the given height (negative for top-down)
    // and the given bit depth.
    auto read = [&](int height, unsigned start, unsigned lines, int bits = 32) {
        platform::BITMAPINFO header{};
        header.bmiHeader = {40, 2, height, 1, std::uint16_t(bits), platform::BI_RGB, 0, 0, 0, 0, 0};
        std::vector<std::uint8_t> out(2 * 3 * 4, 0xEE);
        int copied = platform::GetDIBits(dc, info.hbmColor, start, lines, out.data(), &header, platform::DIB_RGB_COLORS);
        return std::make_pair(copied, out);
    };
    // A negative height reads rows top-down, giving the bytes back in the order they were defined.
    auto [top_down_lines, top_down] = read(-3, 0, 3);
    EXPECT_EQ(top_down_lines, 3);
    EXPECT_EQ(top_down, colour.bgra);

    // A positive height is bottom-up, so rows come out last first. The expected buffer is row 2
    // (bytes 16–23), then row 1 (8–15), then row 0 (0–7), each row being 2 pixels of 4 bytes.
    auto [bottom_up_lines, bottom_up] = read(3, 0, 3);
    EXPECT_EQ(bottom_up_lines, 3);
    std::vector<std::uint8_t> flipped(colour.bgra.begin() + 16, colour.bgra.end());
    flipped.insert(flipped.end(), colour.bgra.begin() + 8, colour.bgra.begin() + 16);
    flipped.insert(flipped.end(), colour.bgra.begin(), colour.bgra.begin() + 8);
    EXPECT_EQ(bottom_up, flipped);

    // From the second scan line on, and past the end: only the lines that exist.
    auto [partial_lines, partial] = read(-3, 1, 5);
    EXPECT_EQ(partial_lines, 2);
    EXPECT_TRUE(std::equal(partial.begin(), partial.begin() + 16, colour.bgra.begin() + 8));

    platform::SetLastError(0);
    // A 24-bit request copies nothing and sets ERROR_INVALID_PARAMETER.
    EXPECT_EQ(read(-3, 0, 3, 24).first, 0);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);

    EXPECT_TRUE(platform::DeleteDC(dc));
    platform::DeleteObject(info.hbmColor);
    platform::DeleteObject(info.hbmMask);
    platform::DestroyIcon(icon);
}

// ---- The loader ----

TEST_F(DefaultIcon, ThirtyTwoPixelSystemSizeGivesTheEmbeddedImageAsRgba) {
    ScopedConditions conditions(system_size(32, 32));
    // Capturing both streams shows that the loader prints nothing when it succeeds.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto icon = load_default_window_icon();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    // 32 * 32 pixels * 4 bytes = 4096.
    ASSERT_EQ(icon->rgba.size(), 4096u);
    // Exactly the 32-pixel artwork, in RGBA order: no scaling, no channel mix-up.
    const Decoded expected = embedded_image(32);
    ASSERT_EQ(expected.rgba.size(), 4096u);
    EXPECT_EQ(icon->rgba, expected.rgba);
    // Not a blank picture: transparent corner, opaque middle, more blue than red in the tile.
    EXPECT_EQ(icon->rgba[3], 0);
    // Row 16, column 2 of a 32-pixel image: (16 * 32 + 2) * 4 = 1032, the red byte. +2 is blue and
    // +3 is alpha.
    const std::size_t edge = (16 * 32 + 2) * 4;
    EXPECT_EQ(icon->rgba[edge + 3], 255);
    EXPECT_GT(icon->rgba[edge + 2], icon->rgba[edge + 0]);
}

TEST_F(DefaultIcon, SizeFollowsTheSystemIconSize) {
    struct Case {
        int reported_width, reported_height;
        std::uint32_t width, height;
        int exact_artwork; // the side of the image it must equal, or 0 when scaled
    };
    // A reported size of zero or less falls back to 32 for that dimension alone, so 0x64 gives
    // 32x64. Sides with an embedded image (16, 32, 48, 256) give its exact pixels; any other size
    // is scaled.
    const Case cases[] = {
        {0, 0, 32, 32, 32},   {-4, -1, 32, 32, 32}, {16, 16, 16, 16, 16},   {48, 48, 48, 48, 48},
        {256, 256, 256, 256, 256}, {20, 20, 20, 20, 0}, {40, 30, 40, 30, 0}, {300, 300, 300, 300, 0},
        {0, 64, 32, 64, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.reported_width) + "x" + std::to_string(c.reported_height));
        ScopedConditions conditions(system_size(c.reported_width, c.reported_height));
        auto icon = load_default_window_icon();
        ASSERT_TRUE(icon.has_value());
        EXPECT_EQ(icon->width, c.width);
        EXPECT_EQ(icon->height, c.height);
        ASSERT_EQ(icon->rgba.size(), std::size_t(c.width) * c.height * 4);
        if (c.exact_artwork != 0) {
            EXPECT_EQ(icon->rgba, embedded_image(c.exact_artwork).rgba);
        }
        // Scaled or not, the middle of the left edge is inside the tile and the corner is not.
        const std::size_t middle_left = (std::size_t(c.height / 2) * c.width + c.width / 10) * 4;
        EXPECT_EQ(icon->rgba[middle_left + 3], 255);
        // The corner need only have alpha below 64, which allows scaling to blend it with opaque
        // neighbours.
        EXPECT_LT(icon->rgba[3], 64);
        // Checked per case, so a leak is tied to the size that caused it.
        expect_nothing_left("after loading");
    }
}

TEST_F(DefaultIcon, ColourWithAlphaKeepsItAndTheMaskIsNotRead) {
    // The mask says "transparent" everywhere; were it used, every alpha would be 0.
    SyntheticIcon synthetic{pixels(2, 2, {10, 20, 30, 255, 40, 50, 60, 128, 70, 80, 90, 0, 1, 2, 3, 7}),
                            mask_with_first_bytes(2, 2, {0xFF, 0xFF, 0xFF, 0xFF})};
    ScopedConditions conditions(with_icon(2, 2, synthetic));
    const auto reads = icon_testing::counts();
    auto icon = load_default_window_icon();
    ASSERT_TRUE(icon.has_value());
    // The first and third bytes of each pixel swap from BGRA to RGBA, e.g. {10, 20, 30, 255}
    // becomes {30, 20, 10, 255}. Alphas 255, 128, 0 and 7 pass through unchanged, because at least
    // one is non-zero.
    EXPECT_EQ(icon->rgba, (std::vector<std::uint8_t>{30, 20, 10, 255, 60, 50, 40, 128, 90, 80, 70, 0, 3, 2, 1, 7}));
    // Exactly one colour read and no mask read.
    EXPECT_EQ(icon_testing::counts().colour_reads, reads.colour_reads + 1);
    EXPECT_EQ(icon_testing::counts().mask_reads, reads.mask_reads);
}

TEST_F(DefaultIcon, ColourWithoutAnyAlphaTakesItFromTheMask) {
    // Opaque exactly where the mask's first byte is 0.
    SyntheticIcon synthetic{pixels(3, 2, {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0,   //
                                          1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}),
                            mask_with_first_bytes(3, 2, {0x00, 0xFF, 0x00, 0x01, 0x80, 0x00})};
    ScopedConditions conditions(with_icon(3, 2, synthetic));
    const auto reads = icon_testing::counts();
    auto icon = load_default_window_icon();
    ASSERT_TRUE(icon.has_value());
    // Mask first bytes 0x00, 0xFF, 0x00, 0x01, 0x80, 0x00 give alphas 255, 0, 255, 0, 0, 255; any
    // non-zero first byte means transparent.
    EXPECT_EQ(icon->rgba, (std::vector<std::uint8_t>{30, 20, 10, 255, 60, 50, 40, 0, 90, 80, 70, 255,  //
                                                     3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 255}));
    EXPECT_EQ(icon_testing::counts().colour_reads, reads.colour_reads + 1);
    // The mask is read exactly once, because no colour pixel carried alpha.
    EXPECT_EQ(icon_testing::counts().mask_reads, reads.mask_reads + 1);
}

TEST_F(DefaultIcon, EveryFailureGivesNoIconPrintsNothingAndReleasesEverything) {
    // with_alpha has every byte 0x7F, so alpha is present and only the colour read matters.
    // without_alpha has zero alphas, which forces a mask read.
    const SyntheticIcon with_alpha{pixels(2, 2, std::vector<std::uint8_t>(16, 0x7F)),
                                   mask_with_first_bytes(2, 2, {0, 0, 0, 0})};
    const SyntheticIcon without_alpha{pixels(2, 2, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 1, 2, 3, 0}),
                                      mask_with_first_bytes(2, 2, {0, 0, 0, 0})};
    // Sets which of the colour and mask reads fail and the error code the failing read reports.
    auto failing_reads = [](Conditions conditions, bool colour, bool mask, std::uint32_t error) {
        conditions.read_failure = icon_testing::ReadFailure{colour, mask, error};
        return conditions;
    };
    Conditions absent_module = system_size(2, 2);
    absent_module.module_absent = true;
    Conditions other_group = system_size(2, 2);
    other_group.icons.emplace();
    // A table holding only resource 1, so group 32512 is missing.
    other_group.icons->emplace(std::uint16_t(1), with_alpha);

    struct Case {
        const char* what;
        Conditions conditions;
        std::uint32_t code;
    };
    // Traced by the cases: a failing read's code 5 comes back as 0x80070005 and 31 as 0x8007001F.
    // A read failing with 0, or a bitmap with fewer lines than the icon's size, gives
    // kUnspecifiedFailure. The monochrome icon has no colour bitmap and a 2x4 mask for a 2x2 size.
    const Case cases[] = {
        {"a monochrome icon", with_icon(2, 2, SyntheticIcon{std::nullopt, mask_with_first_bytes(2, 4, {0, 0, 0, 0, 0, 0, 0, 0})}),
         0x80070032},
        {"no resource 32512", other_group, 0x80070716},
        {"no module", absent_module, 0x8007007E},
        {"an unreadable colour bitmap", failing_reads(with_icon(2, 2, with_alpha), true, false, 5), 0x80070005},
        {"an unreadable colour bitmap, no reason", failing_reads(with_icon(2, 2, with_alpha), true, false, 0),
         kUnspecifiedFailure},
        {"an unreadable mask", failing_reads(with_icon(2, 2, without_alpha), false, true, 31), 0x8007001F},
        {"a colour bitmap shorter than asked",
         with_icon(2, 3, SyntheticIcon{pixels(2, 2, std::vector<std::uint8_t>(16, 0x7F)),
                                       mask_with_first_bytes(2, 3, {0, 0, 0, 0, 0, 0})}),
         kUnspecifiedFailure},
        {"a mask shorter than asked",
         with_icon(2, 2, SyntheticIcon{without_alpha.colour, mask_with_first_bytes(2, 1, {0, 0})}), kUnspecifiedFailure},
        {"an icon whose data is damaged",
         with_icon(2, 2, SyntheticIcon{pixels(2, 2, {1, 2, 3}), mask_with_first_bytes(2, 2, {0, 0, 0, 0})}),
         0x8007000D},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedConditions conditions(c.conditions);
        platform::SetLastError(0);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        // This form must print nothing and leave no handles, whatever went wrong.
        auto icon = load_default_window_icon();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(icon.has_value());
        expect_nothing_left(c.what);

        platform::SetLastError(0);
        // load_window_icon_image exposes the reason that load_default_window_icon drops; both must
        // release everything.
        auto reason = load_window_icon_image();
        ASSERT_FALSE(reason.has_value());
        EXPECT_EQ(reason.error().code, c.code);
        // Only the monochrome case also checks the message text.
        if (c.code == 0x80070032) {
            EXPECT_EQ(reason.error().message, "monochrome icons are not supported");
        }
        expect_nothing_left(c.what);
    }
}

TEST_F(DefaultIcon, ReadBitmapPixelsRefusesBadArgumentsWithoutReading) {
    const auto reads = icon_testing::counts();
    platform::SetLastError(0);
    // A null bitmap fails with 0x80070006.
    auto no_bitmap = read_bitmap_pixels(nullptr, 4, 4);
    ASSERT_FALSE(no_bitmap.has_value());
    EXPECT_EQ(no_bitmap.error().code, 0x80070006u);
    // An invented handle value is refused as well.
    auto made_up = read_bitmap_pixels(reinterpret_cast<platform::HBITMAP>(std::intptr_t{-1}), 4, 4);
    ASSERT_FALSE(made_up.has_value());

    // Zero or negative sides, and a 2^30 by 2^30 size, are each refused. The counters below show
    // that none of these calls reached a read.
    const std::pair<int, int> sizes[] = {{0, 4}, {4, 0}, {-3, 4}, {4, -3}, {1 << 30, 1 << 30}};
    for (auto [width, height] : sizes) {
        auto result = read_bitmap_pixels(nullptr, width, height);
        EXPECT_FALSE(result.has_value()) << width << "x" << height;
    }
    EXPECT_EQ(icon_testing::counts().colour_reads, reads.colour_reads);
    EXPECT_EQ(icon_testing::counts().mask_reads, reads.mask_reads);
}

} // namespace
