// The toast activator: QueryInterface and CreateInstance with their result codes, Activate's checks,
// the pending conversation it stores and the hand-over to the main thread.
#include <gtest/gtest.h>

#include <glib.h>

#include "shell/gtk/app_inner.hpp"
#include "src/notifications/activator.hpp"
#include "src/notifications/notification_state.hpp"
#include "src/notifications/open_chat.hpp"

namespace {

namespace com = platform::com;
using namespace quorvelane_desktop::notifications;

// Activate compares the identity it is given against this text exactly: the checks test ignores a
// click whose identity differs only in case, has a trailing space, or is empty.
constexpr const char* kIdentity = "app.quorvelane.desktop";

// Each test gets a fresh AppInner, shared with the App that wraps it, so the flags the tests set
// on inner are the ones the App and the activator see. The App also gets its own
// NotificationState, which take() reads back.
struct Fixture : ::testing::Test {
    Fixture() : inner(std::make_shared<shell::AppInner>()), app(inner) {
        // Records the test's own thread as the main thread. run_main_thread, which drains the
        // default GLib context, runs on this same thread.
        inner->main_thread = std::this_thread::get_id();
        // Registered before any activator exists. take() reaches this state through app.state, and
        // Activate's stored conversation is expected to be there.
        app.manage(NotificationState{});
    }
    // Runs what was handed to the main thread; returns how many loop iterations dispatched work.
    int run_main_thread() {
        int ran = 0;
        while (g_main_context_iteration(nullptr, FALSE)) ++ran;
        return ran;
    }
    // attach adopts the reference the new object starts with and adds none. Each call makes a
    // separate factory.
    com::ComPtr<ActivatorFactory> factory() { return com::ComPtr<ActivatorFactory>::attach(new ActivatorFactory(app, kIdentity)); }
    com::ComPtr<com::INotificationActivationCallback> activator() {
        com::ComPtr<com::INotificationActivationCallback> created;
        // A null outer unknown means no aggregation. EXPECT is used rather than ASSERT because
        // gtest's ASSERT macros can only appear in functions returning void.
        EXPECT_EQ(factory()->CreateInstance(nullptr, &com::IID_INotificationActivationCallback, created.put_void()), com::S_OK);
        return created;
    }
    // Taking removes the pending conversation, so a second take with nothing stored in between
    // gives nullopt.
    std::optional<std::string> take() { return app.state<NotificationState>().take(); }

