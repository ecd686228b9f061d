#include "relay/event/owned_socket.h"

#include "platform/net.h"

#if defined(__linux__)
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

using tcp = asio::ip::tcp;

// Asio keeps what it knows of a socket in flags of its own: whether it made
// the socket non-blocking, whether the user did, and whether the descriptor
// may be a duplicate (assigned from outside), which makes it remove the
// socket from epoll before closing it.
#if defined(VORLANE_KNOWS_ASIO_REACTOR)
constexpr bool kKnowsAsioState = true;

using State = asio::detail::socket_ops::state_type;

// The implementation asio keeps behind a socket is a protected member; a
// derived class may name it.
struct StateOf : tcp::socket {
    static State& Flags(tcp::socket& socket) {
        return (socket.*&StateOf::impl_).get_implementation().state_;
    }
};

void MarkNonBlocking(tcp::socket& socket) {
    StateOf::Flags(socket) |= asio::detail::socket_ops::non_blocking;
}

void ClearPossibleDuplicate(tcp::socket& socket) {
    StateOf::Flags(socket) &= static_cast<State>(~asio::detail::socket_ops::possible_dup);
}
#else
constexpr bool kKnowsAsioState = false;

void MarkNonBlocking(tcp::socket&) {}
void ClearPossibleDuplicate(tcp::socket&) {}
#endif

}  // namespace

std::error_code OpenNonBlocking(tcp::socket& socket, const tcp& protocol) {
    std::error_code ec;
#if defined(__linux__)
    if (kKnowsAsioState) {
        const int handle = ::socket(protocol.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                    protocol.protocol());
        if (handle < 0) {
            return {errno, std::system_category()};
        }
        ec = AssignOwned(socket, protocol, handle, true);
        if (ec) {
            ::close(handle);
        }
        return ec;
    }
#endif
    socket.open(protocol, ec);
    if (!ec) {
        socket.non_blocking(true, ec);
    }
    return ec;
}

std::error_code OpenTargetSocket(tcp::socket& socket, const tcp& protocol) {
    const std::error_code ec = OpenNonBlocking(socket, protocol);
    if (!ec) {
        SetUpTargetSocket(socket);
    }
    return ec;
}

// Keep-alive finds a target that vanished (a host that went down, a NAT that
// forgot the flow) even with no idle time-out; no delay keeps
// request/response latency down for small chunks.
void SetUpTargetSocket(tcp::socket& socket) {
    std::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    net::SetKeepAliveTimes(static_cast<net::Socket>(socket.native_handle()));
}

std::error_code AssignOwned(tcp::socket& socket, const tcp& protocol,
                            tcp::socket::native_handle_type handle, bool nonBlocking) {
    std::error_code ec;
    socket.assign(protocol, handle, ec);
    if (ec) {
        return ec;
    }
    MarkSoleOwner(socket);
    if (nonBlocking) {
        MarkNonBlocking(socket);
    }
    return ec;
}

void MarkSoleOwner(tcp::socket& socket) {
    ClearPossibleDuplicate(socket);
}
