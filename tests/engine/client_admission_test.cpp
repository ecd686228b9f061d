// Who gets in: which clients count as one address under the cap, the limit
// of shares, and what is given back.
#include <gtest/gtest.h>

#include <vector>

#include "relay/client_admission.h"

namespace {

net::IpAddress Address(const char* text) {
    return *net::IpAddress::Parse(text);
}

constexpr int kNoLimit = 1000;

TEST(ClientAdmissionTest, CountsIpv4PerAddressAndIpv6PerSlash64) {
    struct Case {
        const char* first;   // holds the cap of 2
        const char* second;  // then asks for a place
        bool admitted;
    };
    const Case cases[] = {
        {"127.0.0.2", "127.0.0.2", false},
        {"127.0.0.2", "127.0.0.3", true},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", false},  // same /64
        {"2001:db8:1:2::1", "2001:db8:1:3::1", true},
        {"::", "0.0.0.0", true},  // the families never share a count
        {"::1", "::2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        ClientAdmission admission;
        ASSERT_FALSE(admission.TakePlaces(Address(c.first), 2, kNoLimit));
        ASSERT_FALSE(admission.TakePlaces(Address(c.first), 2, kNoLimit));
        const auto refused = admission.TakePlaces(Address(c.second), 2, kNoLimit);
        EXPECT_EQ(!refused, c.admitted);
        if (refused) {
            EXPECT_EQ(*refused, RefusalReason::AddressLimit);
        }
    }
}

TEST(ClientAdmissionTest, APlaceLeftIsFreeAgainAndNoCapAdmitsAll) {
    ClientAdmission admission;
    const net::IpAddress client = Address("127.0.0.2");
    ASSERT_FALSE(admission.TakePlaces(client, 1, kNoLimit));
    EXPECT_TRUE(admission.TakePlaces(client, 1, kNoLimit));
    admission.LeaveAddress(client);
    EXPECT_FALSE(admission.TakePlaces(client, 1, kNoLimit));
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(admission.TakePlaces(client, 0, kNoLimit));
    }
    // Clients counted under no cap still count once a cap comes (a reload).
    EXPECT_EQ(admission.TakePlaces(client, 50, kNoLimit), RefusalReason::AddressLimit);
}

// Two shares a client, one given back per direction that ends; the count
// shown follows every change, and a refusal takes nothing, not even the
// address's count.
TEST(ClientAdmissionTest, TheLimitCountsSharesAndARefusalTakesNothing) {
    std::vector<int> shown;
    ClientAdmission admission([&shown](int shares) { shown.push_back(shares); });
    const net::IpAddress first = Address("127.0.0.2");
    const net::IpAddress second = Address("127.0.0.3");
    ASSERT_FALSE(admission.TakePlaces(first, 1, 3));
    ASSERT_FALSE(admission.TakePlaces(second, 1, 3));  // 2 < 3: one more client
    EXPECT_EQ(admission.TakePlaces(first, 0, 3), RefusalReason::LimitReached);
    EXPECT_EQ(admission.SharesHeld(), 4);

    admission.GiveShares(1);  // one direction of the first ended
    EXPECT_EQ(admission.TakePlaces(Address("127.0.0.4"), 1, 3), RefusalReason::LimitReached);
    admission.GiveShares(1);
    admission.LeaveAddress(first);
    // The refused one took no count of its address: the cap of 1 admits it.
    EXPECT_FALSE(admission.TakePlaces(Address("127.0.0.4"), 1, 3));
    EXPECT_EQ(shown, (std::vector<int>{2, 4, 3, 2, 4}));
}

}  // namespace
