// The sealed link through both engines: a Client-mode relay and a
// Server-mode relay with one key carry plain bytes between their ends, and
// nothing plain between them; whatever does not hold the key is closed with
// the right reason before a byte of it reaches the target.
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "cutting_tap.h"
#include "random_bytes.h"
#include "recording_events.h"
#include "relay/event/sealed_farewell.h"
#include "relay/event/spare_links.h"
#include "relay/link_close_reason.h"
#include "relay/refusal.h"
#include "relay/start_checks.h"
#include "relay_fixture.h"
#include "seal/link_sealer.h"
#include "ui/run_texts.h"

namespace testing_support {
namespace {

using Blob = std::vector<std::uint8_t>;

seal::LinkKey KeyOf(std::uint8_t fill) {
    seal::LinkKey key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key.bytes[i] = static_cast<std::uint8_t>(fill + i);
    }
    return key;
}

// A target that counts every byte it is sent and never answers.
class CountingTarget {
  public:
    CountingTarget()
        : m_server([this](TestSocket& connection, int) {
              m_bytes += ReceiveUntilEnd(connection.fd(), 1 << 20).size();
          }) {}
    std::uint16_t Port() const { return m_server.Port(); }
    std::size_t Bytes() const { return m_bytes.load(); }
    void Stop() { m_server.Stop(); }

  private:
    std::atomic<std::size_t> m_bytes{0};
    LoopbackServer m_server;
};

// Passes bytes between a client and `to` both ways, keeping what went toward it.
class Tap {
  public:
    explicit Tap(std::uint16_t to)
        : m_server([this, to](TestSocket& from, int) {
              TestSocket onward = Connect(to);
              std::thread back([&] { Pass(onward, from, m_seenBack); });
              Pass(from, onward, m_seen);
              back.join();
          }) {}
    std::uint16_t Port() const { return m_server.Port(); }
    // Both ways.
    std::string Seen() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen + m_seenBack;
    }
    void Stop() { m_server.Stop(); }

  private:
    void Pass(TestSocket& from, TestSocket& to, std::string& seen) {
        char chunk[4096];
        for (;;) {
            const int n = net::Recv(from.fd(), chunk, static_cast<int>(sizeof chunk));
            if (n <= 0) {
                break;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                seen.append(chunk, static_cast<std::size_t>(n));
            }
            SendAll(to.fd(), chunk, static_cast<std::size_t>(n));
        }
        to.ShutdownSend();
    }

    mutable std::mutex m_mutex;
    std::string m_seen;
    std::string m_seenBack;
    LoopbackServer m_server;
};

// One end of the link driven by the test itself: the initiator's handshake
// over a socket, so a case can break it at any step.
class TestInitiator {
  public:
    explicit TestInitiator(const seal::LinkKey& key) : sealer(seal::Role::initiator, key) {}

    Blob FirstMessage() { return sealer.TakeOutput(); }

    // Sends the first message, reads the reply, and returns what opens the link.
    bool Handshake(TestSocket& socket, Blob& opening) {
        const Blob first = FirstMessage();
        if (!SendAll(socket.fd(), first.data(), first.size())) {
            return false;
        }
        const std::string reply = socket.Read(2 + 48);
        Blob plain;
        if (sealer.Receive({reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()},
                           plain) ||
            !sealer.Open()) {
            return false;
        }
        opening = sealer.TakeOutput();
        return true;
    }

