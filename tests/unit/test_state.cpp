// The application-wide state registry: one value per type, first registration wins, readable
// from any thread, and a clear stop when a value is read before it was registered.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/state.hpp"
#include "src/web/home.hpp"

namespace quorvelane_state_probe::nested {
// A type outside the program's namespaces, to show the stop names the full type.
struct Unregistered {};
} // namespace quorvelane_state_probe::nested

namespace {

using shell::StateRegistry;

// Every test here registers it with a nonzero value, so a default-built value would be noticed.
struct Counter {
    int value = 0;
};
// Same layout as Counter, but a type of its own: it must get its own slot.
struct OtherCounter {
    int value = 0;
};

TEST(StateRegistry, ManageThenGet) {
    StateRegistry registry;
    // Before any manage, try_get returns nullptr rather than stopping the program as get does.
    EXPECT_EQ(registry.try_get<Counter>(), nullptr);

    EXPECT_TRUE(registry.manage(Counter{7}));
    Counter* counter = registry.try_get<Counter>();
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->value, 7);
    // get hands out a reference to the very object that try_get points at.
    EXPECT_EQ(&registry.get<Counter>(), counter);

    EXPECT_EQ(registry.try_get<OtherCounter>(), nullptr);
    // Lookup is by exact type: neither a type of the same layout nor the int inside Counter finds
    // the stored Counter.
    EXPECT_EQ(registry.try_get<int>(), nullptr);
}

TEST(StateRegistry, SecondManageKeepsTheFirstValue) {
    StateRegistry registry;
    ASSERT_TRUE(registry.manage(Counter{1}));
    Counter* first = registry.try_get<Counter>();
    ASSERT_NE(first, nullptr);

    // The second manage returns false and its value is not stored; the first object keeps both its
    // content and its address.
    EXPECT_FALSE(registry.manage(Counter{2}));
    EXPECT_EQ(registry.get<Counter>().value, 1);
    EXPECT_EQ(registry.try_get<Counter>(), first) << "the first value was replaced";
}

TEST(StateRegistry, TypesWithTheSameLayoutAreSeparate) {
    StateRegistry registry;
    EXPECT_TRUE(registry.manage(Counter{1}));
    EXPECT_TRUE(registry.manage(OtherCounter{2}));
    EXPECT_EQ(registry.get<Counter>().value, 1);
    EXPECT_EQ(registry.get<OtherCounter>().value, 2);
}

// Pointers handed out stay valid and unchanged while other types are registered afterwards
// (the map behind them rehashes).
TEST(StateRegistry, ValuesStayPutWhenOthersAreAdded) {
    StateRegistry registry;
    ASSERT_TRUE(registry.manage(std::string("home")));
    std::string* kept = registry.try_get<std::string>();
    ASSERT_NE(kept, nullptr);

    // The return values are ignored, since each of these types is registered here for the first
    // time.
    registry.manage(1);
    registry.manage(2.0);
    registry.manage(Counter{3});
    registry.manage(OtherCounter{4});
    registry.manage(std::vector<int>{1, 2, 3});
    // unique_ptr<int> is a type of its own, so it does not collide with the int registered above.
    registry.manage(std::make_unique<int>(5)); // move-only values are accepted too

    EXPECT_EQ(registry.try_get<std::string>(), kept);
    EXPECT_EQ(*kept, "home");
    ASSERT_NE(registry.try_get<std::unique_ptr<int>>(), nullptr);
    EXPECT_EQ(**registry.try_get<std::unique_ptr<int>>(), 5);
}

TEST(StateRegistry, HomeIsStoredByValue) {
    StateRegistry registry;
    auto url = platform::Url::parse("https://app.quorvelane.example/");
    ASSERT_TRUE(url.has_value());
    // Home is registered as a temporary built from the parsed Url, and reading it back serializes
    // to the same address.
    EXPECT_TRUE(registry.manage(quorvelane_desktop::web::Home{*url}));
    EXPECT_EQ(registry.get<quorvelane_desktop::web::Home>().url.serialize(), "https://app.quorvelane.example/");
}

// Large enough that a reader seeing a half-built value would notice.
struct Payload {
    int id = 0;
    std::vector<int> cells;
};

// Each N is a distinct type, so Slot<0> to Slot<15> take sixteen separate entries.
template <int N>
struct Slot {
    int value = 0;
};

