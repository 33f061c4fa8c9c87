/*
 * Emulates a handful of Windows icon calls inside the process, around one mutex-guarded table that
 * maps integer handle keys to icons, bitmaps and device contexts. LoadImageW decodes a PNG from an
 * icon group through gdk-pixbuf, or takes a test's synthetic icon, into a table entry; GetIconInfo
 * adds bitmap copies of it; GetDIBits copies their rows out through a device context; the release
 * calls erase only entries of their own kind. Failures set a thread-local last error, and test
 * conditions in the same table override what the calls see.
 */
#include "platform/windows/icon_resource.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <variant>

#include "platform/base/glib_handles.hpp"

namespace platform {

namespace {

using icon_testing::Pixels;

// Larger icons are refused rather than allocated: no screen shows an icon of 4096 pixels.
constexpr int kLargestIconSide = 4096;
constexpr int kDefaultIconSide = 32;
// Sides scale by dots per inch over this: at 120 dots per inch the 32-pixel side becomes 40.
constexpr double kReferenceDotsPerInch = 96.0;

enum class BitmapRole { Colour, Mask };

struct Bitmap {
    Pixels pixels;
    BitmapRole role;
};

struct Icon {
    int width = 0;
    int height = 0;
    // Absent for a monochrome synthetic icon, whose mask then holds both halves at twice the
    // height.
    std::optional<Pixels> colour;
    Pixels mask;
};

struct DeviceContext {};

using Object = std::variant<Icon, Bitmap, DeviceContext>;

// Every live handle with what it stands for. Handle values are keys into this table and never
// addresses, so a stale or made-up handle is found missing instead of being followed.
struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, Object> objects;
    // Keys start above kOwnModule and step by 4, so object handles do not collide with the module
    // handle and released keys are not reused by the next additions.
    std::uintptr_t next = 0x1000000;
    icon_testing::Conditions conditions;
    icon_testing::Counts counts;
};

HandleTable& table() {
    static HandleTable instance;
    return instance;
}

// The executable's module. Modules are never released, so it is a fixed value below the range of
// the other handles.
const HMODULE kOwnModule = reinterpret_cast<HMODULE>(std::uintptr_t{0x400000});

// One per thread, so a failure on one thread does not overwrite another thread's reason.
thread_local std::uint32_t last_error = ERROR_SUCCESS;

template <class Handle>
Handle fail_with(std::uint32_t error, Handle value) {
    last_error = error;
    return value;
}

template <class Handle>
std::uintptr_t key_of(Handle handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

// Adds the object to the table; the caller holds the lock.
template <class Handle>
Handle add_object(HandleTable& t, Object object) {
    std::uintptr_t key = t.next;
    t.next += 4;
    t.objects.emplace(key, std::move(object));
    return reinterpret_cast<Handle>(key);
}

// The object of a handle when it is live and of kind T; the caller holds the lock.
template <class T, class Handle>
T* find_object(HandleTable& t, Handle handle) {
    auto found = t.objects.find(key_of(handle));
    if (found == t.objects.end()) return nullptr;
    // get_if yields null for a live handle of another kind, so a bitmap handle passed as an icon
    // is rejected like a stale one.
    return std::get_if<T>(&found->second);
}

template <class T, class Handle>
int release_object(Handle handle, std::uint32_t error_when_invalid) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    auto found = t.objects.find(key_of(handle));
    // A wrong-kind handle fails without being erased, so DeleteObject on an icon handle leaves the
    // icon live.
    if (found == t.objects.end() || !std::holds_alternative<T>(found->second))
        return fail_with(error_when_invalid, 0);
    t.objects.erase(found);
    return 1;
}

bool well_formed(const Pixels& pixels) {
    // Height may reach twice the limit because a monochrome mask stacks its two halves; a 32 x 64
    // mask needs exactly 32 * 64 * 4 = 8192 bytes.
    return pixels.width > 0 && pixels.height > 0 && pixels.width <= kLargestIconSide &&
           pixels.height <= 2 * kLargestIconSide &&
           pixels.bgra.size() == std::size_t(pixels.width) * std::size_t(pixels.height) * 4;
}

bool is_png(std::span<const std::uint8_t> data) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Only data starting with the eight-byte PNG signature reaches the decoder.
    return data.size() >= sizeof kSignature && std::memcmp(data.data(), kSignature, sizeof kSignature) == 0;
}