    Blob Sealed(const std::string& text) {
        sealer.Seal({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        return sealer.TakeOutput();
    }

    seal::LinkSealer sealer;
};

class SealedLink : public RelayFixture {
  protected:
    // Server mode with the key: the relay the far end runs.
    void StartSealedServer(std::uint16_t targetPort, int limit = 100) {
        StartSealedServerOn(GetParam(), targetPort, limit);
    }

    void StartSealedServerOn(EngineKind kind, std::uint16_t targetPort, int limit = 100) {
        StartRequest request = RequestTo(targetPort);
        request.encode = EncodeMode::Server;
        request.linkKey = key;
        request.connectionLimit = limit;
        farEngine = MakeEngine(kind, farDisplay, farEvents);
        ASSERT_TRUE(farEngine->StartListening(request));
    }

    // Client mode with the key toward `targetPort`: the near relay.
    void StartSealedClient(std::uint16_t targetPort, std::size_t chunkSize = kClassicChunkSize) {
        StartRequest request = RequestTo(targetPort);
        request.encode = EncodeMode::Client;
        request.linkKey = key;
        request.chunkSize = chunkSize;
        engine = MakeEngine(GetParam(), display, events);
        Start(request);
    }

    CloseReason FarReasonFor(int clientPort) const {
        for (const ConnectionEnd& end : farEvents.Closed()) {
            if (end.connection.client.port == clientPort) {
                return end.reason;
            }
        }
        return CloseReason::Stopped;
    }

    // The target answers only once it has the client's end: the half-close
    // crosses both relays one way and the answer comes back the other. Each
    // relay counts the plain bytes, so both show the same totals.
    void CarryBothWaysThroughAHalfClose(EngineKind farKind) {
        LoopbackServer answerer(AnswerAfterEndHandler());
        StartSealedServerOn(farKind, answerer.Port());
        StartSealedClient(farEngine->ListeningPort(), 65536);
        CarryThrough();
    }
    void CarryThrough();

    // The far relay's target refuses: the far relay says so inside the link,
    // the near relay names it (rather than a cut link) and closes its client
    // in order, as it would for a target of its own that refuses.
    void NameAFarTargetThatRefuses(EngineKind farKind) {
        std::uint16_t refusingPort = 0;
        const TestSocket refusing = testing_support::RefusingPort(&refusingPort);
        StartSealedServerOn(farKind, refusingPort);
        StartSealedClient(farEngine->ListeningPort());
        TestSocket client = Connect();
        ASSERT_TRUE(client.Send("lost with the target"));
        bool sawEnd = false;
        EXPECT_EQ(client.ReadToEnd(&sawEnd, 10000), "");
        EXPECT_TRUE(sawEnd) << "an orderly close, not a reset";
        client.Close();  // as a program does once its stream ended
        ASSERT_TRUE(WaitUntil([&] { return events.Closed().size() == 1; }));
        const ConnectionEnd nearEnd = events.Closed().front();
        EXPECT_EQ(nearEnd.reason, CloseReason::FarTargetFailed);
        ASSERT_TRUE(nearEnd.farTarget.has_value());
        EXPECT_EQ(nearEnd.farTarget->reason, CloseReason::ConnectFailed);
        EXPECT_FALSE(nearEnd.farTarget->error.empty());
        ASSERT_TRUE(WaitUntil([&] { return farEvents.Closed().size() == 1; }));
        EXPECT_EQ(farEvents.Closed().front().reason, CloseReason::ConnectFailed);
    }

    const seal::LinkKey key = KeyOf(1);
    RecordingEvents events;
    RecordingEvents farEvents;
};

INSTANTIATE_TEST_SUITE_P(BothEngines, SealedLink,
                         testing::Values(EngineKind::Threads, EngineKind::Events), EngineName);

void SealedLink::CarryThrough() {
    const std::string request = RandomBytes(3 << 20, 5);
    {
        TestSocket client = Connect();
        bool sawEnd = false;
        const std::string answer = client.SendAllAndReadBack(request, &sawEnd, 30000);
        EXPECT_TRUE(sawEnd);
        ASSERT_EQ(answer.size(), request.size());
        EXPECT_TRUE(answer == request);
    }
    EXPECT_TRUE(CountReaches(0));
    ASSERT_TRUE(WaitUntil([&] { return farEvents.Closed().size() == 1; }));
    const auto size = static_cast<std::int64_t>(request.size());
    for (RelayControl* relay : {engine.get(), farEngine.get()}) {
        EXPECT_EQ(relay->BytesUp(), size);
        EXPECT_EQ(relay->BytesDown(), size);
    }
    const ConnectionEnd farEnd = farEvents.Closed().front();
    EXPECT_EQ(farEnd.bytesUp, size);
    EXPECT_EQ(farEnd.bytesDown, size);
    ASSERT_TRUE(WaitUntil([&] { return events.Closed().size() == 1; }));
    EXPECT_EQ(events.Closed().front().bytesUp, size);
}

TEST_P(SealedLink, PairCarriesBothWaysThroughAHalfCloseAndCountsPlainBytes) {
    CarryBothWaysThroughAHalfClose(GetParam());
}

// The window's engine at one end and the server end's at the other: the two
// engines speak one link.
TEST_P(SealedLink, PairOfTheTwoEnginesCarriesBothWays) {
    CarryBothWaysThroughAHalfClose(GetParam() == EngineKind::Events ? EngineKind::Threads
                                                                    : EngineKind::Events);
}

TEST_P(SealedLink, AFarTargetThatRefusesIsNamedAtTheNearEnd) {
    NameAFarTargetThatRefuses(GetParam());
}

TEST_P(SealedLink, AFarTargetThatRefusesIsNamedAcrossTheTwoEngines) {
    NameAFarTargetThatRefuses(GetParam() == EngineKind::Events ? EngineKind::Threads
                                                               : EngineKind::Events);
}

// A target that speaks first reaches a client that never says a word: the
// initiator's empty first message opens the link without one.
TEST_P(SealedLink, GreetingOfATargetThatSpeaksFirstCrossesTheLink) {
    LoopbackServer greeter(GreetingHandler("220 ready\r\n"));
    StartSealedServer(greeter.Port());
    StartSealedClient(farEngine->ListeningPort());
    TestSocket client = Connect();
    EXPECT_EQ(client.Read(11), "220 ready\r\n");
}

// Whatever runs between the relays sees only sealed bytes, both ways.
TEST_P(SealedLink, TapBetweenTheRelaysNeverSeesThePlainBytes) {
    StartSealedServer(echo.Port());
    Tap tap(farEngine->ListeningPort());
    StartSealedClient(tap.Port());
    const std::string marker = "PLAIN-MARKER-" + std::string(200, 'm');
    {
        TestSocket client = Connect();
        ExpectEcho(client, marker);
        ExpectEcho(client, marker);
    }
    EXPECT_EQ(echo.Received(), marker + marker);
    const std::string seen = tap.Seen();
    EXPECT_GT(seen.size(), 2 * marker.size());
    EXPECT_EQ(seen.find("PLAIN-MARKER"), std::string::npos);
    EXPECT_TRUE(CountReaches(0));
    tap.Stop();
}

// An end of stream forged between the relays where a message ends (after
// the handshake, the confirmation and the client's first message): the
// Server-mode relay must take it for the cut it is, not for its client's end.
// The event engine also resets the target, which must not see an orderly end
// after a cut stream either (checked on Linux).
TEST_P(SealedLink, AnEndOfStreamForgedBetweenMessagesIsABadMessage) {
    std::atomic<int> targetEnds{0};
    std::atomic<int> orderlyEnds{0};
    LoopbackServer target([&](TestSocket& connection, int) {
        char chunk[256];
        int received = 1;
        while (received > 0) {
            received = net::Recv(connection.fd(), chunk, static_cast<int>(sizeof chunk));
        }
        orderlyEnds += received == 0 ? 1 : 0;
        ++targetEnds;
    });
    StartSealedServer(target.Port());
    CuttingTap tap(farEngine->ListeningPort(), 3);
    StartSealedClient(tap.Port());
    TestSocket client = Connect();
    ASSERT_TRUE(client.Send("a whole message"));
    ASSERT_TRUE(WaitUntil([&] { return farEvents.Closed().size() == 1; }));
    EXPECT_EQ(farEvents.Closed().front().reason, CloseReason::BadMessage);
#ifndef _WIN32
    // Not under Wine, whose close of a socket ends it in order even with a
    // zero linger.
    if (GetParam() == EngineKind::Events) {
        ASSERT_TRUE(WaitUntil([&] { return targetEnds.load() == 1; }));
        EXPECT_EQ(orderlyEnds.load(), 0) << "the target took the cut stream for a whole one";
    }
#endif
    client.Close();
    tap.Stop();
    target.Stop();
}

// A key says the link is meant to be sealed, and without a mode nothing
// would seal it: Start refuses rather than relay plain bytes.
TEST_P(SealedLink, KeyWithoutAModeIsRefused) {
    StartRequest request = RequestTo(echo.Port());
    request.linkKey = key;
    EXPECT_FALSE(engine->StartListening(request));
    EXPECT_FALSE(engine->IsListening());
    EXPECT_EQ(display.Messages(), std::vector<std::string>{kKeyWithoutModeText});
    EXPECT_FALSE(display.SealedLinkShown());
}

// The window names the seal while a sealed run listens, and only then.
TEST_P(SealedLink, TheSealIsShownWhileASealedRunListens) {
    StartRequest request = RequestTo(echo.Port());
    request.encode = EncodeMode::Client;
    Start(request);
    EXPECT_FALSE(display.SealedLinkShown());
    engine->StopListening();
    ASSERT_TRUE(WaitUntil([&] { return display.LastRunState() == RunState::Idle; }));

    request.linkKey = key;
    Start(request);
    EXPECT_TRUE(display.SealedLinkShown());
    engine->StopListening();
    ASSERT_TRUE(WaitUntil([&] { return display.LastRunState() == RunState::Idle; }));
    EXPECT_FALSE(display.SealedLinkShown());
}

struct HostileCase {
    const char* name;
    // Sends (and reads) what it must on a fresh connection to the sealed relay.
    std::function<void(TestSocket&, const seal::LinkKey&)> act;
    CloseReason reason;
};

// Every kind of client without the key, at once against one sealed Server-mode
// relay: each is closed and reported with its reason (those that stall, at
// the handshake deadline), and the target never gets a byte.
TEST_P(SealedLink, EveryClientWithoutTheKeyIsClosedBeforeTheTargetGetsAByte) {
    const auto send = [](TestSocket& socket, const Blob& bytes) {
        ASSERT_TRUE(SendAll(socket.fd(), bytes.data(), bytes.size()));
    };
    const std::vector<HostileCase> cases = {
        {"plain client",
         [](TestSocket& s, const seal::LinkKey&) { s.Send("GET / HTTP/1.0\r\n\r\n"); },
         CloseReason::HandshakeFailed},
        {"random bytes", [](TestSocket& s, const seal::LinkKey&) { s.Send(RandomBytes(300, 9)); },
         CloseReason::HandshakeFailed},
        {"wrong key",
         [&](TestSocket& s, const seal::LinkKey&) {
             send(s, TestInitiator(KeyOf(2)).FirstMessage());
         },
         CloseReason::HandshakeFailed},
        {"oversized frame header",
         [](TestSocket& s, const seal::LinkKey&) { s.Send("\xff\xff" + std::string(100, 'x')); },
         CloseReason::HandshakeFailed},
        {"truncated handshake, then a stall",
         [&](TestSocket& s, const seal::LinkKey& k) {
             Blob first = TestInitiator(k).FirstMessage();
             first.resize(20);
             send(s, first);
         },
         CloseReason::HandshakeFailed},
        {"first message, then a stall",
         [&](TestSocket& s, const seal::LinkKey& k) {
             send(s, TestInitiator(k).FirstMessage());
             EXPECT_EQ(s.Read(50).size(), 50u);
         },
         CloseReason::HandshakeFailed},
        {"answered, then gone before its first message",
         [&](TestSocket& s, const seal::LinkKey& k) {
             // What a relay does with a link it opened ahead and did not need.
             send(s, TestInitiator(k).FirstMessage());
             EXPECT_EQ(s.Read(50).size(), 50u);
             s.ShutdownSend();
         },
         CloseReason::ClientClosed},
        {"replayed opening",
         [&](TestSocket& s, const seal::LinkKey& k) {
             // A link recorded elsewhere, played back: the relay's reply has a
             // new ephemeral key, which the recorded message was not sealed to.
             TestInitiator recorded(k);
             seal::LinkSealer responder(seal::Role::responder, k);
             Blob wire = recorded.FirstMessage();
             Blob plain;
             responder.Receive({wire.data(), wire.size()}, plain);
             const Blob reply = responder.TakeOutput();
             recorded.sealer.Receive({reply.data(), reply.size()}, plain);
             const Blob opening = recorded.sealer.TakeOutput();
             wire.insert(wire.end(), opening.begin(), opening.end());
             send(s, wire);
         },
         CloseReason::HandshakeFailed},
        {"flipped bit mid-stream",
         [&](TestSocket& s, const seal::LinkKey& k) {
             TestInitiator initiator(k);
             Blob wire;
             ASSERT_TRUE(initiator.Handshake(s, wire));
             Blob message = initiator.Sealed("secret for the target");
             message[message.size() / 2] ^= 0x04;
             wire.insert(wire.end(), message.begin(), message.end());
             send(s, wire);
         },
         CloseReason::BadMessage},
        {"message cut by the end of the stream",
         [&](TestSocket& s, const seal::LinkKey& k) {
             TestInitiator initiator(k);
             Blob wire;
             ASSERT_TRUE(initiator.Handshake(s, wire));
             Blob message = initiator.Sealed("secret for the target");
             message.resize(message.size() - 3);
             wire.insert(wire.end(), message.begin(), message.end());
             send(s, wire);
             s.ShutdownSend();
         },
         CloseReason::BadMessage},
    };
    CountingTarget target;
    StartSealedServer(target.Port());
    std::vector<TestSocket> clients;
    std::map<int, const HostileCase*> byPort;
    for (const HostileCase& c : cases) {
        clients.push_back(testing_support::Connect(farEngine->ListeningPort()));
        c.act(clients.back(), key);
        byPort[net::LocalPort(clients.back().fd())] = &c;
    }
    // The stalled ones last until the handshake deadline.
    ASSERT_TRUE(WaitUntil([&] { return farEvents.Closed().size() == cases.size(); },
                          kPatience + kHandshakeDeadline));
    for (const auto& [port, c] : byPort) {
        EXPECT_EQ(FarReasonFor(port), c->reason) << c->name;
    }
    for (TestSocket& client : clients) {
        bool sawEnd = false;
        client.ReadToEnd(&sawEnd, 2000);  // the relay closed it
    }
    EXPECT_EQ(target.Bytes(), 0u);
    target.Stop();
}

bool EndedInOrder(const ConnectionEnd& end) {
    return end.reason == CloseReason::ClientClosed || end.reason == CloseReason::TargetClosed;
}

// While clients come one after another the event engine in Client mode opens
// links ahead, and the next client takes one whose handshake is done. The far
// relay (either engine) reaches its target for clients only; a link left
// unused ends there in order, logged as the client's close.
TEST_P(SealedLink, LinksOpenedAheadServeTheNextClientsAndEndUnusedInOrder) {
    StartSealedServerOn(GetParam(), echo.Port());
    StartRequest request = RequestTo(farEngine->ListeningPort());
    request.encode = EncodeMode::Client;
    request.linkKey = key;
    // One worker, so that every client meets the links opened ahead (each
    // worker keeps its own).
    engine = std::make_unique<EventRelayEngine>(display, events, 1);
    Start(request);
    const auto farOpen = [&] { return farEvents.Accepted().size() - farEvents.Closed().size(); };
    const auto quickClients = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            TestSocket client = Connect();
            ExpectEcho(client, "client " + std::to_string(i));
        }
    };

