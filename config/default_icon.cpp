/*
 * Loads the executable's default icon resource at the system's icon size and turns it into RGBA
 * pixels for the shell. load_window_icon_image loads the icon, takes its colour and mask bitmaps,
 * reads them through read_bitmap_pixels as top-down 32-bit BGRA, takes alpha from the mask when
 * the colour has none, then swaps blue and red. Every path after loading releases the icon and its
 * bitmaps. Failures carry an HRESULT-style code built from the system's last error;
 * load_default_window_icon throws that away.
 */
#include "config/default_icon.hpp"

#include "platform/base/system_error.hpp"

#include <algorithm>
#include <utility>

namespace quorvelane_desktop::config {

namespace {

// This side is used when the system metrics report zero or less.
constexpr int kFallbackIconSide = 32;
constexpr std::uint32_t kUnspecifiedFailure = 0x80004005; // E_FAIL
// A system error number as a result code.
std::uint32_t from_system_error(std::uint32_t error) {
    // Per IconError's code format, system error number xxxx becomes 0x8007xxxx.
    return static_cast<std::uint32_t>(platform::hresult_from_win32(static_cast<std::int32_t>(error)));
}
// A buffer for more pixels than this is refused instead of allocated (256 MiB).
constexpr std::size_t kLargestPixelCount = std::size_t(1) << 26;

// Handles come back null or as all bits set when there is none.
bool usable(const void* handle) {
    return handle != nullptr && reinterpret_cast<std::intptr_t>(handle) != -1;
}

IconError from_last_error(std::string what) {
    const std::uint32_t error = platform::GetLastError();
    // A last error of zero is replaced by E_FAIL, so a failure never carries a code that reads as
    // no error.
    return {error != 0 ? from_system_error(error) : kUnspecifiedFailure, std::move(what)};
}

} // namespace

std::expected<std::vector<std::uint8_t>, IconError> read_bitmap_pixels(platform::HBITMAP bitmap, int width,
                                                                        int height) {
    // Size checks come before any multiplication or allocation.
    if (width <= 0 || height <= 0)
        return std::unexpected(IconError{from_system_error(platform::ERROR_INVALID_PARAMETER),
                                         "a bitmap of " + std::to_string(width) + "x" + std::to_string(height) +
                                             " pixels cannot be read"});
    // 8192×8192 is exactly 2^26 and passes, while 8193×8192 fails. At 4 bytes a pixel, the largest
    // buffer is 256 MiB.
    if (std::size_t(width) * std::size_t(height) > kLargestPixelCount)
        return std::unexpected(IconError{from_system_error(platform::ERROR_NOT_ENOUGH_MEMORY), "a bitmap of " + std::to_string(width) + "x" +
                                                           std::to_string(height) + " pixels is too large"});
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4, 0);

    platform::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(platform::BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A positive height would make GetDIBits return the bottom row first.
    info.bmiHeader.biHeight = -height; // rows from the top, as images are kept
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = platform::BI_RGB;

    platform::HDC dc = platform::CreateCompatibleDC(nullptr);
    const int lines = platform::GetDIBits(dc, bitmap, 0, unsigned(height), pixels.data(), &info,
                                          platform::DIB_RGB_COLORS);
    // GetDIBits returns the number of rows copied, so any count short of height counts as failure.
    if (lines == height) {
        platform::DeleteDC(dc);
        return pixels;
    }
    // The last error is taken before DeleteDC, which could otherwise overwrite it.
    IconError error = from_last_error("reading the pixels of a bitmap failed");
    if (dc != nullptr) platform::DeleteDC(dc);
    return std::unexpected(std::move(error));
}

std::expected<shell::Image, IconError> load_window_icon_image() {
    // The icon is loaded at this size, and both bitmaps are read at the same size below.
    int width = platform::GetSystemMetrics(platform::SM_CXICON);
    if (width <= 0) width = kFallbackIconSide;
    int height = platform::GetSystemMetrics(platform::SM_CYICON);
    if (height <= 0) height = kFallbackIconSide;

    // A null module name gives the running executable, so the resource comes from the program's
    // own file.
    platform::HMODULE module = platform::GetModuleHandleW(nullptr);
    if (module == nullptr) return std::unexpected(from_last_error("the program's module is not found"));
    platform::HANDLE loaded = platform::LoadImageW(module, platform::MAKEINTRESOURCEW(kDefaultIconResource),
                                                   platform::IMAGE_ICON, width, height, platform::LR_DEFAULTCOLOR);
    // usable rejects both null and all-bits-set handles.
    if (!usable(loaded)) return std::unexpected(from_last_error("the default icon resource does not load"));
    auto icon = static_cast<platform::HICON>(loaded);

    platform::ICONINFO info{};
    // GetIconInfo hands back bitmaps that the caller must delete; every exit below deletes them.
    if (!platform::GetIconInfo(icon, &info)) {
        IconError error = from_last_error("the default icon's bitmaps cannot be had");
        platform::DestroyIcon(icon);
        return std::unexpected(std::move(error));
    }
    // An icon with no colour bitmap keeps everything in its mask. Only the mask and the icon need
    // freeing here.
    if (!usable(info.hbmColor)) {
        if (usable(info.hbmMask)) platform::DeleteObject(info.hbmMask);
        platform::DestroyIcon(icon);
        return std::unexpected(IconError{from_system_error(platform::ERROR_NOT_SUPPORTED), "monochrome icons are not supported"});
    }
    // From this point every return calls release exactly once.
    auto release = [&] {
        platform::DeleteObject(info.hbmColor);
        if (usable(info.hbmMask)) platform::DeleteObject(info.hbmMask);
        platform::DestroyIcon(icon);
    };

    auto colour = read_bitmap_pixels(info.hbmColor, width, height);
    if (!colour) {
        release();
        return std::unexpected(std::move(colour.error()));
    }
    std::vector<std::uint8_t>& pixels = *colour;
    const std::size_t pixel_count = pixels.size() / 4;

    // Older icons leave the colour's alpha at zero everywhere and say what is transparent in the
    // mask; read that way, such an icon would vanish.
    bool alpha_all_zero = true;
    // The scan stops at the first nonzero alpha. A single set alpha byte is enough to keep the
    // colour's own alpha.
    for (std::size_t i = 0; i < pixel_count && alpha_all_zero; ++i) alpha_all_zero = pixels[i * 4 + 3] == 0;
    if (alpha_all_zero) {
        auto mask = read_bitmap_pixels(info.hbmMask, width, height);
        if (!mask) {
            pixels.clear();
            release();
            return std::unexpected(std::move(mask.error()));
        }
        const std::size_t common = std::min(pixel_count, mask->size() / 4);
        // Only the mask's first byte per pixel is tested. Zero (black) becomes opaque 255;
        // anything else becomes transparent 0.
        for (std::size_t i = 0; i < common; ++i) pixels[i * 4 + 3] = (*mask)[i * 4] == 0 ? 255 : 0;
    }

    // Swapping bytes 0 and 2 turns the bitmap's blue, green, red, alpha order into red, green,
    // blue, alpha.
    for (std::size_t i = 0; i < pixel_count; ++i) std::swap(pixels[i * 4], pixels[i * 4 + 2]); // BGRA to RGBA

    release();
    // Width and height are positive here, so the unsigned casts keep their values.
    return shell::Image{std::move(pixels), std::uint32_t(width), std::uint32_t(height)};
}

std::optional<shell::Image> load_default_window_icon() {
    auto image = load_window_icon_image();
    // The error's code and message are dropped here without being reported.
    if (!image) return std::nullopt;
    return std::move(*image);
}

} // namespace quorvelane_desktop::config
