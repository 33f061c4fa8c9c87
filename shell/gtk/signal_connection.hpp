// Signal handlers and GLib callbacks that serve an object owned elsewhere. The handler's user data
// is a weak reference to that owner (and an optional value beside it), so that a signal arriving
// while or after the owner goes finds nothing; the user data is freed with the handler.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>
#include <variant>

#include "platform/base/glib_handles.hpp"

namespace shell {

// The user data of a handler that serves `Owner`, with `Extra` beside it (an item's id, say).
template <class Owner, class Extra = std::monostate>
struct WeakSlot {
    std::weak_ptr<Owner> owner;
    Extra extra{};

    [[nodiscard]] static gpointer make(std::weak_ptr<Owner> owner, Extra extra = {}) {
        return new WeakSlot{std::move(owner), std::move(extra)};
    }
    static WeakSlot& of(gpointer data) { return *static_cast<WeakSlot*>(data); }
    // The owner, or null when it is gone.
    static std::shared_ptr<Owner> lock(gpointer data) { return of(data).owner.lock(); }

    // The notifiers that free the user data: for a GLib callback, and for a signal's closure.
    static void destroy(gpointer data) { delete static_cast<WeakSlot*>(data); }
    static void destroy_closure(gpointer data, GClosure*) { destroy(data); }
};

// One connected signal handler; disconnects it on destruction unless the instance went first.
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong id) : instance_(std::make_unique<GWeakRef>()), id_(id) {
        g_weak_ref_init(instance_.get(), instance);
    }
    SignalConnection(SignalConnection&& other) noexcept = default;
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            instance_ = std::move(other.instance_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection() { disconnect(); }

    void disconnect() {
        if (!instance_) return;
        const auto instance = platform::GObjectPtr<GObject>::adopt(G_OBJECT(g_weak_ref_get(instance_.get())));
        if (instance && id_ != 0 && g_signal_handler_is_connected(instance.get(), id_))
            g_signal_handler_disconnect(instance.get(), id_);
        g_weak_ref_clear(instance_.get());
        instance_.reset();
        id_ = 0;
    }

private:
    std::unique_ptr<GWeakRef> instance_; // boxed: a GWeakRef must not move
    gulong id_ = 0;
};

// Connects `handler` to `signal` of `instance` with a `WeakSlot<Owner, Extra>` as its user data;
// the handler reads its owner with `WeakSlot<Owner, Extra>::lock(data)`.
template <class Owner, class Extra = std::monostate, class Handler>
[[nodiscard]] SignalConnection connect_weak(gpointer instance, const char* signal, Handler handler,
                                            const std::shared_ptr<Owner>& owner, Extra extra = {}) {
    using Slot = WeakSlot<Owner, Extra>;
    const gulong id = g_signal_connect_data(instance, signal, G_CALLBACK(handler), Slot::make(owner, std::move(extra)),
                                            Slot::destroy_closure, GConnectFlags(0));
    return SignalConnection(instance, id);
}

} // namespace shell
