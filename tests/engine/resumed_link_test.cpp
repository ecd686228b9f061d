// A sealed link that breaks under a live connection: the Client-mode relay
// reconnects, the Server-mode relay keeps the target waiting, and the
// programs at both ends get every byte once and in order. Between the two
// relays runs a tap that resets, stalls or moves the link on command.
#include <atomic>
#include <thread>

#include "link_tap.h"
#include "random_bytes.h"
#include "recording_events.h"
#include "relay/resume/record_reader.h"
#include "relay/resume/resume_record.h"
#include "relay/resume/stream_ledger.h"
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
        StartRequest farRequest = RequestTo(targetPort);
        farRequest.encode = EncodeMode::Server;
        farRequest.linkKey = key;
        farRequest.resumeTimeout = resumeTimeout;
        farEngine = MakeEngine(GetParam(), farDisplay, farEvents);
        ASSERT_TRUE(farEngine->StartListening(farRequest));
        tap = std::make_unique<LinkTap>(static_cast<std::uint16_t>(farEngine->ListeningPort()));
        StartRequest nearRequest = RequestTo(tap->Port());
        nearRequest.encode = EncodeMode::Client;
        nearRequest.linkKey = key;
        nearRequest.resumeTimeout = resumeTimeout;
        nearRequest.chunkSize = 65536;
        engine = MakeEngine(GetParam(), display, events);
        Start(nearRequest);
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

// Not yet under Wine, where three of these fail (a cut link there may end in
// order, and a socket may not leave one worker for another): resuming on
// Windows is still to be made to work and tested.
#ifndef _WIN32
INSTANTIATE_TEST_SUITE_P(EventEngine, ResumedLink, testing::Values(EngineKind::Events), EngineName);
#else
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ResumedLink);
#endif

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