    quickClients(0, 3);
    ASSERT_TRUE(WaitUntil([&] { return farOpen() == kSpareLinks; })) << farOpen();
    // Unused, they close before the far relay's handshake deadline.
    ASSERT_TRUE(WaitUntil([&] { return farOpen() == 0; }, kSpareLife + kPatience));
    for (const ConnectionEnd& end : farEvents.Closed()) {
        if (end.bytesUp == 0) {
            EXPECT_EQ(end.reason, CloseReason::ClientClosed) << "a link left unused";
        } else {
            EXPECT_TRUE(EndedInOrder(end)) << static_cast<int>(end.reason);
        }
    }
    EXPECT_EQ(echo.AcceptedCount(), 3);

    // Ready links serve clients the far relay would no longer accept.
    quickClients(3, 6);
    ASSERT_TRUE(WaitUntil([&] { return farOpen() == kSpareLinks; })) << farOpen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // their handshakes end
    farEngine->StopListening();
    quickClients(6, 6 + static_cast<int>(kSpareLinks));
    EXPECT_EQ(echo.AcceptedCount(), 6 + static_cast<int>(kSpareLinks));
    ASSERT_TRUE(WaitUntil([&] { return events.Closed().size() == 6 + kSpareLinks; }));
    for (const ConnectionEnd& end : events.Closed()) {
        EXPECT_TRUE(EndedInOrder(end)) << static_cast<int>(end.reason);
        EXPECT_EQ(end.bytesUp, 8);
    }
}

