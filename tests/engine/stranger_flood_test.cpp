// A sealed Server-mode relay (either engine) under attack by peers
// without the key, beside a key-holding Client-mode relay that must be served
// every time: silent strangers that reconnect as soon as they are closed,
// from more than one address, and a recorded first handshake message played
// back as fast as one address can.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "recording_events.h"
#include "relay/key_exchange_budget.h"
#include "relay/pending_strangers.h"
#include "relay_fixture.h"
#include "seal/link_sealer.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

seal::LinkKey TestKey() {
    seal::LinkKey key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key.bytes[i] = static_cast<std::uint8_t>(7 * i + 1);
    }
    return key;
}

// Whether the relay closed this silent socket: it never sends a stranger a
// byte, so anything to read is its end (or a reset).
bool ClosedByPeer(const TestSocket& socket) {
    return net::WaitReadable(socket.fd(), 0);
}

// Silent connections from one loopback address, each opened again as soon
// as the relay closes it, until stopped (or two minutes at most).
class SilentStrangers {
  public:
    SilentStrangers(std::string source, int count, std::uint16_t port)
        : m_thread([this, source = std::move(source), count, port] { Run(source, count, port); }) {}
    ~SilentStrangers() { Stop(); }
    SilentStrangers(const SilentStrangers&) = delete;
    SilentStrangers& operator=(const SilentStrangers&) = delete;

    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    int Connects() const { return m_connects.load(); }

