// What a sealed Server-mode relay lets strangers hold, the time passed in:
// the key exchanges an address gets (a burst, then a rate) and the
// strangers waiting to show the key (the oldest pushed out, never a newcomer
// refused).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "relay/key_exchange_budget.h"
#include "relay/pending_strangers.h"

namespace {

using Clock = KeyExchangeBudget::Clock;
using std::chrono::milliseconds;

AddressKey KeyOf(const char* text) {
    return AddressKeyOf(*net::IpAddress::Parse(text));
}

// Takes until the bucket is empty (at most `limit`); how many it gave.
int TakeAll(KeyExchangeBudget& budget, const AddressKey& address, Clock::time_point at,
            int limit = 10000) {
    int taken = 0;
    while (taken < limit && budget.Take(address, at)) {
        ++taken;
    }
    return taken;
}

TEST(KeyExchangeBudgetTest, ABurstThenTheSteadyRateForEachAddressApart) {
    KeyExchangeBudget budget(10, 5);  // 10 at once, then one each 200 ms
    const Clock::time_point start{std::chrono::hours(1)};
    const AddressKey replayer = KeyOf("127.0.0.2");
    EXPECT_EQ(TakeAll(budget, replayer, start), 10);
    EXPECT_FALSE(budget.Take(replayer, start + milliseconds(199)));
    EXPECT_TRUE(budget.Take(replayer, start + milliseconds(200)));
    EXPECT_FALSE(budget.Take(replayer, start + milliseconds(200)));
    // One second refills five, not more however long the flood went on.
    EXPECT_EQ(TakeAll(budget, replayer, start + milliseconds(1200)), 5);
    // Others are not touched by it; an IPv6 /64 is one address.
    EXPECT_EQ(TakeAll(budget, KeyOf("127.0.0.3"), start + milliseconds(1200)), 10);
    EXPECT_EQ(TakeAll(budget, KeyOf("2001:db8:1:2::1"), start), 10);
    EXPECT_FALSE(budget.Take(KeyOf("2001:db8:1:2:ffff::9"), start));
    EXPECT_TRUE(budget.Take(KeyOf("2001:db8:1:3::1"), start));
    // Quiet long enough, it is full again, and no longer kept.
    EXPECT_EQ(TakeAll(budget, replayer, start + std::chrono::seconds(60)), 10);
    EXPECT_EQ(budget.Tracked(), 1u) << "only the address that just used its burst";
}

// Its defaults, against what a real Client-mode relay needs at once: its
// links opened ahead and a link for each of 100 clients, twice over.
TEST(KeyExchangeBudgetTest, TheDefaultsServeABusyClientModeRelayTwice) {
    KeyExchangeBudget budget;
    const Clock::time_point start{std::chrono::hours(1)};
    const AddressKey relay = KeyOf("127.0.0.2");
    constexpr int kBusiest = 4 + 100;
    EXPECT_EQ(TakeAll(budget, relay, start, kBusiest), kBusiest);
    EXPECT_EQ(TakeAll(budget, relay, start + milliseconds(100), kBusiest), kBusiest);
    // A replay flood gets the rest of the burst, then the rate alone.
    EXPECT_LT(TakeAll(budget, relay, start + std::chrono::seconds(1)),
              static_cast<int>(KeyExchangeBudget::kBurst));
}

// Replays spread over many addresses share one bucket until an address
// completes a handshake, which a replayer never can: a key holder's address,
// once proven, takes its own burst whatever the flood left of the shared one.
TEST(KeyExchangeBudgetTest, UnprovenAddressesShareOneBucketAndAKeyHolderLeavesIt) {
    KeyExchangeBudget budget(10, 5, 20, 10);
    const Clock::time_point start{std::chrono::hours(1)};
    const auto spread = [&](Clock::time_point at, int from) {
        int taken = 0;
        for (int i = from; i < from + 50; ++i) {
            taken += TakeAll(budget, KeyOf(("127.0.1." + std::to_string(i)).c_str()), at);
        }
        return taken;
    };
    EXPECT_EQ(spread(start, 1), 20) << "the shared burst, not 50 addresses' bursts";
    const AddressKey holder = KeyOf("127.0.0.1");
    EXPECT_FALSE(budget.Take(holder, start)) << "not yet proven: it waits with the rest";
    budget.Proven(holder, start);
    EXPECT_EQ(TakeAll(budget, holder, start), 10);
    EXPECT_EQ(spread(start + std::chrono::seconds(1), 100), 10) << "the shared rate";
    // A proof runs out: the address waits with the rest again.
    const Clock::time_point later = start + KeyExchangeBudget::kProvenFor + std::chrono::seconds(1);
    EXPECT_EQ(spread(later, 150), 20);
    EXPECT_FALSE(budget.Take(holder, later));
}

PendingStrangers<int>::Stranger Numbered(std::uint64_t id) {
    return {id, 0};
}

TEST(PendingStrangersTest, TheOldestOfAFullAddressOrOfAFullBudgetIsPushedOut) {
    PendingStrangers<int> pending(2, 4);
    const AddressKey a = KeyOf("127.0.0.2");
    const AddressKey b = KeyOf("127.0.0.3");
    EXPECT_FALSE(pending.Add(a, Numbered(1)));
    EXPECT_FALSE(pending.Add(b, Numbered(2)));
    EXPECT_FALSE(pending.Add(a, Numbered(3)));
    // a is full: its own oldest goes, not b's older one.
    const auto pushed = pending.Add(a, Numbered(4));
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->id, 1u);
    EXPECT_FALSE(pending.Remove(1)) << "no longer counted";
    // One that showed the key leaves room behind it.
    EXPECT_TRUE(pending.Remove(3));
    EXPECT_FALSE(pending.Add(a, Numbered(5)));
    EXPECT_FALSE(pending.Add(KeyOf("127.0.0.4"), Numbered(6)));
    EXPECT_EQ(pending.Count(), 4u);
    // The budget is full: the oldest of all goes, whatever its address.
    const auto oldest = pending.Add(KeyOf("127.0.0.5"), Numbered(7));
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->id, 2u);
    EXPECT_EQ(pending.Count(), 4u);
    // An IPv6 /64 counts as one address.
    PendingStrangers<int> v6(1, 10);
    EXPECT_FALSE(v6.Add(KeyOf("2001:db8:1:2::1"), Numbered(1)));
    EXPECT_TRUE(v6.Add(KeyOf("2001:db8:1:2::2"), Numbered(2)));
    EXPECT_FALSE(v6.Add(KeyOf("2001:db8:1:3::1"), Numbered(3)));
}

}  // namespace