// While the link is down the relay keeps what its client sends, up to its
// bound, and then stops reading: a client that goes on sending is held back
// by TCP, and the relay's memory does not grow with it.
TEST_P(ResumedLink, WhileTheLinkIsDownAClientCanFillOnlyTheBoundedBuffer) {
    StartPair(echo.Port(), std::chrono::seconds(4));
    TestSocket client = Connect();
    ExpectEcho(client, "before the break");
    tap->Stop();  // the link goes, and no new one can come
    ASSERT_TRUE(WaitUntil([&] { return events.LinkBreaks() == 1; }));
    SetNonBlocking(client.fd(), true);
    const std::string chunk(64 * 1024, 'k');
    std::size_t accepted = 0;
    // Until the client has been held back for a while; at most 64 MiB offered.
    for (int tries = 0, heldBack = 0; tries < 2048 && heldBack < 60; ++tries) {
        const int sent = net::Send(client.fd(), chunk.data(), static_cast<int>(chunk.size()));
        if (sent > 0) {
            accepted += static_cast<std::size_t>(sent);
            heldBack = 0;
        } else {
            ++heldBack;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The kept bytes, and the two sockets' buffers of a loopback connection.
    EXPECT_LT(accepted, resume::StreamLedger::kKeptLimit + (std::size_t{16} << 20));
    EXPECT_GT(accepted, resume::StreamLedger::kKeptLimit) << "it kept reading while it had room";
    ASSERT_TRUE(WaitUntil([&] { return events.Closed().size() == 1; }));
    EXPECT_EQ(events.Closed().front().reason, CloseReason::ResumeTimeout);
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

// Plays the Client-mode relay's part over one link, record by record, so a
// case can say exactly what a key holder sends.
class RecordLink {
  public:
    RecordLink(const seal::LinkKey& key, std::uint16_t port)
        : m_sealer(seal::Role::initiator, key, HelloBytes()),
          m_socket(testing_support::Connect(port)) {
        const Blob first = m_sealer.TakeOutput();
        SendAll(m_socket.fd(), first.data(), first.size());
        const std::string reply = m_socket.Read(2 + 48 + resume::kResumeHello.size());
        Blob none;
        m_sealer.Receive({reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()}, none);
        const Blob confirmation = m_sealer.TakeOutput();
        SendAll(m_socket.fd(), confirmation.data(), confirmation.size());
    }
    bool Agreed() const { return m_sealer.Open() && m_sealer.HelloAgreed(); }

    void Send(const Blob& records) {
        m_sealer.Seal({records.data(), records.size()});
        const Blob out = m_sealer.TakeOutput();
        SendAll(m_socket.fd(), out.data(), out.size());
    }

    // Records until one of `kind` came (true), the link ended or time ran out.
    bool ReadUntil(resume::RecordKind kind) {
        for (int reads = 0; reads < 200; ++reads) {
            for (const auto& record : m_records) {
                if (record.kind == kind) {
                    return true;
                }
            }
            char chunk[4096];
            SetReceiveTimeout(m_socket.fd(), 5000);
            const int n = net::Recv(m_socket.fd(), chunk, static_cast<int>(sizeof chunk));
            if (n <= 0) {
                return false;
            }
            Blob plain;
            if (m_sealer.Receive(
                    {reinterpret_cast<const std::uint8_t*>(chunk), static_cast<std::size_t>(n)},
                    plain)) {
                return false;
            }
            m_reader.Take({plain.data(), plain.size()}, [&](const resume::Record& record) {
                Seen seen{record.kind, record.taken, record.token, record.refusal, {}};
                seen.data.assign(record.data.data, record.data.data + record.data.size);
                m_records.push_back(seen);
                return true;
            });
        }
        return false;
    }

    struct Seen {
        resume::RecordKind kind;
        std::uint64_t taken;
        resume::Token token;
        resume::Refusal refusal;
        Blob data;
    };
    const Seen* Last(resume::RecordKind kind) const {
        for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
            if (it->kind == kind) {
                return &*it;
            }
        }
        return nullptr;
    }
    std::string DataSeen() const {
        std::string text;
        for (const auto& record : m_records) {
            text.append(record.data.begin(), record.data.end());
        }
        return text;
    }
    // The near relay gives the connection up: its end marker, with no end of
    // its stream before it.
    void GiveUp() {
        m_sealer.SealEnd();
        const Blob out = m_sealer.TakeOutput();
        SendAll(m_socket.fd(), out.data(), out.size());
        m_socket.ShutdownSend();
    }
    // A link that vanishes, as a router that lost its state makes it.
    void Cut() {
        SetAbortiveClose(m_socket.fd());
        m_socket.Close();
    }

  private:
    static seal::Bytes HelloBytes() {
        return {reinterpret_cast<const std::uint8_t*>(resume::kResumeHello.data()),
                resume::kResumeHello.size()};
    }

    seal::LinkSealer m_sealer;
    TestSocket m_socket;
    resume::RecordReader m_reader;
    std::vector<Seen> m_records;
};

Blob DataRecord(std::uint64_t taken, const std::string& text) {
    Blob record;
    resume::WriteData(taken, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                      record);
    return record;
}

Blob ResumeRecord(const resume::Token& token, std::uint64_t taken) {
    Blob record;
    resume::WriteResume(token, taken, record);
    return record;
}

// A token is good for one resume; a resume whose count claims bytes never
// sent is refused and leaves the waiting connection as it was.
TEST_P(ResumedLink, AResumeIsGoodOnceAndAFalseCountLeavesTheConnectionUntouched) {
    StartPair(echo.Port(), std::chrono::seconds(30));
    const auto port = static_cast<std::uint16_t>(farEngine->ListeningPort());
    resume::Token first;
    {
        RecordLink link(key, port);
        ASSERT_TRUE(link.Agreed());
        Blob records;
        resume::WriteOpen(records);
        const Blob data = DataRecord(0, "hello");
        records.insert(records.end(), data.begin(), data.end());
        link.Send(records);
        ASSERT_TRUE(link.ReadUntil(resume::RecordKind::data));
        ASSERT_NE(link.Last(resume::RecordKind::token), nullptr);
        first = link.Last(resume::RecordKind::token)->token;
        EXPECT_EQ(link.DataSeen(), "hello");
        link.Cut();
    }
    ASSERT_TRUE(WaitUntil([&] { return farEvents.LinkBreaks() == 1; }));

    {
        RecordLink liar(key, port);
        liar.Send(ResumeRecord(first, 1000));  // more than the relay ever sent
        ASSERT_TRUE(liar.ReadUntil(resume::RecordKind::refused));
        EXPECT_EQ(liar.Last(resume::RecordKind::refused)->refusal, resume::Refusal::bad_position);
    }
    ASSERT_TRUE(WaitUntil([&] { return farEvents.ResumesRefused().size() == 1u; }));

    resume::Token second;
    {
        RecordLink link(key, port);
        link.Send(ResumeRecord(first, 5));
        ASSERT_TRUE(link.ReadUntil(resume::RecordKind::token));
        ASSERT_NE(link.Last(resume::RecordKind::resumed), nullptr);
        EXPECT_EQ(link.Last(resume::RecordKind::resumed)->taken, 5u);
        second = link.Last(resume::RecordKind::token)->token;
        EXPECT_NE(second, first);
        link.Send(DataRecord(5, " again"));
        ASSERT_TRUE(link.ReadUntil(resume::RecordKind::data));
        EXPECT_EQ(link.DataSeen(), " again") << "only what had not come before";
        link.Cut();
    }
    ASSERT_TRUE(WaitUntil([&] { return farEvents.LinkBreaks() == 2; }));

    {
        RecordLink replay(key, port);
        replay.Send(ResumeRecord(first, 11));
        ASSERT_TRUE(replay.ReadUntil(resume::RecordKind::refused));
        EXPECT_EQ(replay.Last(resume::RecordKind::refused)->refusal,
                  resume::Refusal::unknown_token);
    }
    {
        RecordLink link(key, port);
        link.Send(ResumeRecord(second, 11));
        ASSERT_TRUE(link.ReadUntil(resume::RecordKind::resumed));
        link.GiveUp();
    }
    EXPECT_EQ(echo.AcceptedCount(), 1) << "one target connection through it all";
    ASSERT_TRUE(WaitUntil([&] { return farEvents.Closed().size() == 2; }));
    EXPECT_EQ(farEvents.Closed().back().reason, CloseReason::Reset)
        << "given up by the near relay, the target's stream is cut, not ended";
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
    StartRequest farRequest = RequestTo(echo.Port());
    farRequest.encode = EncodeMode::Server;
    farRequest.linkKey = key;
    farEngine = MakeEngine(GetParam(), farDisplay, farEvents);
    ASSERT_TRUE(farEngine->StartListening(farRequest));
    EarlierReleaseFront front(static_cast<std::uint16_t>(farEngine->ListeningPort()));
    StartRequest nearRequest = RequestTo(front.Port());
    nearRequest.encode = EncodeMode::Client;
    nearRequest.linkKey = key;
    nearRequest.resumeTimeout = std::chrono::seconds(30);
    engine = MakeEngine(GetParam(), display, events);
    Start(nearRequest);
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
