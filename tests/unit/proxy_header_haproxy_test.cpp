// The PROXY protocol reader and writer against an independent peer: haproxy
// relays a loopback client to a server of ours with send-proxy or
// send-proxy-v2, and the header it writes must read as that client and the
// address it reached; with accept-proxy in front, what it passes on must be
// the addresses our writer put before the client's bytes.
// haproxy takes no port 0, so it listens on a socket we bound (bind fd@N).
// Skipped where haproxy is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "relay/proxy/proxy_header.h"
#include "scratch_directory.h"
#include "test_socket.h"

namespace {

using proxy::HeaderReader;
using testing_support::TestSocket;

void SetInherited(net::Socket socket, bool inherited) {
    const int flags = fcntl(socket, F_GETFD);
    fcntl(socket, F_SETFD, inherited ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC);
}

// What the server saw: the header read from the accepted connection and
// the bytes after it.
struct Seen {
    HeaderReader reader;
    std::string after;
};

// The client sends `prelude` and then "hello"; `bindOption` goes on
// haproxy's listener, `serverOption` on its way to our server.
Seen RelayThroughHaproxy(const std::string& clientHost, const std::string& bindOption,
                         const std::string& serverOption, const std::string& prelude,
                         std::uint16_t* clientPort, std::uint16_t* frontPort) {
    Seen seen;
    TestSocket front = testing_support::ListenAt(clientHost, 0, 4);
    std::uint16_t backPort = 0;
    TestSocket back = testing_support::Listen(4, &backPort);
    if (!front.valid() || !back.valid()) {
        ADD_FAILURE() << "no loopback listener";
        return seen;
    }
    *frontPort = testing_support::BoundPort(front.fd());
    testing_support::ScratchDirectory directory;
    const std::string config =
        directory.WriteFile("haproxy.cfg",
                            "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 5s\n"
                            "  timeout server 5s\nfrontend in\n  bind fd@" +
                                std::to_string(front.fd()) + " " + bindOption +
                                "\n  default_backend out\nbackend out\n  server us 127.0.0.1:" +
                                std::to_string(backPort) + " " + serverOption + "\n");
    testing_support::ChildOptions options;
    options.argv = {"haproxy", "-db", "-f", config};
    options.stopGraceMs = 2000;
    SetInherited(front.fd(), true);
    testing_support::ChildProcess haproxy(options);
    SetInherited(front.fd(), false);
    EXPECT_TRUE(haproxy.Started());

    // The listener queues the client before haproxy runs; haproxy then
    // connects onwards once it has accepted it.
    TestSocket client = testing_support::ConnectTo(clientHost, *frontPort);
    EXPECT_TRUE(client.Send(prelude + "hello"));
    *clientPort = testing_support::BoundPort(client.fd());
    testing_support::SetReceiveTimeout(back.fd(), testing_support::kPatienceMs);
    TestSocket server(::accept4(back.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!server.valid()) {
        ADD_FAILURE() << "haproxy never connected: " << haproxy.Stderr();
        return seen;
    }
    // Byte by byte, so that nothing past the header is read into the reader.
    for (int i = 0; i < 600 && seen.reader.Status() == HeaderReader::State::need_more; ++i) {
        const std::string byte = server.Read(1);
        if (byte.empty()) {
            break;
        }
        seen.reader.Feed(byte);
    }
    seen.after = server.Read(5);
    haproxy.Stop();
    return seen;
}

TEST(ProxyHeaderHaproxy, ReadsWhatHaproxySends) {
    if (testing_support::FindExecutable("haproxy").empty()) {
        GTEST_SKIP() << "haproxy is not installed";
    }
    struct Case {
        const char* host;
        const char* option;
        int version;
    };
    for (const Case& c : {Case{"127.0.0.1", "send-proxy", 1}, Case{"127.0.0.1", "send-proxy-v2", 2},
                          Case{"::1", "send-proxy", 1}, Case{"::1", "send-proxy-v2", 2}}) {
        SCOPED_TRACE(std::string(c.host) + " " + c.option);
        std::uint16_t clientPort = 0;
        std::uint16_t frontPort = 0;
        const Seen seen = RelayThroughHaproxy(c.host, "", c.option, "", &clientPort, &frontPort);
        ASSERT_EQ(seen.reader.Status(), HeaderReader::State::done);
        const proxy::Header& header = seen.reader.Result();
        EXPECT_EQ(header.version, c.version);
        EXPECT_EQ(header.command, proxy::Command::proxy);
        const net::IpAddress host = *net::IpAddress::Parse(c.host);
        const proxy::Addresses expected{{host, clientPort}, {host, frontPort}};
        EXPECT_EQ(header.addresses, expected);
        EXPECT_EQ(seen.after, "hello");
    }
}

TEST(ProxyHeaderHaproxy, TakesWhatTheWriterSends) {
    if (testing_support::FindExecutable("haproxy").empty()) {
        GTEST_SKIP() << "haproxy is not installed";
    }
    const auto endpoint = [](const char* address, std::uint16_t port) {
        return proxy::Endpoint{*net::IpAddress::Parse(address), port};
    };
    const proxy::Addresses pairs[] = {
        {endpoint("192.0.2.1", 56324), endpoint("198.51.100.7", 443)},
        {endpoint("2001:db8::1", 1), endpoint("2001:db8::2", 65535)},
        {endpoint("10.0.0.1", 3), endpoint("2001:db8::2", 4)},
    };
    for (const proxy::Addresses& pair : pairs) {
        for (proxy::Version version : {proxy::Version::v1, proxy::Version::v2}) {
            const std::vector<std::uint8_t> written = proxy::WriteHeader(version, pair);
            const std::string header(written.begin(), written.end());
            SCOPED_TRACE(testing::PrintToString(header));
            std::uint16_t clientPort = 0;
            std::uint16_t frontPort = 0;
            const Seen seen = RelayThroughHaproxy("127.0.0.1", "accept-proxy", "send-proxy-v2",
                                                  header, &clientPort, &frontPort);
            ASSERT_EQ(seen.reader.Status(), HeaderReader::State::done);
            EXPECT_EQ(seen.reader.Result().addresses, pair);
            EXPECT_EQ(seen.after, "hello");
        }
    }
}

}  // namespace
