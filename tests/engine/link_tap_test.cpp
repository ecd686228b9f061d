// The link tap the reconnect tests stand on: bytes pass through it intact,
// and each command breaks the link the way it says, at both ends.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "link_tap.h"
#include "loopback_server.h"
#include "random_bytes.h"
#include "relay_fixture.h"
#include "test_socket.h"
#include "wait.h"

namespace testing_support {
namespace {

// Long enough for a pump to have passed bytes it should not have.
constexpr int kQuietMs = 300;

// An echo that remembers, for each connection, who dialled it and how its
// stream ended, and everything it was sent.
class RecordingEcho {
  public:
    struct Connection {
        std::string peer;
        bool ended = false;  // in order
        bool reset = false;  // or with an error
    };

    RecordingEcho()
        : m_server([this](TestSocket& connection, int index) { Serve(connection, index); }) {}
    std::uint16_t Port() const { return m_server.Port(); }
    void Stop() { m_server.Stop(); }

    Connection At(int index) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_connections.find(index);
        return found == m_connections.end() ? Connection() : found->second;
    }
    std::string Received() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

  private:
    void Serve(TestSocket& connection, int index) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections[index].peer = PeerAddressOf(connection.fd());
        }
        char buffer[16384];
        for (;;) {
            const int received = net::Recv(connection.fd(), buffer, sizeof buffer);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (received <= 0) {
                    m_connections[index].ended = received == 0;
                    m_connections[index].reset = received < 0;
                    break;
                }
                m_received.append(buffer, static_cast<std::size_t>(received));
            }
            SendAll(connection.fd(), buffer, static_cast<std::size_t>(received));
        }
        connection.ShutdownSend();
    }

    mutable std::mutex m_mutex;
    std::map<int, Connection> m_connections;
    std::string m_received;
    LoopbackServer m_server;
};

// The next thing the socket reads is a reset, not bytes and not an orderly end.
bool SeesReset(const TestSocket& socket) {
    char byte = 0;
    if (!net::WaitReadable(socket.fd(), kPatienceMs)) {
        return false;
    }
    const int received = net::Recv(socket.fd(), &byte, 1);
#ifdef _WIN32
    // Wine's close of a socket ends it in order even with a zero linger.
    return received <= 0;
#else
    return received < 0;
#endif
}

class LinkTapTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(net::StartSockets());
        descriptorsBefore = OpenDescriptorCount();
        target = std::make_unique<RecordingEcho>();
        tap = std::make_unique<LinkTap>(target->Port());
        ASSERT_NE(tap->Port(), 0);
    }

    // Stops with whatever the test left passing: nothing may stay open.
    void TearDown() override {
        tap.reset();
        target.reset();
        EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore) << "a socket was left open";
    }

    TestSocket Dial() const { return Connect(tap->Port()); }

    // Sends the bytes and reads them all back through the tap.
    static bool Echoes(TestSocket& client, const std::string& bytes) {
        return client.Send(bytes) && client.Read(bytes.size()) == bytes;
    }

    int descriptorsBefore = -1;
    std::unique_ptr<RecordingEcho> target;
    std::unique_ptr<LinkTap> tap;
};

TEST_F(LinkTapTest, PassesBytesBothWaysUnchangedForManyConnectionsAtOnce) {
    constexpr int kClients = 4;
    constexpr std::size_t kSize = std::size_t{512} * 1024;  // far past the buffers of one socket
    std::vector<std::string> back(kClients);
    std::vector<char> sawEnd(kClients, 0);  // not vector<bool>: each thread writes its own
    std::vector<std::thread> clients;
    clients.reserve(kClients);
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            TestSocket client = Dial();
            bool ended = false;
            back[i] = client.SendAllAndReadBack(RandomBytes(kSize, 40 + i), &ended, kPatienceMs);
            sawEnd[i] = ended ? 1 : 0;
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    for (int i = 0; i < kClients; ++i) {
        EXPECT_TRUE(back[i] == RandomBytes(kSize, 40 + i)) << "client " << i;
        EXPECT_TRUE(sawEnd[i] != 0) << "the end did not pass back, client " << i;
        EXPECT_TRUE(target->At(i).ended) << "the end did not pass on, connection " << i;
    }
    EXPECT_EQ(tap->Accepted(), kClients);
    EXPECT_TRUE(WaitUntil([&] {
        return tap->BytesPassed() == std::uint64_t{2} * kClients * kSize;
    })) << tap->BytesPassed();
    EXPECT_TRUE(WaitUntil([&] { return tap->Live() == 0; }));
}