// Registers Slot<0> to Slot<15> in order, each holding base plus its index; with base (t + 1) *
// 100, thread 2 offers 305 for Slot<5>.
template <int... I>
void manage_slots(StateRegistry& registry, int base, std::integer_sequence<int, I...>) {
    (registry.manage(Slot<I>{base + I}), ...);
}

template <int... I>
bool slots_hold(const StateRegistry& registry, std::integer_sequence<int, I...>) {
    // Whichever thread won a slot, its value modulo 100 is the slot's index, as 305 % 100 = 5; an
    // unregistered slot also passes.
    return ((registry.try_get<Slot<I>>() == nullptr || registry.try_get<Slot<I>>()->value % 100 == I) && ...);
}

TEST(StateRegistry, ConcurrentManageAndGet) {
    constexpr int kThreads = 8;
    constexpr int kCells = 4096;
    StateRegistry registry;
    // All eight threads meet at the latch, so their manage calls overlap as much as possible.
    std::latch start(kThreads);
    std::atomic<int> winners{0};
    std::atomic<int> torn_reads{0};
    std::atomic<int> bad_slots{0};
    std::vector<int> seen(kThreads, -1);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The payload is filled before the latch, so only registration and reading race; every
            // cell equals the thread's id.
            Payload mine{t, std::vector<int>(kCells, t)};
            start.arrive_and_wait();
            // Everyone races to register the same type, and also fills other types meanwhile.
            if (registry.manage(std::move(mine))) ++winners;
            manage_slots(registry, (t + 1) * 100, std::make_integer_sequence<int, 16>{});
            if (!slots_hold(registry, std::make_integer_sequence<int, 16>{})) ++bad_slots;

            // This thread has already tried to register, so a Payload is present whether it won or
            // lost.
            const Payload& payload = registry.get<Payload>();
            for (int cell : payload.cells)
                if (cell != payload.id) {
                    ++torn_reads;
                    break;
                }
            if (payload.cells.size() != static_cast<std::size_t>(kCells)) ++torn_reads;
            // Each thread writes only its own element, so seen needs no lock.
            seen[t] = payload.id;
        });
    }
    for (auto& thread : threads) thread.join();

    // Exactly one of the eight concurrent registrations may succeed, and every thread must have
    // read that one winner.
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(torn_reads.load(), 0);
    EXPECT_EQ(bad_slots.load(), 0);
    const int winner = registry.get<Payload>().id;
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], winner) << "thread " << t;
}

TEST(StateRegistry, ReadersWaitingForALateRegistration) {
    constexpr int kReaders = 6;
    StateRegistry registry;
    // kReaders + 1 includes the main thread, so registration begins only after every reader has
    // arrived and is about to poll.
    std::latch ready(kReaders + 1);
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            ready.arrive_and_wait();
            const Payload* payload = nullptr;
            while ((payload = registry.try_get<Payload>()) == nullptr) std::this_thread::yield();
            // A reader that sees the pointer must also see the complete value: id 42 and all 1000
            // cells.
            if (payload->id != 42 || payload->cells.size() != 1000u || payload->cells.back() != 42) ++wrong;
        });
    }
    ready.arrive_and_wait();
    EXPECT_TRUE(registry.manage(Payload{42, std::vector<int>(1000, 42)}));
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

class StateRegistryDeathTest : public ::testing::Test {
protected:
    // The threadsafe style runs the dying code in a freshly started copy of the test binary, which
    // matters because other tests here start threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StateRegistryDeathTest, GetBeforeManageStopsWithTheTypeName) {
    StateRegistry registry;
    registry.manage(Counter{1}); // other state present does not matter
    // The anchored pattern requires stderr to hold exactly this one line ending in a newline, and
    // the process must exit with code 101.
    EXPECT_EXIT(registry.get<quorvelane_desktop::web::Home>(), ::testing::ExitedWithCode(101),
                "^state\\(\\) called before manage\\(\\) for quorvelane_desktop::web::Home\n$");
}

TEST_F(StateRegistryDeathTest, GetBeforeManageNamesTypesOfOtherNamespacesInFull) {
    StateRegistry registry;
    // Even with nothing registered at all, a type outside the program's namespaces is named with
    // its full nested path.
    EXPECT_EXIT(registry.get<quorvelane_state_probe::nested::Unregistered>(), ::testing::ExitedWithCode(101),
                "^state\\(\\) called before manage\\(\\) for quorvelane_state_probe::nested::Unregistered\n$");
}

} // namespace
