// The PROXY protocol at vorlane-relay's edges, a real child process over
// loopback: a balancer at 127.0.0.2 that the relay trusts (its header names
// the client for the allow-list, the cap and the log), hostile or slow
// headers from it, a forged one from anyone else, and the header the relay
// sends its own target.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "platform/ip_address.h"
#include "relay/byte_map.h"
#include "relay/proxy/proxy_header.h"
#include "relay_process.h"
#include "relay_test_helpers.h"
#include "scratch_directory.h"
#include "test_socket.h"
#include "wait.h"

namespace {

using namespace cli_testing;
using namespace testing_support;

// The balancer the relays trust; their clients connect from 127.0.0.1.
constexpr char kBalancer[] = "127.0.0.2";

// Builds an endpoint from an address literal; the parse result is dereferenced directly, so
// callers pass only literals that parse.
proxy::Endpoint EndpointOf(const char* address, std::uint16_t port) {
    return {*net::IpAddress::Parse(address), port};
}

// Turns the bytes from proxy::WriteHeader into a std::string so that a header can be joined to a
// client's payload and sent in one Send.
std::string HeaderText(proxy::Version version, const proxy::Addresses& addresses) {
    const std::vector<std::uint8_t> bytes = proxy::WriteHeader(version, addresses);
    return std::string(bytes.begin(), bytes.end());
}

// A header naming a client at 192.0.2.x:port that reached 198.51.100.1:443.
std::string ClaimFrom(proxy::Version version, const char* client, std::uint16_t port = 4242) {
    return HeaderText(version, {EndpointOf(client, port), EndpointOf("198.51.100.1", 443)});
}

// The balancer passes a client on: its header, then the client's bytes.
TestSocket ThroughBalancer(int relayPort, const std::string& header, const std::string& bytes) {
    TestSocket socket = ConnectFrom(kBalancer, static_cast<std::uint16_t>(relayPort));
    EXPECT_TRUE(socket.Send(header + bytes));
    return socket;
}

std::string Stderr(ListeningRelay& relay) {
    return relay.Process().Stderr();
}

bool Logged(ListeningRelay& relay, const std::string& phrase) {
    // Returns the result of WaitUntil, so a phrase that never reaches stderr gives false instead
    // of blocking.
    return WaitUntil([&] { return Stderr(relay).find(phrase) != std::string::npos; });
}

// The relay's Prometheus text, from its --metrics port.
std::string Metrics(ListeningRelay& relay) {
    // The metrics port is read from the relay's own log, which is why tests pass "--metrics" with
    // port 0.
    const std::uint16_t port = WaitForLoggedPort(relay.Process(), "metrics");
    TestSocket scrape = Connect(port);
    if (!scrape.Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
        // An empty result never contains a counter line, so a WaitUntil around Metrics simply
        // tries again.
        return "";
    }
    bool sawEnd = false;
    // With "Connection: close" the reply ends at EOF; the returned text includes the HTTP headers,
    // and callers only search it.
    return scrape.ReadToEnd(&sawEnd);
}

std::string ProxyHeaderClosed(int count) {
    // The trailing newline keeps a count of 1 from matching a line that reads 10.
    return "vorlane_connections_closed_total{reason=\"proxy_header\"} " + std::to_string(count) +
           "\n";
}

std::vector<std::string> Trusting(std::vector<std::string> arguments) {
    // Appends the trust flag after the caller's own arguments.
    arguments.insert(arguments.end(), {"--accept-proxy-from", kBalancer});
    return arguments;
}

// ---- The client the header names ----

class ProxiedVersion : public ::testing::TestWithParam<proxy::Version> {};

// The relay should strip the header and log the claimed client, not 127.0.0.2. The trailing space
// in each phrase stops port 4242 from matching a longer port such as 42420.
TEST_P(ProxiedVersion, TheLogNamesTheClientAndItsBytesFollowTheHeader) {
    EchoServer echo;
    ListeningRelay relay(echo.Port(), Trusting({}));
    ASSERT_TRUE(relay.WaitUntilListening());
    TestSocket client = ThroughBalancer(relay.Port(), ClaimFrom(GetParam(), "192.0.2.7"), "hello");
    EXPECT_EQ(client.Read(5), "hello");
    EXPECT_EQ(echo.Received(), "hello");  // the header stays at the relay
    EXPECT_TRUE(Logged(relay, "event=open id=1 client=192.0.2.7:4242 "));
    client.Close();
    EXPECT_TRUE(Logged(relay, "event=close id=1 client=192.0.2.7:4242 "));
}

INSTANTIATE_TEST_SUITE_P(Both, ProxiedVersion,
                         ::testing::Values(proxy::Version::v1, proxy::Version::v2),
                         [](const auto& info) {
                             // Gives the two instances readable names in test output.
                             return info.param == proxy::Version::v1 ? "V1" : "V2";
                         });

TEST(ProxiedClient, TheAllowListJudgesTheClientNotTheBalancer) {
    EchoServer echo;
    ListeningRelay relay(echo.Port(), Trusting({"--allow", "192.0.2.0/24"}));
    ASSERT_TRUE(relay.WaitUntilListening());
    TestSocket allowed =
        ThroughBalancer(relay.Port(), ClaimFrom(proxy::Version::v2, "192.0.2.7"), "in");
    EXPECT_EQ(allowed.Read(2), "in");
    TestSocket denied =
        ThroughBalancer(relay.Port(), ClaimFrom(proxy::Version::v1, "203.0.113.9"), "out");
    EXPECT_TRUE(SeesEnd(denied));
    EXPECT_TRUE(Logged(relay, "event=refused client=203.0.113.9:4242 reason=not_allowed"));
    // Only the allowed client's bytes reach the target.
    EXPECT_EQ(echo.Received(), "in");
}

TEST(ProxiedClient, TheCapCountsEachClientTheHeadersName) {
    EchoServer echo;
    ListeningRelay relay(echo.Port(), Trusting({"--clients-per-address", "2"}));
    ASSERT_TRUE(relay.WaitUntilListening());
    std::vector<TestSocket> held;
    for (std::uint16_t port : {1001, 1002}) {
        // The sockets stay in held so both connections remain open while the third arrives.
        // Reading the echo confirms each one was accepted.
        held.push_back(
            ThroughBalancer(relay.Port(), ClaimFrom(proxy::Version::v2, "192.0.2.7", port), "x"));
        EXPECT_EQ(held.back().Read(1), "x");
    }
    TestSocket third =
        ThroughBalancer(relay.Port(), ClaimFrom(proxy::Version::v2, "192.0.2.7", 1003), "x");
    bool sawEnd = false;
    // The refused client receives this exact text before the relay ends the stream.
    EXPECT_EQ(third.ReadToEnd(&sawEnd), "too many connection\r\n");
    TestSocket other =
        ThroughBalancer(relay.Port(), ClaimFrom(proxy::Version::v1, "192.0.2.8", 1004), "y");
    EXPECT_EQ(other.Read(1), "y");
    EXPECT_TRUE(Logged(relay, "event=refused client=192.0.2.7:1003 reason=address_limit"));
}

// ---- What a trusted peer sends that is no header ----

std::string BadLengthV2() {
    std::string header = ClaimFrom(proxy::Version::v2, "192.0.2.7");
    // In a PROXY v2 header, bytes 14 and 15 are the big-endian address length. The resize keeps
    // the fixed part plus 4 bytes, and the length field is set to match.
    header.resize(proxy::kV2FixedLength + 4);
    header[14] = 0;
    header[15] = 4;  // TCP over IPv4 needs 12 bytes of addresses
    return header;
}

// One message from the trusted balancer that is not a usable header.
struct HostileCase {
    const char* name;
    std::string bytes;
    bool endsStream = false;  // the balancer ends its side after the bytes
    bool counted = true;      // closed as proxy_header (false: a quiet health check)
};

TEST(TrustedPeer, ClosesWhatIsNoHeaderBeforeTheTarget) {
    const std::vector<HostileCase> cases = {
        {"no header", "hello, target"},
        {"garbage", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"truncated", "PROXY TCP4 192.0.2.7 198.51.", true},
        {"v2 with bad lengths", BadLengthV2()},
        {"too slow", "PROXY TCP4 "},
        {"v1 UNKNOWN", "PROXY UNKNOWN\r\nhello", false, false},
        {"v2 LOCAL", ClaimFrom(proxy::Version::v2, "192.0.2.7").replace(12, 1, "\x20") + "hello",
         false, false},
    };
    EchoServer echo;
    ListeningRelay relay(echo.Port(), Trusting({"--first-byte-timeout", "1", "--metrics", "0",
                                                "--log-level", "debug"}));
    ASSERT_TRUE(relay.WaitUntilListening());
    int counted = 0;
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestSocket balancer = ConnectFrom(kBalancer, static_cast<std::uint16_t>(relay.Port()));
        // Only "truncated" half-closes its side. The other cases, including "too slow", leave the
        // connection open, so the relay itself has to end them.
        ASSERT_TRUE(balancer.Send(c.bytes));
        if (c.endsStream) {
            balancer.ShutdownSend();
        }
        EXPECT_TRUE(SeesEnd(balancer));
        counted += c.counted ? 1 : 0;
        // The expected count is cumulative. After "v1 UNKNOWN" it stays at 5, which shows the
        // health checks are not counted as proxy_header closes.
        EXPECT_TRUE(WaitUntil(
            [&] { return Metrics(relay).find(ProxyHeaderClosed(counted)) != std::string::npos; }));
    }
    EXPECT_EQ(echo.AcceptedCount(), 0);
    const std::string log = Stderr(relay);
    // The first case, "no header", gets id 1 and is logged under the balancer's own address,
    // because no client was named.
    EXPECT_NE(log.find("level=warn event=close id=1 client=127.0.0.2:"), std::string::npos);
    EXPECT_NE(log.find(" reason=proxy_header "), std::string::npos);
    // The health checks leave no line at all.
    EXPECT_EQ(log.find("id=" + std::to_string(counted + 1)), std::string::npos) << log;
}