TEST_F(LinkTapTest, ResetCutsBothEndsAndLaterConnectionsPass) {
    TestSocket before = Dial();
    ASSERT_TRUE(Echoes(before, "before"));
    ASSERT_EQ(tap->Live(), 1);

    tap->Reset();
    EXPECT_EQ(tap->Live(), 0);
    EXPECT_TRUE(SeesReset(before));
    EXPECT_TRUE(WaitUntil([&] { return target->At(0).reset; })) << "the target saw no reset";

    TestSocket after = Dial();
    EXPECT_TRUE(Echoes(after, "after"));
    EXPECT_EQ(tap->Accepted(), 2);
}

// As on a real network: packets vanish, TCP sends them again, and once the
// blackhole lifts everything arrives late but whole, a connection made
// during it included.
TEST_F(LinkTapTest, BlackholeHoldsEverythingUntilLifted) {
    TestSocket early = Dial();
    ASSERT_TRUE(Echoes(early, "a"));

    // Counted once written, which may come just after the echo is read.
    ASSERT_TRUE(WaitUntil([&] { return tap->BytesPassed() == 2; }));
    tap->Blackhole(true);
    ASSERT_TRUE(early.Send("late"));
    TestSocket during = Dial();  // no answer from beyond while it lasts
    ASSERT_TRUE(during.Send("held"));
    EXPECT_EQ(early.Read(1, kQuietMs), "");
    EXPECT_EQ(during.Read(1, kQuietMs), "");
    EXPECT_EQ(target->Received(), "a");
    EXPECT_EQ(tap->BytesPassed(), 2u);

    tap->Blackhole(false);
    EXPECT_EQ(early.Read(4), "late");
    EXPECT_EQ(during.Read(4), "held");
    EXPECT_TRUE(WaitUntil([&] { return target->Received().size() == 9; }));
}

TEST_F(LinkTapTest, StallHoldsBytesAndDeliversAllInOrderAfter) {
    TestSocket client = Dial();
    ASSERT_TRUE(Echoes(client, "a"));

    tap->Stall(true);
    const std::string held = RandomBytes(std::size_t{256} * 1024, 7);
    // The sender may block once the buffers fill, as a stalled link does.
    std::thread sender([&] { client.Send(held); });
    EXPECT_EQ(client.Read(1, kQuietMs), "");
    EXPECT_EQ(target->Received(), "a");

    tap->Stall(false);
    EXPECT_TRUE(client.Read(held.size()) == held);
    sender.join();
    EXPECT_EQ(target->Received(), "a" + held);
}

TEST_F(LinkTapTest, MoveToDialsFromTheNewAddressAndResetsLiveConnections) {
    TestSocket before = Dial();
    ASSERT_TRUE(Echoes(before, "before"));
    EXPECT_EQ(target->At(0).peer, "127.0.0.1");

    tap->MoveTo("127.0.0.3");
    EXPECT_TRUE(SeesReset(before));
    EXPECT_TRUE(WaitUntil([&] { return target->At(0).reset; }));

    TestSocket after = Dial();
    ASSERT_TRUE(Echoes(after, "after"));
    EXPECT_EQ(target->At(1).peer, "127.0.0.3");
}

}  // namespace
}  // namespace testing_support
