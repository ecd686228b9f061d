// Bytes through the relay: integrity, direction, chunking, half-close, modes.
#include <random>
#include <thread>

#include "random_bytes.h"
#include "relay_fixture.h"

namespace testing_support {
namespace {

// Uses the shared fixture unchanged; each test runs once per engine kind passed through
// GetParam().
class RelayTraffic : public RelayFixture {};

VORLANE_FOR_BOTH_ENGINES(RelayTraffic);

TEST_P(RelayTraffic, MegabyteComesBackIntactAndIsCountedAtEveryChunkSize) {
    // A 1 MiB payload from seed 7, so every run sends the same bytes.
    const std::string payload = RandomBytes(1 << 20, 7);
    // Both chunk sizes reuse one engine with a fresh Start each, so the second pass also shows
    // that totals restart from zero.
    for (const std::size_t chunkSize : {std::size_t{2048}, std::size_t{65536}}) {
        SCOPED_TRACE(chunkSize);
        StartRequest request = RequestTo(echo.Port());
        request.chunkSize = chunkSize;
        Start(request);
        {
            TestSocket client = Connect();
            ASSERT_TRUE(client.valid());
            bool sawEnd = false;
            const std::string back = client.SendAllAndReadBack(payload, &sawEnd, 20000);
            EXPECT_TRUE(sawEnd);
            // The size is checked fatally first, and the contents with == inside EXPECT_TRUE, so a
            // mismatch does not print a megabyte of bytes.
            ASSERT_EQ(back.size(), payload.size());
            EXPECT_TRUE(back == payload);
        }
        // Leaving the block closed the client; the connection count must then fall back to 0.
        EXPECT_TRUE(CountReaches(0));
        EXPECT_TRUE(WaitUntil([&] { return display.LastCount() == 0; }));
        // Each Start sets the totals to 0.
        EXPECT_EQ(engine->BytesUp(), static_cast<std::int64_t>(payload.size()));
        EXPECT_EQ(engine->BytesDown(), static_cast<std::int64_t>(payload.size()));
        // Stopping and waiting until the run has ended lets the next chunk size Start on the same
        // engine.
        engine->StopListening();
        ASSERT_TRUE(WaitUntil([&] { return !engine->IsListening(); }));
    }
}

TEST_P(RelayTraffic, GreetingOfATargetThatSpeaksFirstReachesTheClient) {
    // The target sends before the client writes anything, so this checks that target-to-client
    // bytes flow with nothing sent up first.
    LoopbackServer greeter(GreetingHandler("220 ready\r\n"));
    Start(RequestTo(greeter.Port()));
    TestSocket client = Connect();
    // 11 is the length of "220 ready\r\n".
    EXPECT_EQ(client.Read(11), "220 ready\r\n");
}

TEST_P(RelayTraffic, EveryChunkIsCountedAndShownWithItsNewTotal) {
    Start(RequestTo(echo.Port()));
    TestSocket client = Connect();
    // With at most 2048 bytes per chunk, 5000 bytes need at least three chunks (2048 + 2048 +
    // 904), which the size check below relies on.
    ExpectEcho(client, std::string(5000, 'x'));
    ASSERT_TRUE(
        WaitUntil([&] { return engine->BytesUp() == 5000 && engine->BytesDown() == 5000; }));
    EXPECT_EQ(engine->BytesUp(), 5000);
    for (const auto direction :
         {TrafficDirection::ClientToServer, TrafficDirection::ServerToClient}) {
        const std::vector<std::int64_t> totals = display.Totals(direction);
        // At most 2048 bytes per chunk, each shown as it is added.
        ASSERT_GE(totals.size(), 3u);
        EXPECT_EQ(totals.back(), 5000);
        for (std::size_t i = 1; i < totals.size(); ++i) {
            EXPECT_GT(totals[i], totals[i - 1]);
            EXPECT_LE(totals[i] - totals[i - 1], 2048);
        }
    }
}

TEST_P(RelayTraffic, HiddenDisplayCountsWithoutShowingAndTickMovesSamples) {
    Start(RequestTo(echo.Port()));
    // Hidden is set before any traffic, so no total is shown at all.
    engine->SetHidden(true);
    TestSocket client = Connect();
    ExpectEcho(client, std::string(1500, 'y'));
    ASSERT_TRUE(
        WaitUntil([&] { return engine->BytesUp() == 1500 && engine->BytesDown() == 1500; }));
    EXPECT_TRUE(display.Totals(TrafficDirection::ClientToServer).empty());
    EXPECT_TRUE(display.Totals(TrafficDirection::ServerToClient).empty());

    // The first tick after Start sees all 1500 bytes each way as growth, and show follows the
    // hidden flag.
    const SpeedSample hidden = engine->TickSpeeds();
    EXPECT_FALSE(hidden.show);
    EXPECT_EQ(hidden.up, 1500);
    EXPECT_EQ(hidden.down, 1500);
    engine->SetHidden(false);
    const SpeedSample shown = engine->TickSpeeds();
    EXPECT_TRUE(shown.show);
    EXPECT_EQ(shown.up, 0);  // only the growth of the last tick

    // Refreshing shows the totals that were counted while hidden.
    engine->RefreshTrafficDisplay();
    EXPECT_EQ(display.Totals(TrafficDirection::ClientToServer).back(), 1500);
    EXPECT_EQ(display.Totals(TrafficDirection::ServerToClient).back(), 1500);
}

TEST_P(RelayTraffic, HalfClosedClientStillGetsTheWholeAnswer) {
    // The answerer replies only after the client's end arrives, so the whole answer must flow back
    // after the client has shut down sending.
    LoopbackServer answerer(AnswerAfterEndHandler());
    Start(RequestTo(answerer.Port()));
    const std::string request = RandomBytes(100000, 11);
    TestSocket client = Connect();
    ASSERT_TRUE(client.Send(request));
    client.ShutdownSend();
    bool sawEnd = false;
    const std::string answer = client.ReadToEnd(&sawEnd);
    EXPECT_TRUE(sawEnd);
    EXPECT_EQ(answer.size(), request.size());
    EXPECT_TRUE(answer == request);
}

TEST_P(RelayTraffic, ClientModeIntoServerModeCarriesMappedBytesBetweenThem) {
    // client -> near (Client mode) -> far (Server mode) -> echo
    StartRequest farRequest = RequestTo(echo.Port());
    farRequest.encode = EncodeMode::Server;
    // The far relay starts first so its port can be the near relay's target.
    StartFarRelay(farRequest);
    StartRequest nearRequest = RequestTo(farEngine->ListeningPort());
    nearRequest.encode = EncodeMode::Client;
    Start(nearRequest);

    const std::string text = "GET / HTTP/1.0\r\n\r\n";
    {
        TestSocket client = Connect();
        ExpectEcho(client, text);
        // The near relay maps and the far relay maps back, so the echo receives the plain text.
        EXPECT_EQ(echo.Received(), text);  // plain at the far end
    }
    EXPECT_TRUE(CountReaches(0));
}

// A later Start with the other mode (a reload, or the window's Stop and Start
// with the other box ticked) leaves a live connection's map as it was:
// switched mid-stream, its bytes would arrive garbled.
TEST_P(RelayTraffic, LiveConnectionKeepsTheModeOfTheRunThatAdmittedIt) {
    // This connection is admitted by a plain run.
    Start(RequestTo(echo.Port()));
    TestSocket client = Connect();
    ExpectEcho(client, "before");
    engine->StopListening();
    ASSERT_TRUE(WaitUntil([&] { return !engine->IsListening(); }));
    StartRequest mapping = RequestTo(echo.Port());
    mapping.encode = EncodeMode::Server;
    // The new run maps, but the connection admitted earlier stays plain, while a connection
    // admitted now is mapped.
    Start(mapping);

    ExpectEcho(client, " still");
    TestSocket later = Connect();
    ExpectEcho(later, "after");
    // The old connection's two pieces arrive plain; only the later connection's text is mapped.
    EXPECT_EQ(echo.Received(), "before still" + Mapped("after"));
}

TEST_P(RelayTraffic, OneMappingRelayHandsItsTargetMappedBytesInEitherMode) {
    // A single mapping relay with no partner, tried in each mode.
    for (const bool clientMode : {true, false}) {
        SCOPED_TRACE(clientMode ? "Client mode" : "Server mode");
        EchoServer target;
        StartRequest request = RequestTo(target.Port());
        request.encode = clientMode ? EncodeMode::Client : EncodeMode::Server;
        RecordingDisplay linkDisplay;
        RelayEngine relay(linkDisplay, linkDisplay.Reports());
        ASSERT_TRUE(relay.StartListening(request));
        {
            TestSocket client = testing_support::Connect(relay.ListeningPort());
            const std::string text = RandomBytes(3000, 3);
            // The echo sends the mapped bytes back and the relay maps them again.
            ExpectEcho(client, text);
            // The target sees the text mapped once in either mode; == inside EXPECT_TRUE keeps the
            // 3000 bytes out of a failure message.
            EXPECT_TRUE(target.Received() == Mapped(text));
        }
        relay.StopListening();
        target.Stop();
        // Workers are waited for before target and relay are destroyed at the end of the
        // iteration.
        ASSERT_TRUE(relay.WaitForWorkers(kPatienceMs));
    }
}

}  // namespace
}  // namespace testing_support