TEST(UntrustedPeer, AForgedHeaderIsRelayedAsBytes) {
    EchoServer echo;
    ListeningRelay relay(echo.Port(), Trusting({"--allow", "127.0.0.1"}));
    ASSERT_TRUE(relay.WaitUntilListening());
    const std::string forged = ClaimFrom(proxy::Version::v1, "192.0.2.7") + "hello";
    TestSocket client = Connect(static_cast<std::uint16_t>(relay.Port()));
    ASSERT_TRUE(client.Send(forged));
    EXPECT_EQ(client.Read(forged.size()), forged);
    EXPECT_EQ(echo.Received(), forged);
    EXPECT_TRUE(Logged(relay, "event=open id=1 client=127.0.0.1:" +
                                  std::to_string(net::LocalPort(client.fd())) + " "));
}

// ---- The header the relay sends ----

// A target that reads a PROXY header, keeps what it says and the four bytes
// after it, and echoes them and the rest.
class HeaderTarget {
  public:
    // The handler records the parsed header and the first four bytes after it, then echoes them
    // and the rest of the stream.
    HeaderTarget()
        : m_server([this](TestSocket& connection, int) {
              proxy::HeaderReader reader;
              char byte = 0;
              // The header is fed one byte at a time, so the reader never takes bytes beyond the
              // header; those stay in the socket for Read(4). The loop stops when parsing
              // finishes, fails, or the receive fails, and m_header is set only on done.
              while (reader.Status() == proxy::HeaderReader::State::need_more &&
                     ReceiveExactly(connection.fd(), &byte, 1)) {
                  reader.Feed(reinterpret_cast<const std::uint8_t*>(&byte), 1);
              }
              {
                  const std::lock_guard<std::mutex> hold(m_lock);
                  if (reader.Status() == proxy::HeaderReader::State::done) {
                      m_header = reader.Result();
                  }
              }
              const std::string first = connection.Read(4);
              {
                  const std::lock_guard<std::mutex> hold(m_lock);
                  m_first = first;
              }
              // The four bytes are sent back first so the client's Read(4) sees them. Echo then
              // handles everything after.
              connection.Send(first);
              LoopbackServer::Echo(connection);
          }) {}