int entry_side(std::uint8_t recorded) { return recorded == 0 ? 256 : recorded; }

// Decodes a PNG image and scales it to exactly width x height: the icon's colour bitmap
// (straight alpha) and its mask, set wherever the colour is fully transparent.
std::optional<Icon> icon_from_png(std::span<const std::uint8_t> png, int width, int height, std::uint32_t& error) {
    // The error is set ahead of each stage, so an early return reports that stage: bad data while
    // decoding, memory afterwards.
    error = ERROR_INVALID_DATA;
    if (!is_png(png)) return std::nullopt;
    const auto stream = GObjectPtr<GInputStream>::adopt(
        g_memory_input_stream_new_from_data(png.data(), gssize(png.size()), nullptr));
    GErrorPtr decode_error;
    auto image = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_stream(stream.get(), nullptr, decode_error.out()));
    // Only 8-bit RGB images are accepted, so the copy loop below can read one byte per channel.
    if (!image || gdk_pixbuf_get_colorspace(image.get()) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(image.get()) != 8)
        return std::nullopt;

    error = ERROR_NOT_ENOUGH_MEMORY;
    if (!gdk_pixbuf_get_has_alpha(image.get())) {
        // Images without alpha get an opaque alpha channel; FALSE means no colour is made
        // transparent.
        image.reset(gdk_pixbuf_add_alpha(image.get(), FALSE, 0, 0, 0));
        if (!image) return std::nullopt;
    }
    if (gdk_pixbuf_get_width(image.get()) != width || gdk_pixbuf_get_height(image.get()) != height) {
        // Scaled only when the size differs, so an image already at the requested size is copied
        // untouched.
        image.reset(gdk_pixbuf_scale_simple(image.get(), width, height, GDK_INTERP_BILINEAR));
        if (!image) return std::nullopt;
    }
    if (gdk_pixbuf_get_n_channels(image.get()) != 4) return std::nullopt;

    Icon icon;
    icon.width = width;
    icon.height = height;
    Pixels colour{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    Pixels mask{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    const guint8* source = gdk_pixbuf_read_pixels(image.get());
    // Rows may be padded, so each row starts at a multiple of the rowstride rather than of width *
    // 4.
    const std::size_t stride = std::size_t(gdk_pixbuf_get_rowstride(image.get()));
    for (int y = 0; y < height; ++y) {
        const guint8* row = source + std::size_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guint8* rgba = row + std::size_t(x) * 4;
            std::uint8_t* bgra = &colour.bgra[(std::size_t(y) * width + x) * 4];
            // gdk-pixbuf stores red, green, blue, alpha; the bitmap wants blue first, so red and
            // blue swap places.
            bgra[0] = rgba[2];
            bgra[1] = rgba[1];
            bgra[2] = rgba[0];
            bgra[3] = rgba[3];
            // A mask pixel reads as white where transparent, black where opaque.
            const std::uint8_t bit = rgba[3] == 0 ? 0xFF : 0x00;
            std::uint8_t* m = &mask.bgra[(std::size_t(y) * width + x) * 4];
            m[0] = m[1] = m[2] = bit;
        }
    }
    icon.colour = std::move(colour);
    icon.mask = std::move(mask);
    return icon;
}

const IconGroupResource* find_group(const ModuleResources& resources, std::uint16_t id) {
    for (const auto& group : resources.icon_groups)
        if (group.id == id) return &group;
    return nullptr;
}

const IconImageResource* find_image(const ModuleResources& resources, std::uint16_t id) {
    for (const auto& image : resources.icon_images)
        if (image.id == id) return &image;
    return nullptr;
}

// The display GTK has opened, or null. Checking the type registry first keeps this from bringing
// GDK up when nothing else has: the program first asks before it opens its display.
GdkDisplay* opened_display() {
    if (g_type_from_name("GdkDisplayManager") == 0) return nullptr;
    return gdk_display_get_default();
}

// The screen resolution GTK works with, in dots per inch, when it is set.
std::optional<double> gtk_dots_per_inch() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return std::nullopt;
    gint xft_dpi = -1; // 1024 times the resolution; -1 when unset
    g_object_get(settings, "gtk-xft-dpi", &xft_dpi, nullptr);
    // A value of 98304 gives 96 dots per inch; unset or non-positive values give no resolution.
    if (xft_dpi <= 0) return std::nullopt;
    return xft_dpi / 1024.0;
}

