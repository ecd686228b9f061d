// Two vorlane-relay processes sealing the link between them with the key
// from their config files: what their clients and the target see, and the
// log line each relay writes for a peer without the key.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "random_bytes.h"
#include "relay_process.h"
#include "scratch_directory.h"
#include "seal/link_sealer.h"
#include "test_socket.h"
#include "wait.h"

namespace {

using testing_support::Connect;
using testing_support::EchoServer;
using testing_support::kPatienceMs;
using testing_support::RefusingPort;
using testing_support::RelayProcess;
using testing_support::ScratchDirectory;
using testing_support::StartRelay;
using testing_support::TestSocket;
using testing_support::WaitUntil;

const std::string kKey = "q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4k=";

using testing_support::RandomBytes;

class SealedRelays : public testing::Test {
  protected:
    // A relay in `mode` with the key in its config file, toward `targetPort`.
    std::unique_ptr<RelayProcess> StartSealed(const std::string& mode, int targetPort, int* port) {
        const std::string config = directory.WriteFile(
            mode + ".ini", "[Vorlane]\nLinkKey=" + kKey + "\nFirstByteTimeout=0\n");
        return StartRelay(
            {"--config", config, "--encode", mode, "--target-port", std::to_string(targetPort)},
            port);
    }

    void StartPair(int targetPort) {
        farRelay = StartSealed("server", targetPort, &farPort);
        ASSERT_NE(farRelay, nullptr);
        nearRelay = StartSealed("client", farPort, &nearPort);
        ASSERT_NE(nearRelay, nullptr);
    }

    // A Client-mode relay on `engine` toward the far relay, one client that
    // says hello, and the near relay's log once it has warned of its end.
    std::string NearWarningOfOneClient(const std::string& engine) {
        const std::string config =
            directory.WriteFile(engine + ".ini", "[Vorlane]\nLinkKey=" + kKey + "\n");
        nearRelay = StartRelay({"--config", config, "--encode", "client", "--engine", engine,
                                "--target-port", std::to_string(farPort)},
                               &nearPort);
        if (nearRelay == nullptr) {
            ADD_FAILURE() << engine << ": the near relay did not start";
            return {};
        }
        TestSocket client = Connect(static_cast<std::uint16_t>(nearPort));
        client.Send("hello");
        // It reads to the end and closes, as a program does.
        bool sawEnd = false;
        client.ReadToEnd(&sawEnd);
        client.Close();
        EXPECT_TRUE(nearRelay->WaitForStderr("level=warn event=close id=1 client=", kPatienceMs))
            << engine << ": " << nearRelay->Stderr();
        return nearRelay->Stderr();
    }