// A Client-mode relay whose target answers without the key (an impostor, or
// a far relay with another key) closes before reading a byte of its client.
TEST_P(SealedLink, ClientModeRelayGivesNothingToATargetWithoutTheKey) {
    std::atomic<std::size_t> targetGot{0};
    LoopbackServer impostor([&](TestSocket& connection, int) {
        targetGot += connection.Read(50).size();
        // A reply of the right length that no holder of the key made.
        connection.Send(std::string("\x00\x30", 2) + RandomBytes(48, 4));
        targetGot += ReceiveUntilEnd(connection.fd(), 1 << 20).size();
    });
    StartSealedClient(impostor.Port());
    TestSocket client = Connect();
    ASSERT_TRUE(client.Send("PLAIN-MARKER"));
    bool sawEnd = false;
    EXPECT_EQ(client.ReadToEnd(&sawEnd), "");
    ASSERT_TRUE(WaitUntil([&] { return events.Closed().size() == 1; }));
    EXPECT_EQ(events.Closed().front().reason, CloseReason::HandshakeFailed);
    EXPECT_EQ(events.Closed().front().bytesUp, 0);
    impostor.Stop();
    EXPECT_EQ(targetGot.load(), 50u);  // the first handshake message alone
}

// Past its limit a sealed Server-mode relay answers the handshake and seals
// its refusal; the Client-mode relay in front hands it on in plain.
TEST_P(SealedLink, RefusalOfASealedServerReachesTheClientInPlain) {
    StartSealedServer(echo.Port(), 2);
    StartSealedClient(farEngine->ListeningPort());
    TestSocket first = Connect();
    ExpectEcho(first, "held");
    TestSocket second = Connect();
    bool sawEnd = false;
    EXPECT_EQ(second.ReadToEnd(&sawEnd), RefusalBytes(EncodeMode::None));
    EXPECT_TRUE(sawEnd);
    // The event engine may have opened links ahead after the second client
    // (on a worker that took both), which the full far relay refused too.
    const auto refused = static_cast<std::size_t>(farEngine->RefusedCount());
    EXPECT_GE(refused, 1u);
    EXPECT_LE(refused, 1 + kSpareLinks);
    EXPECT_EQ(echo.Received(), "held");
}

