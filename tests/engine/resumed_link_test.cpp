// A sealed link that breaks under a live connection: the Client-mode relay
// reconnects, the Server-mode relay keeps the target waiting, and the
// programs at both ends get every byte once and in order. Between the two
// relays runs a tap that resets, stalls or moves the link on command.
#include <atomic>
#include <thread>

#include "link_tap.h"
#include "random_bytes.h"
#include "recording_events.h"
#include "relay/resume/resume_record.h"
#include "relay_fixture.h"
#include "seal/link_sealer.h"

namespace testing_support {
namespace {

using Blob = std::vector<std::uint8_t>;

seal::LinkKey TestKey() {
    seal::LinkKey key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key.bytes[i] = static_cast<std::uint8_t>(0x21 + i);
    }
    return key;
}

class ResumedLink : public RelayFixture {
  protected:
    // far: Server mode toward `targetPort`; the tap in front of it; near:
    // Client mode toward the tap.
    void StartPair(std::uint16_t targetPort, std::chrono::milliseconds resumeTimeout) {
        StartRequest far = RequestTo(targetPort);
        far.encode = EncodeMode::Server;
        far.linkKey = key;
        far.resumeTimeout = resumeTimeout;
        farEngine = MakeEngine(GetParam(), farDisplay, farEvents);
        ASSERT_TRUE(farEngine->StartListening(far));
        tap = std::make_unique<LinkTap>(static_cast<std::uint16_t>(farEngine->ListeningPort()));
        StartRequest near = RequestTo(tap->Port());
        near.encode = EncodeMode::Client;
        near.linkKey = key;
        near.resumeTimeout = resumeTimeout;
        near.chunkSize = 65536;
        engine = MakeEngine(GetParam(), display, events);
        Start(near);
    }

    void TearDown() override {
        if (tap) {
            tap->Stop();
        }
        RelayFixture::TearDown();
    }

    // Waits until `more` bytes have crossed the tap since `from`.
    bool PassedMore(std::uint64_t& from, std::uint64_t more) {
        const bool passed = WaitUntil([&] { return tap->BytesPassed() >= from + more; },
                                      std::chrono::milliseconds(30000));
        from = tap->BytesPassed();
        return passed;
    }

