// What each engine reports of its clients, typed: who came, where they were
// relayed, what they carried and how they ended, and who was turned away.
#include <mutex>
#include <string>
#include <vector>

#include "recording_events.h"
#include "relay/relay_events.h"
#include "relay_fixture.h"
#include "wait.h"

namespace testing_support {
namespace {

// Fixture whose engine reports to a RecordingEvents, so each test reads typed reports instead of
// display text.
class RelayReports : public RelayFixture {
  protected:
    // Replaces the engine the base fixture built with one of the same kind, given by GetParam(),
    // that also reports to events.
    RelayReports() { engine = MakeEngine(GetParam(), display, events); }

    static void ExpectLoopback(const PeerAddress& peer, int port) {
        EXPECT_EQ(peer.address, net::IpAddress::FromV4(0x7F000001));
        EXPECT_EQ(peer.port, port);
    }

    RecordingEvents events;
};

VORLANE_FOR_BOTH_ENGINES(RelayReports);

TEST_P(RelayReports, ConnectionIsReportedWithItsAddressesBytesAndEnd) {
    Start(RequestTo(echo.Port()));
    TestSocket client = Connect();
    // The client's own port is read before any traffic so that every report can be matched to this
    // socket.
    const int clientPort = net::LocalPort(client.fd());
    ExpectEcho(client, "hello");
    // Half-closing the client lets the echo end its side too, so the relay sees both ends and
    // reports a single close.
    client.ShutdownSend();
    bool sawEnd = false;
    EXPECT_EQ(client.ReadToEnd(&sawEnd), "");
    // The close is reported on an engine thread, possibly after the client already saw its end, so
    // the test waits for it rather than reading at once.
    ASSERT_TRUE(WaitUntil([&] { return events.Closed().size() == 1; }));

    const std::vector<ConnectionReport> accepted = events.Accepted();
    ASSERT_EQ(accepted.size(), 1u);
    // Id 1, since this is the first connection this engine admitted.
    EXPECT_EQ(accepted[0].id, 1u);
    ExpectLoopback(accepted[0].client, clientPort);
    const std::vector<ConnectionReport> opened = events.Opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].id, 1u);
    ExpectLoopback(opened[0].target, echo.Port());
    const ConnectionEnd end = events.Closed()[0];
    EXPECT_EQ(end.connection.id, 1u);
    ExpectLoopback(end.connection.client, clientPort);
    ExpectLoopback(end.connection.target, echo.Port());
    // The client ended first; the echo's end was the last.
    EXPECT_EQ(end.reason, CloseReason::TargetClosed);
    // Five bytes each way, the length of "hello".
    EXPECT_EQ(end.bytesUp, 5);
    EXPECT_EQ(end.bytesDown, 5);
    // A fast connection may last under one tick, so only a nonnegative duration is required.
    EXPECT_GE(end.duration.count(), 0);
    EXPECT_TRUE(WaitUntil([&] { return engine->LiveConnections() == 0; }));
}

TEST_P(RelayReports, TargetThatRefusesEndsTheConnectionAsConnectFailed) {
    std::uint16_t closedPort = 0;
    // The returned socket is kept alive so the port goes on refusing for the whole test.
    const TestSocket closed = testing_support::RefusingPort(&closedPort);
    Start(RequestTo(closedPort));
    TestSocket client = Connect();
    bool sawEnd = false;
    EXPECT_EQ(client.ReadToEnd(&sawEnd), "");
    ASSERT_TRUE(WaitUntil([&] { return events.Closed().size() == 1; }));
    // A failed target connect reports no Opened, and the target port stays 0 because no target was
    // reached.
    EXPECT_TRUE(events.Opened().empty());
    const ConnectionEnd end = events.Closed()[0];
    EXPECT_EQ(end.reason, CloseReason::ConnectFailed);
    EXPECT_EQ(end.connection.target.port, 0);
    EXPECT_EQ(end.bytesUp + end.bytesDown, 0);
}

TEST_P(RelayReports, TurnedAwayClientsAreReportedWithTheirAddressAndWhy) {
    struct Case {
        const char* name;
        int limit;
        std::vector<net::IpRange> allowFrom;
        RefusalReason reason;
        std::int64_t refused;
        std::int64_t denied;
    };
    const Case cases[] = {
        {"limit", 0, {}, RefusalReason::LimitReached, 1, 0},
        {"allow list", 100, {*net::IpRange::Parse("10.0.0.0/8")}, RefusalReason::NotAllowed, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own recorder, display and engine, so lists and counts start empty.
        RecordingEvents seen;
        RecordingDisplay quiet;
        std::unique_ptr<RelayControl> relay = MakeEngine(GetParam(), quiet, seen);
        StartRequest request = RequestTo(echo.Port());
        request.connectionLimit = c.limit;
        request.allowFrom = c.allowFrom;
        ASSERT_TRUE(relay->StartListening(request));
        TestSocket client =
            testing_support::Connect(static_cast<std::uint16_t>(relay->ListeningPort()));
        const int clientPort = net::LocalPort(client.fd());
        bool sawEnd = false;
        // The text sent before the end is not checked here, only that the end arrived.
        client.ReadToEnd(&sawEnd);
        EXPECT_TRUE(sawEnd);
        ASSERT_TRUE(WaitUntil([&] { return seen.Refused().size() == 1; }));
        EXPECT_EQ(seen.Refused()[0].reason, c.reason);
        ExpectLoopback(seen.Refused()[0].client, clientPort);
        EXPECT_TRUE(seen.Accepted().empty());
        EXPECT_EQ(relay->RefusedCount(), c.refused);
        EXPECT_EQ(relay->DeniedCount(), c.denied);
        // The engine's workers are waited for before the case's recorder and display go out of
        // scope at the end of the iteration.
        relay->StopListening();
        ASSERT_TRUE(relay->WaitForWorkers(kPatienceMs));
    }
}

}  // namespace
}  // namespace testing_support
