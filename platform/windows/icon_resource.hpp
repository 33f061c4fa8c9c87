// The program's icon resources and the system calls that turn one into pixels.
//
// The executable carries icon groups: a directory of images of one picture at several sizes, each
// image a PNG file compiled in by the build. Loading a group at a size makes an icon: a 32-bit
// colour bitmap (blue, green, red, alpha per pixel; straight alpha) and a mask bitmap (clear where
// the icon is opaque, set where it is transparent). The calls keep the system's conventions, since
// the program's logic is written against them: handles are plain values that the caller releases
// with explicit calls, true and false are returned as non-zero and zero, and a failing call leaves
// its reason in the calling thread's last error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace platform {

// ---- Resources the executable carries ----

// One entry of an icon group's directory. A side is kept in one byte, so 256 is recorded as 0.
struct IconDirectoryEntry {
    std::uint8_t width;
    std::uint8_t height;
    std::uint8_t colour_count; // 0: not a palette image
    std::uint8_t reserved;
    std::uint16_t planes;
    std::uint16_t bit_count;
    std::uint32_t bytes_in_resource;
    std::uint16_t id; // the icon image resource holding this image
};

// An icon image resource: the bytes of one PNG file.
struct IconImageResource {
    std::uint16_t id;
    std::span<const std::uint8_t> data;
};

struct IconGroupResource {
    std::uint16_t id;
    std::uint16_t language;
    std::span<const IconDirectoryEntry> directory;
};

struct ModuleResources {
    std::span<const IconGroupResource> icon_groups;
    std::span<const IconImageResource> icon_images;
};

// The resources of the running executable. The build generates its definition from the images in
// assets/icons (cmake/icon_resources.cmake).
const ModuleResources& module_resources();

// The id of the directory's image that best fits width x height: the same size when present, else
// the smallest of those at least as large, else the largest. 0 when the directory is empty.
std::uint16_t best_icon_image(std::span<const IconDirectoryEntry> directory, int width, int height);

// ---- Handles ----

struct ModuleObject;
struct IconObject;
struct BitmapObject;
struct DeviceContextObject;

using HANDLE = void*;
using HGDIOBJ = void*;
using HMODULE = ModuleObject*;
using HINSTANCE = HMODULE;
using HICON = IconObject*;
using HBITMAP = BitmapObject*;
using HDC = DeviceContextObject*;

// ---- Values the calls take and give ----

inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;

inline constexpr unsigned IMAGE_BITMAP = 0;
inline constexpr unsigned IMAGE_ICON = 1;
inline constexpr unsigned IMAGE_CURSOR = 2;

inline constexpr unsigned LR_DEFAULTCOLOR = 0x0000;
inline constexpr unsigned LR_DEFAULTSIZE = 0x0040;

inline constexpr unsigned DIB_RGB_COLORS = 0;
inline constexpr std::uint32_t BI_RGB = 0;

// System error numbers the calls leave as the last error.
inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint32_t ERROR_INVALID_DATA = 13;
inline constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_MOD_NOT_FOUND = 126;
inline constexpr std::uint32_t ERROR_INVALID_CURSOR_HANDLE = 1402; // also for icons
inline constexpr std::uint32_t ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr std::uint32_t ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr std::uint32_t ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

struct ICONINFO {
    int fIcon;                // non-zero: an icon, not a cursor
    std::uint32_t xHotspot;   // the centre, for an icon
    std::uint32_t yHotspot;
    HBITMAP hbmMask;          // twice the icon's height for a monochrome icon
    HBITMAP hbmColor;         // null for a monochrome icon
};

struct BITMAPINFOHEADER {
    std::uint32_t biSize;     // 40
    std::int32_t biWidth;
    std::int32_t biHeight;    // negative: rows from the top
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    std::uint8_t rgbBlue;
    std::uint8_t rgbGreen;
    std::uint8_t rgbRed;
    std::uint8_t rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

// A resource named by number rather than by text.
inline const wchar_t* MAKEINTRESOURCEW(std::uint16_t id) {
    return reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(id));
}

// ---- The calls ----