// Device pixels per logical pixel on the display's main monitor (GDK_SCALE or the desktop's
// setting).
int display_scale(GdkDisplay* display) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Without a primary monitor the first one is used; with none at all, or a reported scale below
    // 1, the scale is 1.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    return monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

// Window icons are drawn in device pixels: the logical side at the resolution, times the scale.
int system_icon_side() {
    GdkDisplay* display = opened_display();
    if (display == nullptr) return kDefaultIconSide;
    double side = kDefaultIconSide;
    if (auto dpi = gtk_dots_per_inch()) side = side * *dpi / kReferenceDotsPerInch;
    // Rounded before scaling: 144 dots per inch at scale 2 gives 32 * 144 / 96 = 48, then 96; the
    // clamp keeps results within 16 to 256.
    side = std::round(side) * display_scale(display);
    return std::clamp(int(side), 16, 256);
}

} // namespace

std::uint16_t best_icon_image(std::span<const IconDirectoryEntry> directory, int width, int height) {
    // An image of the same size is the smallest of those at least as large, so one search finds
    // both; the first entry wins a tie.
    const IconDirectoryEntry* larger = nullptr;
    const IconDirectoryEntry* largest = nullptr;
    // Areas use the decoded sides, so an entry recorded as 0 x 0 counts as 256 x 256.
    auto area = [](const IconDirectoryEntry& e) { return long(entry_side(e.width)) * entry_side(e.height); };
    for (const auto& entry : directory) {
        // For entries 16, 32 and 48 square, a request for 24 picks 32, and one for 300 finds none
        // large enough and falls back to 48.
        if (entry_side(entry.width) >= width && entry_side(entry.height) >= height &&
            (larger == nullptr || area(entry) < area(*larger)))
            larger = &entry;
        if (largest == nullptr || area(entry) > area(*largest)) largest = &entry;
    }
    if (larger != nullptr) return larger->id;
    return largest != nullptr ? largest->id : 0;
}

int GetSystemMetrics(int index) {
    if (index != SM_CXICON && index != SM_CYICON) return 0;
    {
        HandleTable& t = table();
        std::lock_guard lock(t.mutex);
        const auto& forced = index == SM_CXICON ? t.conditions.system_icon_width : t.conditions.system_icon_height;
        if (forced) return *forced;
    }
    // The lock is already released here, so the GTK queries run without holding the table's mutex.
    return system_icon_side();
}