  private:
    void Run(const std::string& source, int count, std::uint16_t port) {
        std::vector<TestSocket> held(static_cast<std::size_t>(count));
        const auto end = Clock::now() + std::chrono::minutes(2);
        while (!m_stop && Clock::now() < end) {
            for (TestSocket& socket : held) {
                if (!socket.valid() || ClosedByPeer(socket)) {
                    socket = ConnectFrom(source, port);
                    ++m_connects;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connects{0};
    std::thread m_thread;
};

class StrangerFlood : public RelayFixture {
  protected:
    // The far relay at its defaults' limits (50 clients, 40 an address),
    // and in front of it the key holder's Client-mode relay.
    void StartSealedPair(int limit = 100, int perAddress = 40) {
        StartFarRelay(limit, perAddress, 0);
        StartRequest nearRequest = RequestTo(farEngine->ListeningPort());
        nearRequest.encode = EncodeMode::Client;
        nearRequest.linkKey = key;
        nearRequest.connectionLimit = limit;
        nearRequest.backlog = 1024;
        engine = std::make_unique<EventRelayEngine>(display, events);
        Start(nearRequest);
    }

    void StartFarRelay(int limit, int perAddress, int port) {
        StartRequest farRequest = RequestTo(echo.Port());
        farRequest.localPort = port;
        farRequest.encode = EncodeMode::Server;
        farRequest.linkKey = key;
        farRequest.connectionLimit = limit;
        farRequest.clientsPerAddress = perAddress;
        farRequest.backlog = 1024;
        farEngine = MakeEngine(GetParam(), farDisplay, farEvents);
        ASSERT_TRUE(farEngine->StartListening(farRequest));
    }

    std::uint16_t FarPort() const { return static_cast<std::uint16_t>(farEngine->ListeningPort()); }

    // The far relay's ends of connections from `source`, by reason.
    std::size_t FarClosed(const std::string& source, CloseReason reason) const {
        const auto closed = farEvents.Closed();
        return static_cast<std::size_t>(
            std::count_if(closed.begin(), closed.end(), [&](const ConnectionEnd& end) {
                return end.connection.client.address.ToString() == source && end.reason == reason;
            }));
    }

    // A key holder's request through both relays, answered in full.
    void ExpectServed(int request) {
        TestSocket client = Connect();
        ExpectEcho(client, "key holder's request " + std::to_string(request));
    }

    // `count` clients at once through the key holder's relay, each echoed.
    void BurstOfClients(int count) {
        std::vector<TestSocket> clients;
        clients.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            clients.push_back(Connect());
        }
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(clients[static_cast<std::size_t>(i)].Send("client " + std::to_string(i)));
        }
        for (int i = 0; i < count; ++i) {
            const std::string text = "client " + std::to_string(i);
            EXPECT_EQ(clients[static_cast<std::size_t>(i)].Read(text.size()), text);
        }
    }

    // Replays of a recorded first message from `sources` in turn while the
    // key holder's requests go through; at most `burst` and `perSecond` of
    // them answered over the flood's time.
    void ReplayFloodBesideAKeyHolder(const std::vector<std::string>& sources, double burst,
                                     double perSecond) {
        StartSealedPair();
        ExpectServed(-1);  // the key holder's address is proven before the flood
        const std::vector<std::uint8_t> recorded =
            seal::LinkSealer(seal::Role::initiator, key).TakeOutput();
        std::atomic<bool> stop{false};
        std::atomic<int> replays{0};
        const auto started = Clock::now();
        std::thread replayer([&] {
            const auto end = started + std::chrono::seconds(20);
            for (std::size_t i = 0; !stop && replays < 20000 && Clock::now() < end; ++i) {
                TestSocket socket = ConnectFrom(sources[i % sources.size()], FarPort());
                if (socket.valid()) {
                    SendAll(socket.fd(), recorded.data(), recorded.size());
                    ++replays;
                }
            }
        });
        ASSERT_TRUE(WaitUntil([&] { return replays.load() > 500; }));
        for (int i = 0; i < 20; ++i) {
            ExpectServed(i);
        }
        stop = true;
        replayer.join();
        const std::chrono::duration<double> flooded = Clock::now() - started;
        const auto fromFlood = [&](CloseReason reason) {
            std::size_t count = 0;
            for (const std::string& source : sources) {
                count += FarClosed(source, reason);
            }
            return count;
        };
        // Every replay ends: past the budget before a key exchange, else as
        // its handshake fails, or pushed out or refused on a slow machine.
        const auto floodEnded = [&] {
            std::size_t count = 0;
            for (const ConnectionEnd& end : farEvents.Closed()) {
                const std::string client = end.connection.client.address.ToString();
                count += std::find(sources.begin(), sources.end(), client) != sources.end() ? 1 : 0;
            }
            return count;
        };
        ASSERT_TRUE(
            WaitUntil([&] { return floodEnded() >= static_cast<std::size_t>(replays.load()); }));
        const std::size_t limited = fromFlood(CloseReason::KeyExchangeLimit);
        // Those pushed out made no key exchange either.
        const std::size_t answered =
            static_cast<std::size_t>(replays.load()) - limited - fromFlood(CloseReason::PushedOut);
        EXPECT_GT(limited, 0u);
        RecordProperty("replays_per_second", static_cast<int>(replays.load() / flooded.count()));
        // Never more than the burst and the rate over the flood's time.
        EXPECT_LE(static_cast<double>(answered), burst + perSecond * (flooded.count() + 1))
            << replays.load() << " replays in " << flooded.count() << " s";
    }

    const seal::LinkKey key = TestKey();
    RecordingEvents events;
    RecordingEvents farEvents;
};

INSTANTIATE_TEST_SUITE_P(FarEngine, StrangerFlood,
                         testing::Values(EngineKind::Events, EngineKind::Threads), EngineName);

// 40 silent strangers from one address and 12 from another would hold more
// places than the limit has if they took any. They hold none: every request
// of the key holder is served, while the strangers are closed at their
// first-message deadline and come back, again and again.
TEST_P(StrangerFlood, SilentReconnectingStrangersNeverKeepAKeyHolderOut) {
    StartSealedPair();
    SilentStrangers first("127.0.0.2", 40, FarPort());
    SilentStrangers second("127.0.0.3", 12, FarPort());
    // Every stranger has connected once (a relay that admits them as clients
    // refuses those past its limit).
    ASSERT_TRUE(
        WaitUntil([&] { return farEvents.Accepted().size() + farEvents.Refused().size() >= 52; }));
    // Requests spread over more than a deadline, so that strangers reconnect
    // meanwhile.
    const int requests = 4 * static_cast<int>(kFirstMessageDeadline.count()) * 5;
    for (int i = 0; i < requests; ++i) {
        ExpectServed(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(WaitUntil([&] { return first.Connects() > 40 && second.Connects() > 12; },
                          kPatience + kFirstMessageDeadline));
    first.Stop();
    second.Stop();
    EXPECT_GT(FarClosed("127.0.0.2", CloseReason::HandshakeFailed), 0u);
    EXPECT_EQ(farEngine->RefusedCount(), 0);
}

// A first handshake message recorded once and played back from one address
// as fast as it connects. Beyond its address's burst each is closed before a
// key exchange, with its own reason; the key holder beside it is served
// every time.
TEST_P(StrangerFlood, AReplayFloodIsRefusedBeforeAKeyExchangeAndTheKeyHolderServed) {
    ReplayFloodBesideAKeyHolder({"127.0.0.2"}, KeyExchangeBudget::kBurst,
                                KeyExchangeBudget::kPerSecond);
}

// The same played back from many addresses in turn, each within its own
// burst: together they share one bucket, which the key holder's address
// (proven by its links) is not in.
TEST_P(StrangerFlood, AReplayFloodFromManyAddressesIsBoundInAll) {
    std::vector<std::string> sources;
    for (int i = 1; i <= 40; ++i) {
        sources.push_back("127.0.1." + std::to_string(i));
    }
    ReplayFloodBesideAKeyHolder(sources, KeyExchangeBudget::kSharedBurst,
                                KeyExchangeBudget::kSharedPerSecond);
}

// The key holder at its busiest meets none of the strangers' bounds: a
// burst of 100 clients through its relay (with the links it opens ahead),
// and the same again once the far relay has restarted, are all served.
TEST_P(StrangerFlood, AKeyHolderAtItsBusiestMeetsNoneOfTheStrangersBounds) {
    StartSealedPair(400, 0);
    BurstOfClients(100);
    const auto strangersBounds = [&] {
        return FarClosed("127.0.0.1", CloseReason::PushedOut) +
               FarClosed("127.0.0.1", CloseReason::KeyExchangeLimit) +
               FarClosed("127.0.0.1", CloseReason::HandshakeFailed);
    };
    EXPECT_EQ(strangersBounds(), 0u);
    const int port = farEngine->ListeningPort();
    farEngine->Drain(std::chrono::milliseconds(0), [] {});  // its links closed too
    ASSERT_TRUE(Finish(farEngine));
    StartFarRelay(400, 0, port);
    BurstOfClients(100);
    EXPECT_EQ(strangersBounds(), 0u);
    EXPECT_EQ(farEngine->RefusedCount(), 0);
}

}  // namespace
}  // namespace testing_support
