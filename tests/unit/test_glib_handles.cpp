// The owners of GLib references and the weak-owner signal connection, on real GObjects.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/glib_handles.hpp"
#include "shell/gtk/signal_connection.hpp"

namespace {

using platform::GObjectPtr;

// Records whether an object has been finalized.
struct Finalized {
    bool done = false;
    explicit Finalized(GObject* object) {
        g_object_weak_ref(object, [](gpointer data, GObject*) { static_cast<Finalized*>(data)->done = true; }, this);
    }
};

TEST(GObjectPtrTest, AdoptTakesTheCallersReferenceAndDropsItOnce) {
    GObject* object = G_OBJECT(g_simple_action_new("a", nullptr));
    Finalized finalized(object);
    {
        auto owner = GObjectPtr<GObject>::adopt(object);
        EXPECT_EQ(object->ref_count, 1u);
        auto moved = std::move(owner);
        EXPECT_FALSE(owner);
        EXPECT_FALSE(finalized.done);
    }
    EXPECT_TRUE(finalized.done);
}

TEST(GObjectPtrTest, RefKeepsTheCallersOwnReferenceAndReleaseHandsTheOwnersBack) {
    GObject* object = G_OBJECT(g_simple_action_new("a", nullptr));
    Finalized finalized(object);
    GObject* released = nullptr;
    {
        auto owner = GObjectPtr<GObject>::ref(object);
        EXPECT_EQ(object->ref_count, 2u);
        released = owner.release();
    }
    EXPECT_EQ(object->ref_count, 2u);
    g_object_unref(released);
    g_object_unref(object);
    EXPECT_TRUE(finalized.done);
}

TEST(GObjectPtrTest, ResetDropsTheOldReferenceAfterTheNewOneIsMade) {
    GObject* first = G_OBJECT(g_simple_action_new("a", nullptr));
    Finalized finalized(first);
    auto owner = GObjectPtr<GObject>::adopt(first);
    // The replacement is made from the object being replaced, as a scaled copy of an image is.
    owner.reset(G_OBJECT(g_simple_action_new(g_action_get_name(G_ACTION(owner.get())), nullptr)));
    EXPECT_TRUE(finalized.done);
    EXPECT_STREQ(g_action_get_name(G_ACTION(owner.get())), "a");
}

TEST(GErrorPtrTest, OutReceivesTheErrorOfAGLibCall) {
    platform::GErrorPtr error;
    gchar* contents = nullptr;
    EXPECT_FALSE(g_file_get_contents("/nonexistent/quorvelane-test", &contents, nullptr, error.out()));
    ASSERT_TRUE(error);
    EXPECT_TRUE(g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT));
    // A second call through the same owner starts from an empty slot, as GLib requires.
    EXPECT_FALSE(g_file_get_contents("/nonexistent/other", &contents, nullptr, error.out()));
    EXPECT_TRUE(error);
}

TEST(GCharPtrTest, HoldsAGLibString) {
    const auto text = platform::GCharPtr::adopt(g_strdup_printf("%d-%s", 7, "x"));
    EXPECT_STREQ(text.get(), "7-x");
}

struct Counter {
    int activations = 0;
};

using CounterSlot = shell::WeakSlot<Counter, std::string>;

void on_activate(GSimpleAction*, GVariant*, gpointer data) {
    if (auto counter = CounterSlot::lock(data)) {
        EXPECT_EQ(CounterSlot::of(data).extra, "item");
        ++counter->activations;
    }
}

TEST(SignalConnectionTest, ReachesItsOwnerWhileItLivesAndNothingAfter) {
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("a", nullptr));
    auto counter = std::make_shared<Counter>();
    std::weak_ptr<Counter> watch = counter;
    const auto connection = shell::connect_weak(action.get(), "activate", on_activate, counter, std::string("item"));
    g_action_activate(G_ACTION(action.get()), nullptr);
    EXPECT_EQ(counter->activations, 1);

    // The handler keeps no strong reference: the owner goes when its last holder lets go.
    counter.reset();
    EXPECT_TRUE(watch.expired());
    g_action_activate(G_ACTION(action.get()), nullptr); // finds no owner, and must not crash
}

TEST(SignalConnectionTest, DisconnectsOnDestructionAndOutlivesItsInstance) {
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("a", nullptr));
    auto counter = std::make_shared<Counter>();
    {
        const auto connection = shell::connect_weak(action.get(), "activate", on_activate, counter, std::string("item"));
    }
    g_action_activate(G_ACTION(action.get()), nullptr);
    EXPECT_EQ(counter->activations, 0);

    // A connection whose instance has gone first lets go of nothing: a disconnect on the finalized
    // instance would be a GLib critical, made fatal here.
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    auto connection = shell::connect_weak(action.get(), "activate", on_activate, counter, std::string("item"));
    action.reset();
    connection.disconnect();
}

} // namespace