// The event engine's bound; the threaded engine's is tested with its process.
class SealedEventRefusals : public SealedLink {};
INSTANTIATE_TEST_SUITE_P(EventEngine, SealedEventRefusals, testing::Values(EngineKind::Events),
                         EngineName);

// A flood of key holders past the limit cannot hold a refusal each: beyond
// a bound of refusals in progress (each until its client ends), a client is
// just closed, without an answer.
TEST_P(SealedEventRefusals, InProgressAreBoundedAndTheRestClosedAtOnce) {
    StartSealedServer(echo.Port(), 2);
    TestSocket holder = testing_support::Connect(farEngine->ListeningPort());
    Blob opening;
    TestInitiator initiator(key);
    ASSERT_TRUE(initiator.Handshake(holder, opening));
    ASSERT_TRUE(SendAll(holder.fd(), opening.data(), opening.size()));
    ASSERT_TRUE(WaitUntil([&] { return farEngine->ConnectionCount() == 2; }));
    const int descriptorsBefore = OpenDescriptorCount();
    const auto showKey = [&] {
        TestSocket socket = testing_support::Connect(farEngine->ListeningPort());
        const Blob first = TestInitiator(key).FirstMessage();
        EXPECT_TRUE(SendAll(socket.fd(), first.data(), first.size()));
        return socket;
    };
    std::vector<TestSocket> stalled;
    stalled.reserve(kMaxSealedFarewells);
    for (int i = 0; i < kMaxSealedFarewells; ++i) {
        stalled.push_back(showKey());
    }
    ASSERT_TRUE(WaitUntil([&] { return farEngine->RefusedCount() == kMaxSealedFarewells; }));
    TestSocket beyond = showKey();
    bool sawEnd = false;
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(beyond.ReadToEnd(&sawEnd, 4000), "");
    // Well before a refusal in progress would give up on its handshake.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, kFarewellDeadline - std::chrono::seconds(1));
    stalled.clear();
    holder.Close();
    beyond.Close();
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() <= descriptorsBefore; }));
}

}  // namespace
}  // namespace testing_support