// SM_CXICON, SM_CYICON: the size of a large icon in device pixels, from GTK's screen resolution
// and the display's scale while GTK has a display (32 at 96 dots per inch and a scale of 1, 64 at
// a scale of 2), else 32. Any other index: 0.
int GetSystemMetrics(int index);

// The executable's own module for a null name. Named modules are not found (null,
// ERROR_MOD_NOT_FOUND).
HMODULE GetModuleHandleW(const wchar_t* module_name);

// Loads icon group `name` (a number, see MAKEINTRESOURCEW) of `instance` as an icon of cx x cy
// pixels: the group's best-fitting image, decoded and scaled to exactly that size. A zero size
// takes the system icon size with LR_DEFAULTSIZE, else the chosen image's own size. Only
// IMAGE_ICON with LR_DEFAULTCOLOR or LR_DEFAULTSIZE is provided. Returns the icon (an HICON), or
// null with the last error set.
HANDLE LoadImageW(HINSTANCE instance, const wchar_t* name, unsigned type, int cx, int cy, unsigned flags);

// Fills `info` with new copies of the icon's bitmaps, which the caller deletes with DeleteObject.
int GetIconInfo(HICON icon, ICONINFO* info);

// A memory device context; `dc` null or a live device context.
HDC CreateCompatibleDC(HDC dc);

// Copies scan lines [start, start + lines) of the bitmap into `bits` as a device-independent
// bitmap described by `info`: 32 bits per pixel (blue, green, red, alpha), BI_RGB, rows of
// biWidth pixels, from the top when biHeight is negative, else from the bottom. Scan lines outside
// the bitmap are not copied. Returns the number of scan lines copied, or 0 with the last error
// set. A null `bits` (asking for the format only) and other formats are not provided.
int GetDIBits(HDC dc, HBITMAP bitmap, unsigned start, unsigned lines, void* bits, BITMAPINFO* info,
              unsigned usage);

int DeleteDC(HDC dc);
int DeleteObject(HGDIOBJ object); // bitmaps
int DestroyIcon(HICON icon);

std::uint32_t GetLastError();
void SetLastError(std::uint32_t error);

} // namespace platform

// ---- Conditions for tests ----
// Tests put the calls above into situations the executable's own resources never produce, and
// watch what the caller does with them.
namespace platform::icon_testing {

// 32-bit pixels, rows from the top, four bytes each: blue, green, red, alpha. In a mask the first
// byte is 0 where the icon is opaque and 0xFF where it is transparent.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
};

// An icon that LoadImageW hands out exactly as given, whatever size is asked for.
struct SyntheticIcon {
    std::optional<Pixels> colour; // none: a monochrome icon
    Pixels mask;
};

// Makes GetDIBits fail on the chosen bitmaps of icons, leaving `last_error`.
struct ReadFailure {
    bool colour = true;
    bool mask = true;
    std::uint32_t last_error = 0;
};

struct Conditions {
    std::optional<int> system_icon_width;  // what GetSystemMetrics(SM_CXICON) answers
    std::optional<int> system_icon_height; // what GetSystemMetrics(SM_CYICON) answers
    bool module_absent = false;            // GetModuleHandleW(nullptr) finds nothing
    // In place of the executable's icon groups: icon id -> icon. An id not in it is missing.
    std::optional<std::map<std::uint16_t, SyntheticIcon>> icons;
    std::optional<ReadFailure> read_failure;
};

// Puts the conditions in force for its lifetime, then restores those that were in force before.
class ScopedConditions {
public:
    explicit ScopedConditions(Conditions conditions);
    ~ScopedConditions();
    ScopedConditions(const ScopedConditions&) = delete;
    ScopedConditions& operator=(const ScopedConditions&) = delete;

private:
    Conditions previous_;
};

// Live handles of each kind, and GetDIBits calls made on the colour and mask bitmaps that
// GetIconInfo handed out, since the process started.
struct Counts {
    std::size_t live_icons = 0;
    std::size_t live_bitmaps = 0;
    std::size_t live_device_contexts = 0;
    std::size_t colour_reads = 0;
    std::size_t mask_reads = 0;
};
Counts counts();

} // namespace platform::icon_testing