    std::shared_ptr<shell::AppInner> inner;
    shell::App app;
};

using Activator = Fixture;

// The identity flag marks the interfaces whose pointer must be the IUnknown pointer itself. The
// other succeeding interfaces may hand out a different pointer, but querying any of them for
// IUnknown must lead back to that same identity.
TEST_F(Activator, QueryInterfaceTable) {
    auto object = activator();
    struct Case {
        const com::IID* iid;
        com::HRESULT result;
        bool identity;
    };
    // An IID the activator has no reason to know, parsed from text. The optional is dereferenced
    // without a check.
    const com::IID unknown_iid = *com::parse_guid("12345678-1234-1234-1234-123456789ABC");
    const std::vector<Case> cases = {
        {&com::IID_IUnknown, com::S_OK, true},
        {&com::IID_IInspectable, com::S_OK, true},
        {&com::IID_IAgileObject, com::S_OK, true},
        {&com::IID_INotificationActivationCallback, com::S_OK, false},
        {&com::IID_IMarshal, com::S_OK, false},
        {&com::IID_IWeakReferenceSource, com::S_OK, false},
        {&com::IID_IClassFactory, com::E_NOINTERFACE, false},
        {&unknown_iid, com::E_NOINTERFACE, false},
    };
    com::ComPtr<com::IUnknown> identity;
    // The reference identity that every later comparison uses.
    ASSERT_EQ(object->QueryInterface(&com::IID_IUnknown, identity.put_void()), com::S_OK);
    for (const auto& c : cases) {
        // Seeded with a non-null value, so a failing call that left the slot untouched would be
        // caught. Failures must write nullptr.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(object->QueryInterface(c.iid, &out), c.result) << com::guid_text(*c.iid);
        if (c.result != com::S_OK) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        // Adopts the reference QueryInterface added, so it is released when the iteration ends.
        auto got = com::ComPtr<com::IUnknown>::attach(static_cast<com::IUnknown*>(out));
        if (c.identity) {
            EXPECT_EQ(got.get(), identity.get());
        }
        // Every interface leads back to the same identity.
        com::ComPtr<com::IUnknown> back;
        ASSERT_EQ(got->QueryInterface(&com::IID_IUnknown, back.put_void()), com::S_OK);
        EXPECT_EQ(back.get(), identity.get()) << com::guid_text(*c.iid);
    }
    void* out = nullptr;
    // A null IID or a null out slot is answered with E_POINTER, not dereferenced.
    EXPECT_EQ(object->QueryInterface(nullptr, &out), com::E_POINTER);
    EXPECT_EQ(object->QueryInterface(&com::IID_IUnknown, nullptr), com::E_POINTER);
}

// IInspectable is answered but reports no IIDs, an empty class name and BaseTrust. Each out value
// is seeded with something else first, so the test sees the getter write it.
TEST_F(Activator, InspectableAnswersNothingAndBaseTrust) {
    auto object = activator();
    com::ComPtr<com::IInspectable> inspectable;
    ASSERT_EQ(object.as(com::IID_IInspectable, inspectable), com::S_OK);
    com::ULONG count = 7;
    com::IID* iids = reinterpret_cast<com::IID*>(1);
    EXPECT_EQ(inspectable->GetIids(&count, &iids), com::S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(iids, nullptr);
    com::HString name = u"x";
    EXPECT_EQ(inspectable->GetRuntimeClassName(&name), com::S_OK);
    EXPECT_TRUE(name.empty());
    com::TrustLevel level = com::TrustLevel::FullTrust;
    EXPECT_EQ(inspectable->GetTrustLevel(&level), com::S_OK);
    EXPECT_EQ(level, com::TrustLevel::BaseTrust);
    // Each getter checks its own out pointer before writing.
    EXPECT_EQ(inspectable->GetIids(nullptr, &iids), com::E_POINTER);
    EXPECT_EQ(inspectable->GetRuntimeClassName(nullptr), com::E_POINTER);
    EXPECT_EQ(inspectable->GetTrustLevel(nullptr), com::E_POINTER);
}

// The factory's refusals come first, each with its own code, then one successful creation, then
// the interfaces the factory itself answers.
TEST_F(Activator, CreateInstanceTable) {
    auto made = factory();
    void* out = reinterpret_cast<void*>(1);
    com::ComPtr<com::IUnknown> outer;
    ASSERT_EQ(made->QueryInterface(&com::IID_IUnknown, outer.put_void()), com::S_OK);
    // Any outer unknown is refused with CLASS_E_NOAGGREGATION, even the factory's own.
    EXPECT_EQ(made->CreateInstance(outer.get(), &com::IID_IUnknown, &out), com::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(made->CreateInstance(nullptr, nullptr, &out), com::E_POINTER);
    EXPECT_EQ(made->CreateInstance(nullptr, &com::IID_IUnknown, nullptr), com::E_POINTER);
    // The created object does not answer IClassFactory (see the QueryInterface table), so creation
    // fails with E_NOINTERFACE and clears out.
    EXPECT_EQ(made->CreateInstance(nullptr, &com::IID_IClassFactory, &out), com::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(made->CreateInstance(nullptr, &com::IID_IUnknown, &out), com::S_OK);
    // The raw pointer is not wrapped, so its reference is released by hand.
    static_cast<com::IUnknown*>(out)->Release();
    // Locking and unlocking the server only have their result codes checked here.
    EXPECT_EQ(made->LockServer(true), com::S_OK);
    EXPECT_EQ(made->LockServer(false), com::S_OK);
    // The factory answers its own table.
    com::ComPtr<com::IClassFactory> as_factory;
    EXPECT_EQ(made.as(com::IID_IClassFactory, as_factory), com::S_OK);
    com::ComPtr<com::INotificationActivationCallback> not_a_callback;
    // The factory and the activator it makes are distinct objects: the factory does not answer the
    // callback interface.
    EXPECT_EQ(made.as(com::IID_INotificationActivationCallback, not_a_callback), com::E_NOINTERFACE);
}

TEST_F(Activator, TheWeakReferenceResolvesOnlyWhileTheObjectLives) {
    auto object = activator();
    com::ComPtr<com::IWeakReferenceSource> source;
    ASSERT_EQ(object.as(com::IID_IWeakReferenceSource, source), com::S_OK);
    com::ComPtr<com::IWeakReference> weak;
    ASSERT_EQ(source->GetWeakReference(weak.put()), com::S_OK);
    com::ComPtr<com::IInspectable> strong;
    // While strong references exist, Resolve yields a live object.
    ASSERT_EQ(weak->Resolve(&com::IID_IInspectable, strong.put()), com::S_OK);
    EXPECT_NE(strong.get(), nullptr);
    // Every strong reference is dropped in turn. The weak reference alone must not keep the object
    // alive.
    strong.reset();
    source.reset();
    object.reset();
    // Once the object is gone, Resolve still succeeds but writes nullptr. That is how a dead weak
    // reference shows.
    ASSERT_EQ(weak->Resolve(&com::IID_IInspectable, strong.put()), com::S_OK);
    EXPECT_EQ(strong.get(), nullptr);
}

TEST_F(Activator, TheMarshalerPassesTheObjectWithinTheProcess) {
    auto object = activator();
    com::ComPtr<com::IMarshal> marshal;
    ASSERT_EQ(object.as(com::IID_IMarshal, marshal), com::S_OK);
    com::CLSID clsid{};
    // The unmarshal class is the in-process free-threaded marshaler's CLSID.
    EXPECT_EQ(marshal->GetUnmarshalClass(&com::IID_IUnknown, object.get(), com::MSHCTX_INPROC, nullptr, 0, &clsid), com::S_OK);
    EXPECT_EQ(clsid, com::CLSID_InProcFreeMarshaler);
    com::MarshalStream stream;
    ASSERT_EQ(marshal->MarshalInterface(&stream, &com::IID_INotificationActivationCallback, object.get(), com::MSHCTX_INPROC,
                                        nullptr, 0),
              com::S_OK);
    com::ComPtr<com::INotificationActivationCallback> again;
    // Marshalling into the stream and unmarshalling within the same process gives back the very
    // same pointer, with no proxy in between.
    ASSERT_EQ(marshal->UnmarshalInterface(&stream, &com::IID_INotificationActivationCallback, again.put_void()), com::S_OK);
    EXPECT_EQ(again.get(), object.get());
}

TEST_F(Activator, ActivateStoresTheConversationAndHandsTheRestToTheMainThread) {
    auto object = activator();
    // The arguments are the identity, the launch arguments (the conversation id), and no input
    // data with a count of zero.
    EXPECT_EQ(object->Activate(u"app.quorvelane.desktop", u"room-1", nullptr, 0), com::S_OK);
    // A second click before the main thread runs replaces the first.
    EXPECT_EQ(object->Activate(u"app.quorvelane.desktop", u"room-2", nullptr, 0), com::S_OK);
    // At least one pass dispatched work, so the hand-over was queued for the main thread.
    EXPECT_GE(run_main_thread(), 1);
    // Without a main window nothing could open it: it stays pending, the later one.
    EXPECT_EQ(take(), "room-2");
    // The pending conversation was consumed by the first take.
    EXPECT_EQ(take(), std::nullopt);
}

// Clicks failing a check still return S_OK and store nothing. The ignored arguments include an
// empty one, one of 65 characters, and ones holding a dot, a space or non-ASCII letters. The
// identity must match exactly.
TEST_F(Activator, ClicksThatFailTheChecksAreIgnored) {
    auto object = activator();
    const std::vector<std::pair<std::u16string, std::u16string>> ignored = {
        {u"App.quorvelane.desktop", u"c1"},
        {u"app.quorvelane.desktop ", u"c1"},
        {u"", u"c1"},
        {u"app.quorvelane.desktop", u""},
        {u"app.quorvelane.desktop", std::u16string(65, u'a')},
        {u"app.quorvelane.desktop", u"c.1"},
        {u"app.quorvelane.desktop", u"c 1"},
        {u"app.quorvelane.desktop", u"대화"},
    };
    for (const auto& [identity, args] : ignored) EXPECT_EQ(object->Activate(identity.c_str(), args.c_str(), nullptr, 0), com::S_OK);
    // Unpaired surrogates: a high one closing the arguments, and a low one opening the identity.
    const std::u16string lone_high{u'c', char16_t(0xD800)};
    const std::u16string lone_low{char16_t(0xDC00), u'a'};
    // Text that cannot be converted is reported with this code rather than ignored with S_OK,
    // whichever of the two strings holds it.
    EXPECT_EQ(object->Activate(u"app.quorvelane.desktop", lone_high.c_str(), nullptr, 0), com::hresult(0x80070459));
    EXPECT_EQ(object->Activate(lone_low.c_str(), u"c1", nullptr, 0), com::hresult(0x80070459));
    // None of the ten calls queued anything for the main thread.
    EXPECT_EQ(run_main_thread(), 0);
    EXPECT_EQ(take(), std::nullopt);
    // Exactly 64 characters is accepted. No main-thread pass runs before take, because the
    // conversation is stored by Activate itself.
    EXPECT_EQ(object->Activate(u"app.quorvelane.desktop", std::u16string(64, u'z').c_str(), nullptr, 0), com::S_OK);
    EXPECT_EQ(take(), std::string(64, 'z'));
}

// loop_ended is set under loop_mutex before the activator is made, so the hand-over to the main
// thread fails from the first click.
TEST_F(Activator, AnEndedLoopIsReportedAndTheConversationStaysPending) {
    {
        std::lock_guard lock(inner->loop_mutex);
        inner->loop_ended = true;
    }
    auto object = activator();
    ::testing::internal::CaptureStderr();
    // The failed hand-over does not change the result: Activate still answers S_OK.
    EXPECT_EQ(object->Activate(u"app.quorvelane.desktop", u"c9", nullptr, 0), com::S_OK);
    // The failure goes to stderr as one line: a fixed prefix, a colon, then the loop's own error
    // text.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "알림 클릭을 처리하지 못했다: the event loop has ended\n");
    // The conversation was stored before the hand-over failed, so it is still pending.
    EXPECT_EQ(take(), "c9");
}

TEST(PendingConversation, StateTable) {
    NotificationState state;
    EXPECT_EQ(state.take(), std::nullopt); // none pending
    state.store("a");
    state.store("b"); // the latest click wins
    EXPECT_EQ(state.take(), "b");
    EXPECT_EQ(state.take(), std::nullopt); // taking leaves none
    // Copies share one stored value, as the last check shows: storing through the copy is seen by
    // taking from the original.
    NotificationState copy = state;
    copy.store("c");
    EXPECT_EQ(state.take(), "c"); // copies share the value
}

// A page may open a chat only on the home's scheme, host and port, and not on the exact path
// /login. The query and fragment do not rescue /login, while /login/ and /Login pass because the
// comparison is exact and case-sensitive.
TEST(PendingConversation, LoginAndOriginRules) {
    const auto home = *platform::Url::parse("https://app.example/");
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://app.example/", true},
        {"https://app.example/inbox", true},
        {"https://app.example/login", false},
        {"https://app.example/login?next=x", false},
        {"https://app.example/login#top", false},
        {"https://app.example/login/", true},
        {"https://app.example/Login", true},
        {"https://app.example:8443/", false},
        {"http://app.example/", false},
        {"https://other.example/", false},
        {"about:blank", false},
    };
    for (const auto& [page, can] : cases)
        EXPECT_EQ(page_can_open_chat(home, *platform::Url::parse(page)), can) << page;
}

// The identifier is inserted as-is between single quotes. The script calls the page's hook when it
// is a function, and otherwise navigates to /chats/ followed by the id.
TEST(OpenChatScript, IdentifierStandsBetweenTheQuotes) {
    EXPECT_EQ(open_chat_script("c1"),
              "(() => { const id = 'c1'; if (typeof window.__QUORVELANE_OPEN_CHAT__ === 'function') "
              "window.__QUORVELANE_OPEN_CHAT__(id); else location.assign('/chats/' + id); })()");
}

} // namespace