HMODULE GetModuleHandleW(const wchar_t* module_name) {
    if (module_name != nullptr) return fail_with(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    if (t.conditions.module_absent) return fail_with(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
    return kOwnModule;
}

HANDLE LoadImageW(HINSTANCE instance, const wchar_t* name, unsigned type, int cx, int cy, unsigned flags) {
    if (type == IMAGE_BITMAP || type == IMAGE_CURSOR) return fail_with(ERROR_RESOURCE_TYPE_NOT_FOUND, HANDLE{nullptr});
    // Any flag other than LR_DEFAULTSIZE is refused; LR_DEFAULTCOLOR is 0 and passes.
    if (type != IMAGE_ICON || (flags & ~LR_DEFAULTSIZE) != 0 || cx < 0 || cy < 0)
        return fail_with(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    if (cx > kLargestIconSide || cy > kLargestIconSide) return fail_with(ERROR_NOT_ENOUGH_MEMORY, HANDLE{nullptr});
    const std::uintptr_t name_value = reinterpret_cast<std::uintptr_t>(name);
    // Only numbered resources exist here; a pointer above the 16-bit range is a text name.
    if (name_value == 0 || name_value > 0xFFFF) return fail_with(ERROR_RESOURCE_NAME_NOT_FOUND, HANDLE{nullptr});
    const auto id = static_cast<std::uint16_t>(name_value);

    HandleTable& t = table();
    {
        std::lock_guard lock(t.mutex);
        if (instance != kOwnModule || t.conditions.module_absent)
            return fail_with(ERROR_INVALID_HANDLE, HANDLE{nullptr});
        if (t.conditions.icons) {
            auto found = t.conditions.icons->find(id);
            if (found == t.conditions.icons->end()) return fail_with(ERROR_RESOURCE_NAME_NOT_FOUND, HANDLE{nullptr});
            const auto& synthetic = found->second;
            if (!well_formed(synthetic.mask) || (synthetic.colour && !well_formed(*synthetic.colour)))
                return fail_with(ERROR_INVALID_DATA, HANDLE{nullptr});
            Icon icon;
            icon.width = synthetic.colour ? synthetic.colour->width : synthetic.mask.width;
            // A monochrome icon's mask stacks its two halves, so a 32 x 64 mask gives a 32 x 32
            // icon; cx and cy play no part in a synthetic icon's size.
            icon.height = synthetic.colour ? synthetic.colour->height : synthetic.mask.height / 2;
            icon.colour = synthetic.colour;
            icon.mask = synthetic.mask;
            return add_object<HANDLE>(t, std::move(icon));
        }
    }

    // The lock block has closed: GetSystemMetrics below takes the same non-recursive mutex, so
    // holding it here would deadlock.
    const ModuleResources& resources = module_resources();
    const IconGroupResource* group = find_group(resources, id);
    if (group == nullptr) return fail_with(ERROR_RESOURCE_NAME_NOT_FOUND, HANDLE{nullptr});
    // A zero side picks the image by the system icon size, whether or not LR_DEFAULTSIZE is set.
    const int wanted_width = cx != 0 ? cx : GetSystemMetrics(SM_CXICON);
    const int wanted_height = cy != 0 ? cy : GetSystemMetrics(SM_CYICON);
    const std::uint16_t image_id = best_icon_image(group->directory, wanted_width, wanted_height);
    const IconImageResource* image = find_image(resources, image_id);
    if (image == nullptr) return fail_with(ERROR_RESOURCE_DATA_NOT_FOUND, HANDLE{nullptr});
    int width = cx;
    int height = cy;
    // With cx = 48, cy = 0 and no flags, width stays 48 and height becomes the chosen entry's
    // side; with LR_DEFAULTSIZE it becomes the system height instead.
    if (width == 0 || height == 0) {
        const bool system_size = (flags & LR_DEFAULTSIZE) != 0;
        for (const auto& entry : group->directory) {
            if (entry.id != image_id) continue;
            if (width == 0) width = system_size ? wanted_width : entry_side(entry.width);
            if (height == 0) height = system_size ? wanted_height : entry_side(entry.height);
            break;
        }
    }
    // Checked again because the sizes may now come from GetSystemMetrics, which test conditions
    // can set to any value.
    if (width <= 0 || height <= 0 || width > kLargestIconSide || height > kLargestIconSide)
        return fail_with(ERROR_INVALID_PARAMETER, HANDLE{nullptr});

    std::uint32_t error = ERROR_SUCCESS;
    auto icon = icon_from_png(image->data, width, height, error);
    if (!icon) return fail_with(error, HANDLE{nullptr});
    // Decoding ran without the lock; it is taken again only to add the finished icon.
    std::lock_guard lock(t.mutex);
    return add_object<HANDLE>(t, std::move(*icon));
}

int GetIconInfo(HICON icon, ICONINFO* info) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    const Icon* found = find_object<Icon>(t, icon);
    // The handle is checked before `info`, so a bad handle reports the cursor-handle error even
    // when `info` is null.
    if (found == nullptr) return fail_with(ERROR_INVALID_CURSOR_HANDLE, 0);
    if (info == nullptr) return fail_with(ERROR_INVALID_PARAMETER, 0);
    info->fIcon = 1;
    // The hotspot is the centre: a 32 x 32 icon gives 16, 16, and odd sides round down.
    info->xHotspot = std::uint32_t(found->width / 2);
    info->yHotspot = std::uint32_t(found->height / 2);
    // Copies, as the caller deletes them; `found` stays valid, as adding does not move elements.
    info->hbmMask = add_object<HBITMAP>(t, Bitmap{found->mask, BitmapRole::Mask});
    info->hbmColor = found->colour ? add_object<HBITMAP>(t, Bitmap{*found->colour, BitmapRole::Colour}) : nullptr;
    return 1;
}

HDC CreateCompatibleDC(HDC dc) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    if (dc != nullptr && find_object<DeviceContext>(t, dc) == nullptr) return fail_with(ERROR_INVALID_HANDLE, HDC{nullptr});
    return add_object<HDC>(t, DeviceContext{});
}

int GetDIBits(HDC dc, HBITMAP bitmap, unsigned start, unsigned lines, void* bits, BITMAPINFO* info, unsigned usage) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    if (find_object<DeviceContext>(t, dc) == nullptr) return fail_with(ERROR_INVALID_HANDLE, 0);
    const Bitmap* source = find_object<Bitmap>(t, bitmap);
    if (source == nullptr) return fail_with(ERROR_INVALID_HANDLE, 0);
    (source->role == BitmapRole::Colour ? t.counts.colour_reads : t.counts.mask_reads) += 1;
    // The read was already counted above once both handles checked out, even when these arguments
    // are refused or a read failure is in force.
    if (info == nullptr || bits == nullptr || usage != DIB_RGB_COLORS) return fail_with(ERROR_INVALID_PARAMETER, 0);
    const BITMAPINFOHEADER& header = info->bmiHeader;
    // Only a positive width and 32-bit uncompressed rows, top-down or bottom-up, pass.
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biWidth <= 0 || header.biHeight == 0 ||
        header.biHeight == INT32_MIN || header.biBitCount != 32 || header.biCompression != BI_RGB)
        return fail_with(ERROR_INVALID_PARAMETER, 0);
    if (const auto& failure = t.conditions.read_failure;
        failure && (source->role == BitmapRole::Colour ? failure->colour : failure->mask))
        return fail_with(failure->last_error, 0);

    const bool from_top = header.biHeight < 0;
    const std::size_t dib_height = std::size_t(from_top ? -std::int64_t(header.biHeight) : header.biHeight);
    const std::size_t dib_stride = std::size_t(header.biWidth) * 4;
    // Only the columns both bitmaps have are copied; when biWidth exceeds the source, the rest of
    // each output row is left as it was.
    const std::size_t columns = std::min<std::size_t>(std::size_t(header.biWidth), std::size_t(source->pixels.width));
    const std::size_t source_stride = std::size_t(source->pixels.width) * 4;
    auto* out = static_cast<std::uint8_t*>(bits);
    int copied = 0;
    for (std::size_t scan = start; scan < std::size_t(start) + lines && scan < dib_height; ++scan) {
        // For a bottom-up 32-row DIB, scan 0 reads source row 31; for a top-down one it reads row
        // 0.
        const std::size_t row = from_top ? scan : dib_height - 1 - scan; // counted from the top
        // Scan lines past the source's height are skipped and not counted, yet still keep their
        // place in the output.
        if (row >= std::size_t(source->pixels.height)) continue;
        // Output rows are placed relative to `start`, so `bits` must hold `lines` rows of biWidth
        // * 4 bytes.
        std::memcpy(out + (scan - start) * dib_stride, source->pixels.bgra.data() + row * source_stride, columns * 4);
        ++copied;
    }
    return copied;
}

