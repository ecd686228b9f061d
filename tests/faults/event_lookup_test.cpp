// The headless relay's target look-ups against a name server of the test's
// own: a slow answer holds up only the client that waits for it, and an
// answer that names no real target (0.0.0.0, ::, a multicast group) is not
// followed, since a connect there reaches this very machine or no one; a
// run of addresses that refuse is walked past to the one that answers.
//
// Runs in a network namespace of its own whose resolv.conf names only the
// test's server, with name service set to it alone, so no look-up can leave
// the machine; without both the tests are skipped.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "isolated_network.h"
#include "isolated_network_environment.h"
#include "loopback_server.h"
#include "private_name_server.h"
#include "relay_process.h"
#include "test_socket.h"
#include "traffic_check.h"

using namespace testing_support;

namespace {

const IsolatedNetworkEnvironment* const kNetwork = IsolatedNetworkEnvironment::Register();

constexpr char kTargetName[] = "looked-up.vorlane.test";

// A target that says where it listens and hangs up.
LoopbackServer::Handler Greeter(const std::string& address) {
    return [address](TestSocket& connection, int) {
        SendAll(connection.fd(), address.data(), address.size());
    };
}

// A client that says nothing and waits for the greeting. (It keeps its
// sending side open: one that ended it before the target answered would be
// taken for a client that left.)
TestSocket QuietClient(std::uint16_t port) {
    TestSocket client = Connect(port);
    SetReceiveTimeout(client.fd(), 30000);
    return client;
}

std::string GreetingOf(TestSocket& client) {
    return ReceiveUntilEnd(client.fd(), 64);
}

bool HasIpv6Loopback() {
    return ListenAt("::1", 0, 1).valid();
}

class EventLookupTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!kNetwork->isolated()) {
            GTEST_SKIP() << "no isolated network namespace (needs root): no name is looked up";
        }
        if (!nameService_.active() || !resolver_.active()) {
            GTEST_SKIP() << "no private mount namespace for the name service files (needs root)";
        }
        if (::access("/var/run/nscd/socket", F_OK) == 0) {
            GTEST_SKIP() << "a name service cache would answer from the machine's own servers";
        }
        server_ = std::make_unique<PrivateNameServer>();
        ASSERT_TRUE(server_->valid()) << "port 53 of the namespace's loopback is taken";
        ASSERT_TRUE(nameService_.Write("hosts: dns\n"));
        // One try that waits long: a held answer must not be asked again.
        ASSERT_TRUE(resolver_.Write("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n"));
    }

    std::unique_ptr<ListeningRelay> StartRelay(const std::string& target, std::uint16_t port,
                                               std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--engine", "events"});
        auto relay = std::make_unique<ListeningRelay>(target, port, std::move(args));
        EXPECT_TRUE(relay->WaitUntilListening()) << relay->Process().Stderr();
        return relay;
    }

    PrivateSystemFile nameService_{"/etc/nsswitch.conf"};
    PrivateSystemFile resolver_{"/etc/resolv.conf"};
    std::unique_ptr<PrivateNameServer> server_;
};

// The first client's look-up gets no answer until the test sends it; the
// clients after it are answered at once and must be relayed meanwhile.
// Enough of them that some share the first one's worker.
TEST_F(EventLookupTest, SlowAnswerHoldsUpOnlyTheClientThatWaitsForIt) {
    constexpr int kFastClients = 8;
    LoopbackServer target(Greeter("127.0.0.2"), ListenAt("127.0.0.2", 0, SOMAXCONN));
    ASSERT_TRUE(target.Listening());
    server_->SetAddresses(kTargetName, {"127.0.0.2"});
    const auto relay = StartRelay(kTargetName, target.Port());
    ASSERT_TRUE(relay);

    server_->HoldAnswers(true);
    TestSocket slow = QuietClient(relay->Port());
    ASSERT_TRUE(WaitUntil([&] { return server_->HeldCount() > 0; }))
        << "the first client's look-up never came";
    server_->HoldAnswers(false);

    std::vector<TestSocket> fast;
    fast.reserve(kFastClients);
    for (int i = 0; i < kFastClients; ++i) {
        fast.push_back(QuietClient(relay->Port()));
    }
    for (int i = 0; i < kFastClients; ++i) {
        EXPECT_EQ(GreetingOf(fast[i]), "127.0.0.2") << "fast client " << i;
    }
    EXPECT_GT(server_->HeldCount(), 0)
        << "the fast clients were served only once the slow answer went out";

    server_->ReleaseHeld();
    EXPECT_EQ(GreetingOf(slow), "127.0.0.2");
    EXPECT_EQ(target.AcceptedCount(), kFastClients + 1);
}