    std::uint16_t Port() const { return m_server.Port(); }
    std::optional<proxy::Header> Header() const {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_header;
    }
    std::string First() const {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_first;
    }

  private:
    // The lock guards m_header and m_first, which the connection handler writes while the test
    // reads them through Header and First. It is mutable so those const accessors can take it.
    mutable std::mutex m_lock;
    std::optional<proxy::Header> m_header;
    std::string m_first;
    // m_server is declared last, so it is built after the fields its handler uses and destroyed
    // before them.
    LoopbackServer m_server;
};

struct SendCase {
    const char* name;
    const char* sendProxy;
    bool throughBalancer;
    // A mapped server-mode run: the client's side is mapped, the header and
    // the target's side plain.
    bool mapped = false;
};

std::string Mapped(std::string bytes) {
    // EncodePacket changes the buffer in place, and the mapped copy is returned.
    EncodePacket(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

class SendsProxy : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendsProxy, TheTargetReadsTheClientsAddress) {
    const SendCase c = GetParam();
    HeaderTarget target;
    std::vector<std::string> arguments = {"--send-proxy", c.sendProxy};
    if (c.mapped) {
        arguments.insert(arguments.end(), {"--encode", "server"});
    }
    ListeningRelay relay(target.Port(), Trusting(arguments));
    ASSERT_TRUE(relay.WaitUntilListening());
    const std::string ping = c.mapped ? Mapped("ping") : "ping";
    proxy::Addresses expected{EndpointOf("192.0.2.7", 4242), EndpointOf("198.51.100.1", 443)};
    TestSocket client;
    if (c.throughBalancer) {
        client = ThroughBalancer(relay.Port(), ClaimFrom(proxy::Version::v2, "192.0.2.7"), ping);
    } else {
        // Without a balancer, the header names the real loopback connection: the client's local
        // port as source and the relay's listening port as destination.
        client = Connect(static_cast<std::uint16_t>(relay.Port()));
        ASSERT_TRUE(client.Send(ping));
        expected = {
            EndpointOf("127.0.0.1", static_cast<std::uint16_t>(net::LocalPort(client.fd()))),
            EndpointOf("127.0.0.1", static_cast<std::uint16_t>(relay.Port()))};
    }
    EXPECT_EQ(client.Read(4), ping);
    EXPECT_EQ(target.First(), "ping");
    const auto header = target.Header();
    ASSERT_TRUE(header.has_value());
    // An argument of "v1" expects header version 1; every other value expects version 2.
    EXPECT_EQ(header->version, std::string(c.sendProxy) == "v1" ? 1 : 2);
    ASSERT_TRUE(header->addresses.has_value());
    // The source is checked field by field before the whole comparison because EXPECT_EQ prints
    // the differing values, while EXPECT_TRUE does not.
    EXPECT_EQ(header->addresses->source.address.ToString(), expected.source.address.ToString());
    EXPECT_EQ(header->addresses->source.port, expected.source.port);
    EXPECT_TRUE(*header->addresses == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendsProxy,
    ::testing::Values(SendCase{"V1Direct", "v1", false}, SendCase{"V2Direct", "v2", false},
                      SendCase{"V1BehindBalancer", "v1", true},
                      SendCase{"V2BehindBalancer", "v2", true},
                      SendCase{"V1MappedServer", "v1", false, true},
                      SendCase{"V2MappedServerBehindBalancer", "v2", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// On a sealed pair the far (server-mode) relay sends the header in plain to
// its own target, after the link: the near relay is its client.
TEST(SealedPair, TheServerEndSendsTheHeaderToItsOwnTarget) {
    const std::string key = "q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4k=";
    const ScratchDirectory directory;
    // Both relays read the same config file, so they share one LinkKey.
    const std::string config = directory.WriteFile("pair.ini", "[Vorlane]\nLinkKey=" + key + "\n");
    HeaderTarget target;
    int farPort = 0;
    // The far relay runs in server mode and sends a v2 header to its own target.
    const auto farRelay = StartRelay({"--config", config, "--encode", "server", "--send-proxy",
                                      "v2", "--target-port", std::to_string(target.Port())},
                                     &farPort);
    ASSERT_NE(farRelay, nullptr);
    int nearPort = 0;
    // The near relay runs in client mode and targets the far relay's port, so it becomes the far
    // relay's client.
    const auto nearRelay = StartRelay(
        {"--config", config, "--encode", "client", "--target-port", std::to_string(farPort)},
        &nearPort);
    ASSERT_NE(nearRelay, nullptr);
    TestSocket client = Connect(static_cast<std::uint16_t>(nearPort));
    ASSERT_TRUE(client.Send("ping"));
    EXPECT_EQ(client.Read(4), "ping");
    EXPECT_EQ(target.First(), "ping");
    const auto header = target.Header();
    ASSERT_TRUE(header.has_value() && header->addresses.has_value());
    EXPECT_EQ(header->version, 2);
    EXPECT_EQ(header->addresses->source.address.ToString(), "127.0.0.1");
    EXPECT_EQ(header->addresses->destination.port, farPort);
}

}  // namespace