int DeleteDC(HDC dc) { return release_object<DeviceContext>(dc, ERROR_INVALID_HANDLE); }

int DeleteObject(HGDIOBJ object) { return release_object<Bitmap>(object, ERROR_INVALID_HANDLE); }

int DestroyIcon(HICON icon) { return release_object<Icon>(icon, ERROR_INVALID_CURSOR_HANDLE); }

std::uint32_t GetLastError() { return last_error; }

void SetLastError(std::uint32_t error) { last_error = error; }

} // namespace platform

namespace platform::icon_testing {

ScopedConditions::ScopedConditions(Conditions conditions) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    // The previous conditions are saved so that nested scopes unwind in reverse order, each
    // restoring what it replaced.
    previous_ = std::exchange(t.conditions, std::move(conditions));
}

ScopedConditions::~ScopedConditions() {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    t.conditions = std::move(previous_);
}

Counts counts() {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    Counts result = t.counts;
    // Live numbers are counted from the table at each call, while the read tallies here are only
    // ever increased.
    for (const auto& [key, object] : t.objects) {
        if (std::holds_alternative<Icon>(object)) ++result.live_icons;
        else if (std::holds_alternative<Bitmap>(object)) ++result.live_bitmaps;
        else ++result.live_device_contexts;
    }
    return result;
}

} // namespace platform::icon_testing
