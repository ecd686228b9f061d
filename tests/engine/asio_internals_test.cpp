// What the event engine tells asio of its sockets, and its accept, in
// whichever way this build makes them: through asio's internals or through
// its public API alone (VORLANE_ASIO_INTERNALS). The first case's name says
// which one was built, so the test run shows it.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "relay/event/asio_internals.h"
#include "relay/event/owned_socket.h"
#include "test_socket.h"
#include "wait.h"

#if defined(__linux__)
#include <fcntl.h>
#endif

namespace testing_support {
namespace {

using tcp = asio::ip::tcp;

#if VORLANE_ASIO_INTERNALS
#define VORLANE_ASIO_PATH BuiltOnAsioInternals
#else
#define VORLANE_ASIO_PATH BuiltOnThePublicApiFallback
#endif

struct Accepted {
    bool called = false;
    std::error_code error;
    std::unique_ptr<tcp::socket> client;
    tcp::endpoint peer;
};

// A listener on a loopback address and a port the system chose.
class AsioInternals : public testing::Test {
  protected:
    void Listen(const char* address) {
        acceptor = std::make_unique<tcp::acceptor>(
            context, tcp::endpoint(asio::ip::make_address(address), 0));
    }
    std::uint16_t Port() const { return acceptor->local_endpoint().port(); }

    // Starts an accept that records what it brings.
    void StartAccept(Accepted& into) {
        AcceptNonBlocking(
            *acceptor, context,
            [&into](std::error_code error, tcp::socket client, const tcp::endpoint& peer) {
                into.called = true;
                into.error = error;
                into.client = std::make_unique<tcp::socket>(std::move(client));
                into.peer = peer;
            });
    }

    // Runs the context until the accept has called back, or time is up.
    void RunUntilCalled(const Accepted& accepted) {
        context.restart();
        context.run_for(kPatience);
        ASSERT_TRUE(accepted.called);
    }

    asio::io_context context;
    std::unique_ptr<tcp::acceptor> acceptor;
};

// Both families where the accept tells them apart by hand; Wine's IPv6
// loopback is not relied on.
#if defined(_WIN32)
const char* const kLoopbacks[] = {"127.0.0.1"};
#else
const char* const kLoopbacks[] = {"127.0.0.1", "::1"};
#endif

#if defined(__linux__)
bool SystemSaysNonBlocking(tcp::socket& socket) {
    return (::fcntl(socket.native_handle(), F_GETFL) & O_NONBLOCK) != 0;
}
#endif

// The path claimed is the path taken: only asio's internals let the accept
// make its client non-blocking in the same call.
TEST_F(AsioInternals, VORLANE_ASIO_PATH) {
    const bool internals = VORLANE_ASIO_INTERNALS != 0;
    std::printf("asio path built: %s\n", internals ? "internals" : "fallback");
    RecordProperty("asio_path", internals ? "internals" : "fallback");
    EXPECT_EQ(AsioInternalsInUse(), internals);

    Listen("127.0.0.1");
    TestSocket peer = Connect(Port());
    ASSERT_TRUE(peer.valid());
    Accepted accepted;
    StartAccept(accepted);
    RunUntilCalled(accepted);
    ASSERT_FALSE(accepted.error) << accepted.error.message();
#if defined(__linux__)
    EXPECT_EQ(SystemSaysNonBlocking(*accepted.client), internals);
#endif
}

// Opened, and again once moved to another context as the engine moves
// sockets between workers, a socket is non-blocking as asio sees it (so a
// read that finds nothing returns at once) and as the system does. (Asio
// cannot release a socket on the Windows versions built for, so there the
// engine moves none.)
TEST_F(AsioInternals, OpenedAndMovedSocketsAreNonBlockingToAsioAndTheSystem) {
    for (const char* address : kLoopbacks) {
        SCOPED_TRACE(address);
        const tcp protocol = asio::ip::make_address(address).is_v6() ? tcp::v6() : tcp::v4();
        tcp::socket opened(context);
        ASSERT_FALSE(OpenTargetSocket(opened, protocol));
        EXPECT_TRUE(opened.non_blocking());
        tcp::no_delay noDelay;
        opened.get_option(noDelay);
        EXPECT_TRUE(noDelay.value());
#if !defined(_WIN32)
        asio::io_context other;
        tcp::socket moved(other);
        ASSERT_FALSE(AssignOwned(moved, protocol, opened.release(), true));
        EXPECT_TRUE(moved.non_blocking());
#if defined(__linux__)
        EXPECT_TRUE(SystemSaysNonBlocking(moved));
#endif
#endif
    }
}

// Either family: the client arrives with its own address and carries bytes.
TEST_F(AsioInternals, AcceptHandsOverTheClientWithItsAddress) {
    for (const char* address : kLoopbacks) {
        SCOPED_TRACE(address);
        Listen(address);
        TestSocket peer = ConnectTo(address, Port());
        ASSERT_TRUE(peer.valid());
        Accepted accepted;
        StartAccept(accepted);
        RunUntilCalled(accepted);
        ASSERT_FALSE(accepted.error) << accepted.error.message();
        EXPECT_EQ(accepted.peer.address(), asio::ip::make_address(address));
        EXPECT_EQ(accepted.peer.port(), BoundPort(peer.fd()));
        EXPECT_EQ(accepted.peer, accepted.client->remote_endpoint());

        const std::string text = "accepted through " + std::string(address);
        asio::write(*accepted.client, asio::buffer(text));
        EXPECT_EQ(peer.Read(text.size()), text);
    }
}

TEST_F(AsioInternals, ClosingTheAcceptorEndsAPendingAcceptAsAborted) {
    Listen("127.0.0.1");
    Accepted accepted;
    StartAccept(accepted);
    asio::post(context, [this] { acceptor->close(); });
    RunUntilCalled(accepted);
    EXPECT_EQ(accepted.error, asio::error::operation_aborted);
    EXPECT_FALSE(accepted.client->is_open());
}

// A client taken by an accept whose context ends before calling back is
// closed, and the callback is dropped uncalled.
TEST(AsioInternalsShutdown, AnAcceptLeftWhenItsContextEndsClosesItsClient) {
    auto held = std::make_shared<int>(0);
    bool called = false;
    TestSocket peer;
    {
        asio::io_context context;
        tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        peer = Connect(acceptor.local_endpoint().port());
        ASSERT_TRUE(peer.valid());
        AcceptNonBlocking(
            acceptor, context,
            [held, &called](std::error_code, tcp::socket, const tcp::endpoint&) { called = true; });
    }
    EXPECT_FALSE(called);
    EXPECT_EQ(held.use_count(), 1);
    bool sawEnd = false;
    EXPECT_EQ(peer.ReadToEnd(&sawEnd), "");
    EXPECT_TRUE(sawEnd);
}

}  // namespace
}  // namespace testing_support