// A client whose look-up outlasts the connect time-out is closed; the late
// answer then finds no one. A stop never waits on a look-up under way: the
// system gives up on a silent name server only after many seconds.
TEST_F(EventLookupTest, PendingLookUpEndsWithItsClientAndNeverHoldsUpTheStop) {
    LoopbackServer target(Greeter("127.0.0.2"), ListenAt("127.0.0.2", 0, SOMAXCONN));
    ASSERT_TRUE(target.Listening());
    server_->SetAddresses(kTargetName, {"127.0.0.2"});
    const auto relay = StartRelay(kTargetName, target.Port(), {"--connect-timeout", "1"});
    ASSERT_TRUE(relay);

    server_->HoldAnswers(true);
    TestSocket late = QuietClient(relay->Port());
    EXPECT_EQ(GreetingOf(late), "");
    EXPECT_TRUE(relay->Process().WaitForStderr(" reason=connect_timeout", 10000));
    ASSERT_GT(server_->HeldCount(), 0);
    server_->HoldAnswers(false);
    server_->ReleaseHeld();
    TestSocket next = QuietClient(relay->Port());
    EXPECT_EQ(GreetingOf(next), "127.0.0.2");
    EXPECT_EQ(target.AcceptedCount(), 1) << "the late answer was followed";

    server_->HoldAnswers(true);
    TestSocket waiting = QuietClient(relay->Port());
    ASSERT_TRUE(WaitUntil([&] { return server_->HeldCount() > 0; }));
    relay->Process().Stop();
    EXPECT_EQ(relay->Process().ExitCode(), 0) << "the stop waited on the look-up";
    EXPECT_GT(server_->HeldCount(), 0);
}

// What the name answers, or the literal target, and what the client gets:
// the greeting of the address reached, or none and the close reason.
struct AnswerCase {
    const char* name;
    std::vector<std::string> addresses;  // the name's; none: the target is a literal
    std::string literal;
    bool needsIpv6;
    std::string greeting;  // empty: closed with nothing said, as lookup_failed
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class EventLookupAnswerTest : public EventLookupTest,
                              public testing::WithParamInterface<AnswerCase> {};

// Services on this machine's loopback addresses at the target port, which a
// connect to 0.0.0.0 or :: would reach, and a good target on 127.0.0.2. (The
// system orders 127.0.0.2 before 0.0.0.0 in an answer, so the mixed case
// guards the skipping rather than shows the old fault.)
TEST_P(EventLookupAnswerTest, UnusableAddressesAreSkippedAndNoneLeftIsAFailedLookUp) {
    const AnswerCase& c = GetParam();
    const bool ipv6 = HasIpv6Loopback();
    if (c.needsIpv6 && !ipv6) {
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
    std::vector<std::unique_ptr<LoopbackServer>> targets;
    std::uint16_t port = 0;
    for (const std::string address : {"127.0.0.1", "127.0.0.2", "::1"}) {
        if (address == "::1" && !ipv6) {
            continue;
        }
        targets.push_back(
            std::make_unique<LoopbackServer>(Greeter(address), ListenAt(address, port, SOMAXCONN)));
        ASSERT_TRUE(targets.back()->Listening()) << address;
        port = targets.back()->Port();
    }
    server_->SetAddresses(kTargetName, c.addresses);
    const auto relay = StartRelay(c.literal.empty() ? kTargetName : c.literal, port);
    ASSERT_TRUE(relay);

    TestSocket client = QuietClient(relay->Port());
    EXPECT_EQ(GreetingOf(client), c.greeting);
    if (c.greeting.empty()) {
        EXPECT_TRUE(relay->Process().WaitForStderr(" reason=lookup_failed", 10000))
            << relay->Process().Stderr();
        for (const auto& target : targets) {
            EXPECT_EQ(target->AcceptedCount(), 0) << "a service on this machine was reached";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EventLookupAnswerTest,
    testing::Values(
        AnswerCase{"V4Unspecified", {"0.0.0.0"}, "", false, ""},
        AnswerCase{"V6Unspecified", {"::"}, "", true, ""},
        AnswerCase{"MappedUnspecified", {"::ffff:0.0.0.0"}, "", true, ""},
        AnswerCase{"V4Multicast", {"224.0.0.1"}, "", false, ""},
        AnswerCase{"V6Multicast", {"ff02::1"}, "", true, ""},
        AnswerCase{"UnspecifiedBeforeAGoodOne", {"0.0.0.0", "127.0.0.2"}, "", false, "127.0.0.2"},
        AnswerCase{"RefusingAddressesBeforeAGoodOne",
                   {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8",
                    "127.0.0.9", "127.0.0.10", "127.0.0.2"},
                   "",
                   false,
                   "127.0.0.2"},
        AnswerCase{"MulticastLiteral", {}, "224.0.0.1", false, ""}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

}  // namespace