    ScratchDirectory directory;
    EchoServer echo;
    std::unique_ptr<RelayProcess> farRelay;
    std::unique_ptr<RelayProcess> nearRelay;
    int farPort = 0;
    int nearPort = 0;
};

// 50 MB each way at once, the client's half-close passed through both relays
// to the echo, whose end comes back the same way; both relays log the plain
// totals.
TEST_F(SealedRelays, PairCarriesFiftyMegabytesEachWayThroughAHalfClose) {
    StartPair(echo.Port());
    for (RelayProcess* relay : {nearRelay.get(), farRelay.get()}) {
        EXPECT_NE(relay->Stderr().find(" link=sealed "), std::string::npos) << relay->Stderr();
    }
    const std::string payload = RandomBytes(50u << 20, 3);
    {
        TestSocket client = Connect(static_cast<std::uint16_t>(nearPort));
        ASSERT_TRUE(client.valid());
        bool sawEnd = false;
        const std::string back = client.SendAllAndReadBack(payload, &sawEnd, 120000);
        EXPECT_TRUE(sawEnd);
        ASSERT_EQ(back.size(), payload.size());
        EXPECT_TRUE(back == payload);
    }
    EXPECT_TRUE(echo.Received() == payload);  // plain at the target
    const std::string totals = "up=52428800 down=52428800 ";
    for (RelayProcess* relay : {nearRelay.get(), farRelay.get()}) {
        EXPECT_TRUE(WaitUntil([&] { return relay->Stderr().find(totals) != std::string::npos; }))
            << relay->Stderr();
    }
}

// The far relay's line for a client without the key, and for one whose
// message was altered after the handshake.
TEST_F(SealedRelays, PeersWithoutTheKeyAreLoggedWithTheirReason) {
    StartPair(echo.Port());
    {
        TestSocket plain = Connect(static_cast<std::uint16_t>(farPort));
        plain.Send("GET / HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(farRelay->WaitForStderr("reason=handshake_failed up=0 down=0 ", kPatienceMs))
            << farRelay->Stderr();
    }
    {
        seal::LinkKey key = std::get<seal::LinkKey>(seal::ParseLinkKey(kKey));
        seal::LinkSealer initiator(seal::Role::initiator, key);
        TestSocket client = Connect(static_cast<std::uint16_t>(farPort));
        const auto first = initiator.TakeOutput();
        ASSERT_TRUE(testing_support::SendAll(client.fd(), first.data(), first.size()));
        const std::string reply = client.Read(50);
        std::vector<std::uint8_t> plain;
        initiator.Receive({reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()},
                          plain);
        ASSERT_TRUE(initiator.Open());
        const std::string text = "for the target";
        initiator.Seal({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        auto wire = initiator.TakeOutput();
        wire.back() ^= 0x01;
        ASSERT_TRUE(testing_support::SendAll(client.fd(), wire.data(), wire.size()));
        EXPECT_TRUE(farRelay->WaitForStderr("reason=bad_message up=0 down=0 ", kPatienceMs))
            << farRelay->Stderr();
    }
    EXPECT_EQ(echo.Received(), "");
}

// A wrong key on one end: the near relay, on either engine, says the
// handshake failed and what to check, as a warning, rather than a bare reset.
TEST_F(SealedRelays, TheNearEndOfAWrongKeySaysWhatToCheck) {
    const std::string otherKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    const std::string farConfig =
        directory.WriteFile("other.ini", "[Vorlane]\nLinkKey=" + otherKey + "\n");
    farRelay = StartRelay(
        {"--config", farConfig, "--encode", "server", "--target-port", std::to_string(echo.Port())},
        &farPort);
    ASSERT_NE(farRelay, nullptr);
    for (const std::string engine : {"events", "threads"}) {
        const std::string log = NearWarningOfOneClient(engine);
        EXPECT_NE(log.find(" reason=handshake_failed up=0 down=0 "), std::string::npos) << log;
        EXPECT_NE(log.find("hint=\"the far relay did not complete the sealed handshake: check "
                           "that LinkKey is the same on both ends"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find(otherKey), std::string::npos);
        EXPECT_EQ(log.find(kKey), std::string::npos);
    }
    EXPECT_EQ(echo.Received(), "");
}

// A far relay whose target refuses says so inside the link: in a warning,
// the near relay on either engine names it, with the far system's words
// and what to check, where it once logged a bare reset.
TEST_F(SealedRelays, TheNearEndNamesAFarTargetThatRefuses) {
    std::uint16_t refusingPort = 0;
    const TestSocket refusing = RefusingPort(&refusingPort);
    farRelay = StartSealed("server", refusingPort, &farPort);
    ASSERT_NE(farRelay, nullptr);
    for (const std::string engine : {"events", "threads"}) {
        const std::string log = NearWarningOfOneClient(engine);
        for (const char* words : {" reason=far_target_failed up=", " far_reason=connect_failed ",
                                  " far_error=\"Connection refused\" ",
                                  " hint=\"the far relay could not reach its own target: check "
                                  "that the target is up"}) {
            EXPECT_NE(log.find(words), std::string::npos) << engine << ": " << words << "\n" << log;
        }
    }
    EXPECT_TRUE(farRelay->WaitForStderr("level=warn event=close id=1 ", kPatienceMs));
    EXPECT_NE(farRelay->Stderr().find(" reason=connect_failed "), std::string::npos);
}

// Strangers in numbers cost the log a handful of lines: the first failed
// handshake of an interval has its line, a warning, and the rest one count.
TEST_F(SealedRelays, AStrangerFloodGivesAHandfulOfLogLines) {
    int port = 0;
    farRelay = StartSealed("server", echo.Port(), &port);
    ASSERT_NE(farRelay, nullptr);
    constexpr int kStrangers = 300;
    for (int i = 0; i < kStrangers; ++i) {
        TestSocket stranger = Connect(static_cast<std::uint16_t>(port));
        ASSERT_TRUE(stranger.Send(RandomBytes(50, static_cast<unsigned>(i))));
        bool sawEnd = false;
        stranger.ReadToEnd(&sawEnd);  // closed at once
    }
    EXPECT_EQ(farRelay->Stop(), 0);
    const std::string log = farRelay->Stderr();
    std::size_t lines = 0;
    std::size_t failures = 0;
    for (std::size_t at = 0; (at = log.find('\n', at)) != std::string::npos; ++at) {
        ++lines;
    }
    for (std::size_t at = 0; (at = log.find("reason=handshake_failed", at)) != std::string::npos;
         ++at) {
        ++failures;
    }
    EXPECT_EQ(failures, 2u) << log;  // its own line, then the count
    EXPECT_NE(log.find("level=warn event=close "), std::string::npos) << log;
    EXPECT_NE(log.find("event=close_summary reason=handshake_failed count=" +
                       std::to_string(kStrangers - 1) + " "),
              std::string::npos)
        << log;
    EXPECT_LT(lines, 12u) << log;
    EXPECT_EQ(echo.Received(), "");
}

}  // namespace
