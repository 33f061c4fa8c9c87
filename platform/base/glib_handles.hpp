// Owners for GLib, GIO and GObject references and for g_malloc'd strings. Each holds one
// reference (or one allocation) and drops it on destruction; they are move-only.
//
// A pointer handed to an owner is adopted: the owner takes over the reference the caller held and
// does not add one. Use `GObjectPtr<T>::ref()` to keep an object the caller does not own.
// Out-parameters of GLib calls are filled through `out()`, which drops what the owner held first:
//
//     GErrorPtr error;
//     GVariantPtr reply = GVariantPtr::adopt(g_dbus_connection_call_sync(..., error.out()));
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <utility>

namespace platform {

template <class T, class Free>
class GOwned {
public:
    GOwned() = default;
    GOwned(std::nullptr_t) {}
    GOwned(GOwned&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    GOwned& operator=(GOwned&& other) noexcept {
        if (this != &other) reset(std::exchange(other.ptr_, nullptr));
        return *this;
    }
    GOwned(const GOwned&) = delete;
    GOwned& operator=(const GOwned&) = delete;
    ~GOwned() { reset(); }

    // Takes over the reference `ptr` carries (null is allowed).
    [[nodiscard]] static GOwned adopt(T* ptr) {
        GOwned owned;
        owned.ptr_ = ptr;
        return owned;
    }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    // Gives the reference back to the caller, who must drop it.
    [[nodiscard]] T* release() { return std::exchange(ptr_, nullptr); }
    // The reference handed on to a callee that takes ownership (a "transfer full" argument).
    [[nodiscard]] T* leak() { return release(); }

    // Drops the held reference and adopts `ptr`.
    void reset(T* ptr = nullptr) {
        if (T* old = std::exchange(ptr_, ptr)) Free{}(old);
    }

    // For a GLib out-parameter: drops what is held and lets the callee store a new reference.
    T** out() {
        reset();
        return &ptr_;
    }

private:
    T* ptr_ = nullptr;
};

namespace glib_free {
struct Object {
    void operator()(gpointer ptr) const { g_object_unref(ptr); }
};
struct Variant {
    void operator()(GVariant* ptr) const { g_variant_unref(ptr); }
};
struct Error {
    void operator()(GError* ptr) const { g_error_free(ptr); }
};
struct Bytes {
    void operator()(GBytes* ptr) const { g_bytes_unref(ptr); }
};
struct MainLoop {
    void operator()(GMainLoop* ptr) const { g_main_loop_unref(ptr); }
};
struct Source {
    void operator()(GSource* ptr) const { g_source_unref(ptr); }
};
// A source attached to a main context: taken off the context, then let go.
struct AttachedSource {
    void operator()(GSource* ptr) const {
        g_source_destroy(ptr);
        g_source_unref(ptr);
    }
};
struct MainContext {
    void operator()(GMainContext* ptr) const { g_main_context_unref(ptr); }
};
struct VariantIter {
    void operator()(GVariantIter* ptr) const { g_variant_iter_free(ptr); }
};
struct Memory {
    void operator()(gpointer ptr) const { g_free(ptr); }
};
} // namespace glib_free

// Any GObject: widgets, GIO objects, D-Bus connections, messages, proxies, pixbufs.
template <class T>
class GObjectPtr : public GOwned<T, glib_free::Object> {
public:
    using GOwned<T, glib_free::Object>::GOwned;
    GObjectPtr(GOwned<T, glib_free::Object>&& owned) : GOwned<T, glib_free::Object>(std::move(owned)) {}

    [[nodiscard]] static GObjectPtr adopt(T* ptr) { return GOwned<T, glib_free::Object>::adopt(ptr); }
    // Adds a reference of the owner's own; the caller keeps its own.
    [[nodiscard]] static GObjectPtr ref(T* ptr) {
        if (ptr != nullptr) g_object_ref(ptr);
        return adopt(ptr);
    }
    // Takes a floating reference over (a widget not yet in a container), or adds one.
    [[nodiscard]] static GObjectPtr ref_sink(T* ptr) {
        if (ptr != nullptr) g_object_ref_sink(ptr);
        return adopt(ptr);
    }
};

using GVariantPtr = GOwned<GVariant, glib_free::Variant>;
using GErrorPtr = GOwned<GError, glib_free::Error>;
using GBytesPtr = GOwned<GBytes, glib_free::Bytes>;
using GMainLoopPtr = GOwned<GMainLoop, glib_free::MainLoop>;
using GSourcePtr = GOwned<GSource, glib_free::Source>;
using GMainContextPtr = GOwned<GMainContext, glib_free::MainContext>;
using GVariantIterPtr = GOwned<GVariantIter, glib_free::VariantIter>;
using GAttachedSourcePtr = GOwned<GSource, glib_free::AttachedSource>;
// A string (or other block) that GLib allocated and the caller frees with g_free.
using GCharPtr = GOwned<gchar, glib_free::Memory>;

} // namespace platform