    const seal::LinkKey key = TestKey();
    RecordingEvents events;
    RecordingEvents farEvents;
    std::unique_ptr<LinkTap> tap;
};

INSTANTIATE_TEST_SUITE_P(EventEngine, ResumedLink, testing::Values(EngineKind::Events), EngineName);

// Cut four ways mid-transfer, both streams arrive whole and in order, and
// each relay counts every byte once however often it was sent.
TEST_P(ResumedLink, AStreamCrossesResetsAStallAndAMoveWhole) {
    StartPair(echo.Port(), std::chrono::seconds(30));
    const std::string request = RandomBytes(24 << 20, 11);
    std::atomic<bool> cutsDone{false};
    std::thread cutter([&] {
        std::uint64_t seen = 0;
        const std::uint64_t step = 4 << 20;
        if (PassedMore(seen, step))
            tap->Reset();
        if (PassedMore(seen, step)) {
            tap->Stall(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            tap->Stall(false);
        }
        if (PassedMore(seen, step))
            tap->MoveTo("127.0.0.3");
        if (PassedMore(seen, step))
            tap->Reset();
        cutsDone = true;
    });
    bool sawEnd = false;
    std::string answer;
    {
        TestSocket client = Connect();
        answer = client.SendAllAndReadBack(request, &sawEnd, 120000);
    }
    cutter.join();
    EXPECT_TRUE(cutsDone);
    EXPECT_TRUE(sawEnd);
    ASSERT_EQ(answer.size(), request.size());
    EXPECT_TRUE(answer == request) << "lost, repeated or reordered bytes";
    EXPECT_GE(events.LinkBreaks(), 3);
    EXPECT_GE(events.ResumedVia().size(), 3u);
    bool movedSeen = false;
    for (const PeerAddress& via : farEvents.ResumedVia()) {
        movedSeen = movedSeen || via.address.ToString() == "127.0.0.3";
    }
    EXPECT_TRUE(movedSeen) << "the far relay took a resume from the link's new address";
    ASSERT_TRUE(WaitUntil([&] { return farEvents.Closed().size() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return events.Closed().size() == 1; }));
    const auto size = static_cast<std::int64_t>(request.size());
    for (RelayControl* relay : {engine.get(), farEngine.get()}) {
        EXPECT_EQ(relay->BytesUp(), size);
        EXPECT_EQ(relay->BytesDown(), size);
    }
    EXPECT_NE(events.Closed().front().reason, CloseReason::Reset);
    EXPECT_NE(farEvents.Closed().front().reason, CloseReason::Reset);
    EXPECT_TRUE(CountReaches(0));
}

// No way back within the resume time-out: both ends close, each with its
// reason, and the client is reset rather than told its stream ended.
TEST_P(ResumedLink, ALinkGoneLongerThanTheResumeTimeOutClosesBothEnds) {
    StartPair(echo.Port(), std::chrono::milliseconds(1500));
    TestSocket client = Connect();
    ExpectEcho(client, "before the break");
    tap->Stop();  // resets the link, and refuses every new one
    bool sawEnd = true;
    client.ReadToEnd(&sawEnd, 20000);
    EXPECT_FALSE(sawEnd) << "a cut stream must not look whole";
    ASSERT_TRUE(WaitUntil([&] { return events.Closed().size() == 1; }));
    EXPECT_EQ(events.Closed().front().reason, CloseReason::ResumeTimeout);
    ASSERT_TRUE(WaitUntil([&] { return farEvents.Closed().size() == 1; }));
    EXPECT_EQ(farEvents.Closed().front().reason, CloseReason::ResumeTimeout);
    EXPECT_EQ(farEngine->ConnectionCount(), 0) << "the parked connection's places are back";
}

// A key holder that names a connection the relay does not hold hears a
// refusal and reaches nothing.
TEST_P(ResumedLink, AResumeWithAnUnknownTokenIsRefused) {
    StartPair(echo.Port(), std::chrono::seconds(30));
    const Blob hello(resume::kResumeHello.begin(), resume::kResumeHello.end());
    seal::LinkSealer sealer(seal::Role::initiator, key, {hello.data(), hello.size()});
    TestSocket link =
        testing_support::Connect(static_cast<std::uint16_t>(farEngine->ListeningPort()));
    const Blob first = sealer.TakeOutput();
    ASSERT_TRUE(SendAll(link.fd(), first.data(), first.size()));
    const std::string reply = link.Read(2 + 48 + hello.size());
    Blob plain;
    ASSERT_FALSE(
        sealer.Receive({reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()}, plain));
    ASSERT_TRUE(sealer.Open() && sealer.HelloAgreed());
    resume::Token guessed{};
    guessed[0] = 7;
    Blob record;
    resume::WriteResume(guessed, 0, record);
    ASSERT_FALSE(sealer.Seal({record.data(), record.size()}));
    const Blob out = sealer.TakeOutput();
    ASSERT_TRUE(SendAll(link.fd(), out.data(), out.size()));
    bool sawEnd = false;
    const std::string answer = link.ReadToEnd(&sawEnd, 10000);
    plain.clear();
    EXPECT_FALSE(sealer.Receive(
        {reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()}, plain));
    Blob refused;
    resume::WriteRefused(resume::Refusal::unknown_token, refused);
    EXPECT_EQ(plain, refused);
    EXPECT_TRUE(sealer.EndedInOrder());
    ASSERT_TRUE(WaitUntil([&] { return farEvents.Closed().size() == 1; }));
    EXPECT_EQ(farEvents.Closed().front().reason, CloseReason::ResumeRefused);
    EXPECT_EQ(echo.AcceptedCount(), 0);
}

// Plays a relay of an earlier release in front of a real one: such a relay
// takes only handshake messages without a hello, and resets the link on any
// other, as its length check does.
class EarlierReleaseFront {
  public:
    explicit EarlierReleaseFront(std::uint16_t to)
        : m_server([this, to](TestSocket& from, int) {
              const std::string header = from.Read(2, 10000);
              if (header.size() != 2 || (static_cast<std::uint8_t>(header[0]) << 8 |
                                         static_cast<std::uint8_t>(header[1])) != 48) {
                  ++m_cut;
                  SetAbortiveClose(from.fd());
                  return;
              }
              TestSocket onward = testing_support::Connect(to);
              SendAll(onward.fd(), header.data(), header.size());
              std::thread back([&] { Pass(onward, from); });
              Pass(from, onward);
              back.join();
          }) {}
    std::uint16_t Port() const { return m_server.Port(); }
    int Cut() const { return m_cut.load(); }
    void Stop() { m_server.Stop(); }

  private:
    static void Pass(TestSocket& from, TestSocket& to) {
        char chunk[4096];
        for (int n; (n = net::Recv(from.fd(), chunk, static_cast<int>(sizeof chunk))) > 0;) {
            SendAll(to.fd(), chunk, static_cast<std::size_t>(n));
        }
        to.ShutdownSend();
    }

    std::atomic<int> m_cut{0};
    LoopbackServer m_server;
};

// A relay of this release in Client mode and one of an earlier release work
// together: the first link's handshake is cut and tried again without the
// offer, the log says once why links will not resume, and later links go
// without the offer at once.
TEST_P(ResumedLink, AFarRelayOfAnEarlierReleaseServesWithoutResuming) {
    StartRequest far = RequestTo(echo.Port());
    far.encode = EncodeMode::Server;
    far.linkKey = key;
    farEngine = MakeEngine(GetParam(), farDisplay, farEvents);
    ASSERT_TRUE(farEngine->StartListening(far));
    EarlierReleaseFront front(static_cast<std::uint16_t>(farEngine->ListeningPort()));
    StartRequest near = RequestTo(front.Port());
    near.encode = EncodeMode::Client;
    near.linkKey = key;
    near.resumeTimeout = std::chrono::seconds(30);
    engine = MakeEngine(GetParam(), display, events);
    Start(near);
    for (const char* text : {"first client", "second client"}) {
        TestSocket client = Connect();
        ExpectEcho(client, text);
    }
    EXPECT_EQ(front.Cut(), 1) << "only the first offer is cut";
    EXPECT_EQ(events.NotResumableSaid(), 1);
    front.Stop();
}

}  // namespace
}  // namespace testing_support
